#pragma once

#include <QHash>
#include <QString>
#include <nlohmann/json.hpp>

#include <stdexcept>

namespace platform {

// The deployment settings: data/settings.json beside the program holds every value with its
// default; the JSON file named by PLIMOX_SETTINGS overrides it key by key.
class SettingsFile {
public:
    // Reads the defaults from `defaultsPath` (the program folder's data/settings.json when empty)
    // and applies the override file. Throws SettingsError, naming the file, when a file is
    // missing or malformed, and naming the setting and the file that set it when a setting cannot
    // serve: an override of another JSON type than its default, or a cipher key or
    // initialisation vector ("aesKey", "aesIv") that is not exactly 16 bytes.
    static SettingsFile load(const QString &defaultsPath = {});

    [[nodiscard]] QString string(const char *key, const QString &fallback = {}) const;
    [[nodiscard]] const nlohmann::ordered_json &values() const { return m_values; }
    [[nodiscard]] bool contains(const char *key) const { return m_values.contains(key); }
    // The file the setting's value comes from; empty for a setting neither file holds.
    [[nodiscard]] QString origin(const char *key) const;

    static QString defaultsPathForProgram();

    // The process-wide settings, loaded on first use.
    static const SettingsFile &instance();

private:
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
    QHash<QString, QString> m_origins;
};

class SettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace platform
