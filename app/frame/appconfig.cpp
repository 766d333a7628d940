/*
 * Builds the start-up configuration from values fixed in code and four URLs copied out of the
 * settings, so a later change of settings does not reach an AppConfig already built.
 */
#include "app/frame/appconfig.h"

#include "app/frame/appsettings.h"

namespace app {

AppConfig AppConfig::fromSettings() {
    const AppSettings &settings = AppSettings::instance();
    AppConfig config;
    config.displayName = QStringLiteral("Plimo X");
    config.apiBaseUrl = settings.apiBaseUrl();
    config.webSocketUrl = settings.webSocketUrl();
    config.webSignInUrl = settings.webSignInUrl();
    config.hiddenLogTapCount = 30;
    config.hiddenVersionTapCount = 30;
    config.callbackScheme = QStringLiteral("vantoqor");
    config.updateFeedUrl = settings.updateFeedUrl();
    return config;
}

} // namespace app
