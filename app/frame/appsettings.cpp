/*
 * Builds the process-wide settings once, from the platform layer's settings file.
 */
#include "app/frame/appsettings.h"

namespace app {

const AppSettings &AppSettings::instance() {
    static const AppSettings settings(platform::SettingsFile::instance());
    return settings;
}

} // namespace app
