#include "platform/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

namespace platform {

namespace {

nlohmann::ordered_json readObject(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError("cannot read settings file " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    const QByteArray text = file.readAll();
    nlohmann::ordered_json value = nlohmann::ordered_json::parse(
        text.constData(), text.constData() + text.size(), nullptr, false);
    if (value.is_discarded() || !value.is_object())
        throw SettingsError("settings file " + path.toStdString() + " is not a JSON object");
    return value;
}

} // namespace

QString SettingsFile::defaultsPathForProgram() {
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("data/settings.json"));
}

SettingsFile SettingsFile::load(const QString &defaultsPath) {
    SettingsFile settings;
    settings.m_values =
        readObject(defaultsPath.isEmpty() ? defaultsPathForProgram() : defaultsPath);
    const QString overridePath = qEnvironmentVariable("PLIMOX_SETTINGS");
    if (!overridePath.isEmpty()) {
        const nlohmann::ordered_json overrides = readObject(overridePath);
        for (const auto &[key, value] : overrides.items())
            settings.m_values[key] = value;
    }
    return settings;
}

QString SettingsFile::string(const char *key, const QString &fallback) const {
    const auto it = m_values.find(key);
    if (it == m_values.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

const SettingsFile &SettingsFile::instance() {
    static const SettingsFile settings = load();
    return settings;
}

} // namespace platform
