#pragma once

#include <QString>
#include <nlohmann/json.hpp>

namespace platform {

// The deployment settings: data/settings.json beside the program holds every value with its
// default; the JSON file named by PLIMOX_SETTINGS overrides it key by key.
class SettingsFile {
public:
    // Reads the defaults from `defaultsPath` (the program folder's data/settings.json when empty)
    // and applies the override file. A missing or malformed file is an error with its path.
    static SettingsFile load(const QString &defaultsPath = {});

    [[nodiscard]] QString string(const char *key, const QString &fallback = {}) const;
    [[nodiscard]] const nlohmann::ordered_json &values() const { return m_values; }
    [[nodiscard]] bool contains(const char *key) const { return m_values.contains(key); }

    static QString defaultsPathForProgram();

    // The process-wide settings, loaded on first use.
    static const SettingsFile &instance();

private:
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform
