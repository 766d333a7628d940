#pragma once

#include <QString>

namespace app {

// The application's fixed configuration, filled once at start-up; its URLs are settings.
struct AppConfig {
    QString displayName;
    QString apiBaseUrl;
    QString webSocketUrl;
    QString webSignInUrl;
    int hiddenLogTapCount = 0;
    int hiddenVersionTapCount = 0;
    QString callbackScheme;
    QString updateFeedUrl;

    // The configuration of this build with the URLs from the settings.
    static AppConfig fromSettings();

    bool operator==(const AppConfig &) const = default;
};

} // namespace app
