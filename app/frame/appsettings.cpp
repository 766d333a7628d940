#include "app/frame/appsettings.h"

namespace app {

namespace {

void checkSixteenBytes(const char *key, const QString &value) {
    const qsizetype size = value.toUtf8().size();
    if (size != 16)
        throw platform::SettingsError(std::string("setting \"") + key +
                                      "\" must be exactly 16 bytes, but it has " +
                                      std::to_string(size));
}

} // namespace

void AppSettings::checkCipherSettings() const {
    checkSixteenBytes("aesKey", aesKey());
    checkSixteenBytes("aesIv", aesIv());
}

const AppSettings &AppSettings::instance() {
    static const AppSettings settings(platform::SettingsFile::instance());
    return settings;
}

} // namespace app
