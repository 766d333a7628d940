#pragma once

#include <QList>
#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <vector>

namespace app {

// A stored value that is not of the type its reader expects.
class PreferenceTypeError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A value of the store: a bool, an int or a text (lists and records are stored as their JSON
// text).
class PreferenceValue {
public:
    PreferenceValue(bool value) : m_json(value) {}
    PreferenceValue(int value) : m_json(value) {}
    PreferenceValue(const QString &value) : m_json(value.toStdString()) {}
    PreferenceValue(const char *value) : m_json(std::string(value)) {}

    [[nodiscard]] const nlohmann::ordered_json &json() const { return m_json; }

private:
    nlohmann::ordered_json m_json;
};

// A bool preference with the value its readers take while it is absent.
struct BoolPreferenceKey {
    const char *name;
    bool absentValue;
};

// The keys of the store, spelled as the stored file has them. The text keys read "" while absent,
// the JSON-text lists an empty list; the int ports take the reader's own default.
namespace preferencekey {
inline constexpr char theme[] = "theme";
inline constexpr char lastVersion[] = "lastVersion";
inline constexpr BoolPreferenceKey firstOpenApp{"firstOpenApp", true};
inline constexpr char language[] = "language";
inline constexpr char connect_type_key[] = "connect_type_key";
inline constexpr BoolPreferenceKey isKillSwitchChecked{"isKillSwitchChecked", false};
inline constexpr BoolPreferenceKey isUseProxy{"isUseProxy", false};
inline constexpr BoolPreferenceKey agreed_privacy_policy{"agreed_privacy_policy", false};
inline constexpr BoolPreferenceKey never_notify_safe_software{"never_notify_safe_software", false};
inline constexpr char selected_location_key[] = "selected_location_key";
inline constexpr char recent_location_key[] = "recent_location_key";
inline constexpr char location_list_key[] = "location_list_key";
// Followed by the account's uuid, or by "null" without an account.
inline constexpr char strategy_list_key_[] = "strategy_list_key_";
inline constexpr BoolPreferenceKey enable_ipv6{"enable_ipv6", false};
inline constexpr BoolPreferenceKey enable_quic{"enable_quic", false};
inline constexpr BoolPreferenceKey enable_route{"enable_route", false};
inline constexpr BoolPreferenceKey enable_session{"enable_session", true};
inline constexpr BoolPreferenceKey keySafeDnsEnable{"keySafeDnsEnable", false};
inline constexpr char dns_type[] = "dns_type";
inline constexpr char custom_dns_list[] = "custom_dns_list";
inline constexpr char port_type[] = "port_type";
inline constexpr char http_port[] = "http_port";
inline constexpr char socks_port[] = "socks_port";
inline constexpr char proxy_mode_config[] = "proxy_mode_config";
inline constexpr char route_match_domains[] = "route_match_domains";
inline constexpr char vpnMode[] = "vpnMode";
inline constexpr char ipInfo[] = "ipInfo";
inline constexpr BoolPreferenceKey remember_key{"remember_key", false};
inline constexpr char account_key[] = "account_key";
inline constexpr char password_key[] = "password_key";
} // namespace preferencekey

// One key's new value; none removes the key.
struct PreferenceChange {
    QString key;
    std::optional<PreferenceValue> value;
};

// The user's choices that survive a restart: one string-keyed map, saved whole as the encrypted
// config_sp.json on every change. Saves run in call order and each replaces the file atomically,
// so saves started without awaiting them still leave the newest map on disk.
class PreferenceStore {
public:
    // The store of the file at `filePath` (config_sp.json in the data directory when empty),
    // with an empty map until `load`.
    explicit PreferenceStore(QString filePath = {});

    [[nodiscard]] const QString &filePath() const { return m_filePath; }
    [[nodiscard]] const nlohmann::ordered_json &values() const { return m_values; }

    // Fills the map from the file. A legacy plain file is rewritten encrypted; a file that cannot
    // be decrypted or decoded, or that holds no JSON object, is kept aside as damaged (beside the
    // copies of earlier damages, see keepDamagedFile) and the map stays empty.
    QCoro::Task<> load();

    // Writes the whole map; false (and the failure on the debug console) when it could not.
    QCoro::Task<bool> savePreferencesFile();

    QCoro::Task<bool> setPreferenceValue(QString key, PreferenceValue value);
    QCoro::Task<bool> removePreferenceKey(QString key);
    QCoro::Task<bool> savePreferenceOrRemove(QString key, std::optional<PreferenceValue> value);
    // Stores the JSON text of a list or record.
    QCoro::Task<bool> saveJsonPreference(QString key, nlohmann::ordered_json value);
    // As savePreferenceOrRemove, for a change the user is told failed: when the file cannot be
    // written the map takes back what it held under the key, so that no later save writes it.
    QCoro::Task<bool> saveOrTakeBack(QString key, std::optional<PreferenceValue> value);
    // The same for changes that hold only together: they go into one write, and when it fails
    // every key takes back what it held.
    QCoro::Task<bool> saveOrTakeBack(std::vector<PreferenceChange> changes);

    [[nodiscard]] bool contains(const QString &key) const;
    // The stored value, or the default while the key is absent. A stored value of another type
    // (a file edited by hand, or written by another version) is no value at all: the reader
    // forgets it (see forgetUnreadable) and answers the default, so the file never stops a start.
    [[nodiscard]] std::optional<QString> readStringPreference(const QString &key);
    [[nodiscard]] bool readBoolPreference(const QString &key, bool defaultValue = false);
    [[nodiscard]] bool readBoolPreference(const BoolPreferenceKey &key);
    [[nodiscard]] int readIntPreference(const QString &key, int defaultValue);

    // Drops a stored value that cannot be used, with one line in the app log; the next save
    // writes the map without it, so that its readers' default stands from then on.
    void forgetUnreadable(const QString &key, const QString &reason);

    // Sets a value without saving; the next save writes it.
    void put(const QString &key, const PreferenceValue &value);

private:
    QString m_filePath;
    nlohmann::ordered_json m_values = nlohmann::ordered_json::object();
};

// Creates the process's store, publishes it and loads config_sp.json into it.
QCoro::Task<> loadPreferenceStore();

// The published store; asking before loadPreferenceStore is a programming error.
[[nodiscard]] PreferenceStore &preferenceStore();

// On the published store.
QCoro::Task<bool> savePreference(QString key, PreferenceValue value);
QCoro::Task<bool> removeStoredKey(QString key);
QCoro::Task<bool> savePreferenceOrRemove(QString key, std::optional<PreferenceValue> value);
QCoro::Task<bool> saveJsonPreference(QString key, nlohmann::ordered_json value);
// Puts the JSON text of the value (the literal null for none) into the map at once and starts the
// save without waiting for it.
void storeJsonPreference(const QString &key, const std::optional<nlohmann::ordered_json> &value);

// On the published store; a stored value of another type gives the default, as there.
[[nodiscard]] std::optional<QString> readStringPreference(const QString &key);
// The stored text, or "" when the key is absent.
[[nodiscard]] QString readStringSetting(const QString &key);
[[nodiscard]] bool readBoolPreference(const QString &key, bool defaultValue = false);
[[nodiscard]] bool readBoolPreference(const BoolPreferenceKey &key);
[[nodiscard]] int readIntPreference(const QString &key, int defaultValue);
void forgetUnreadablePreference(const QString &key, const QString &reason);

// The stored JSON text decoded; none when the key is absent. Throws StoredDocumentError when the
// text is not JSON: for callers that report a broken value in their own words.
[[nodiscard]] std::optional<nlohmann::ordered_json> readJsonPreference(const QString &key);

// The stored JSON text decoded and handed to `convert`, which maps the JSON null to none; none
// when the key is absent. A text that is not JSON, or that `convert` refuses by throwing, is
// forgotten (forgetUnreadablePreference) and reads as none.
template <typename Converter>
[[nodiscard]] auto readDecodedPreference(const QString &key, Converter &&convert)
    -> decltype(convert(std::declval<const nlohmann::ordered_json &>())) {
    try {
        const auto decoded = readJsonPreference(key);
        if (!decoded)
            return {};
        return convert(*decoded);
    } catch (const std::exception &error) {
        forgetUnreadablePreference(key, QString::fromUtf8(error.what()));
        return {};
    }
}

// The stored JSON array; an empty array when the key is absent or holds the JSON null. A text
// that is not a JSON array is forgotten and reads as the empty array.
[[nodiscard]] nlohmann::ordered_json readListPreference(const QString &key);

// The stored JSON array with each element converted; an empty list while absent. A list with an
// element that `convert` refuses by throwing is forgotten as a whole and reads as empty.
template <typename ElementConverter>
[[nodiscard]] auto readListPreference(const QString &key, ElementConverter &&convert)
    -> QList<std::decay_t<decltype(convert(std::declval<const nlohmann::ordered_json &>()))>> {
    QList<std::decay_t<decltype(convert(std::declval<const nlohmann::ordered_json &>()))>> items;
    try {
        for (const nlohmann::ordered_json &element : readListPreference(key))
            items.append(convert(element));
    } catch (const std::exception &error) {
        forgetUnreadablePreference(key, QString::fromUtf8(error.what()));
        return {};
    }
    return items;
}

} // namespace app
