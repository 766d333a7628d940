#pragma once

#include "platform/settingsfile.h"

#include <QString>

namespace app {

// The deployment settings of the application (data/settings.json, overridden by the file that
// PLIMOX_SETTINGS names), checked as they are loaded.
class AppSettings {
public:
    explicit AppSettings(platform::SettingsFile file) : m_file(std::move(file)) {}

    [[nodiscard]] QString apiBaseUrl() const { return text("apiBaseUrl"); }
    [[nodiscard]] QString webSocketUrl() const { return text("webSocketUrl"); }
    [[nodiscard]] QString webSignInUrl() const { return text("webSignInUrl"); }
    [[nodiscard]] QString updateFeedUrl() const { return text("updateFeedUrl"); }
    [[nodiscard]] QString extraCaCertificates() const { return text("extraCaCertificates"); }
    // The support contact of the about page, and its footer line ("%s" is the current year).
    [[nodiscard]] QString supportEmail() const { return text("supportEmail"); }
    [[nodiscard]] QString ownerNotice() const { return text("ownerNotice"); }
    // The configured AES key and initialisation vector: 16 bytes each, used as they are.
    [[nodiscard]] QString aesKey() const { return text("aesKey"); }
    [[nodiscard]] QString aesIv() const { return text("aesIv"); }

    [[nodiscard]] QString text(const char *key) const { return m_file.string(key); }
    [[nodiscard]] const platform::SettingsFile &file() const { return m_file; }

    // The process's settings, loaded on first use.
    static const AppSettings &instance();

private:
    platform::SettingsFile m_file;
};

} // namespace app
