/*
 * Keeps the user's preferences in one JSON object in memory and mirrors it, encrypted, to a file.
 * Loading fills the object once; after that, reads are answered from memory, and a saving call
 * changes the object first and then writes the whole of it. The free functions near the end
 * forward to a single process-wide store, which loadPreferenceStore has to create before they are
 * used. Lists and records are held as JSON text inside a string value, so reading one takes a
 * string lookup and then a decode. A reader that meets a value of the wrong type drops it, which
 * is why the typed reads are not const.
 */
#include "app/frame/preferencestore.h"

#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "platform/jsonnesting.h"

#include <QtGlobal>

#include <climits>
#include <cstdint>
#include <memory>

namespace app {

namespace {

// Holds null until loadPreferenceStore assigns it. The reference lets that function fill the same
// pointer that preferenceStore checks.
std::unique_ptr<PreferenceStore> &publishedStore() {
    static std::unique_ptr<PreferenceStore> store;
    return store;
}

// What a stored value is, in the words of the log; never the value itself, which may be private.
const char *kindOf(const nlohmann::ordered_json &value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
        return "a text";
    case nlohmann::ordered_json::value_t::boolean:
        return "a bool";
    case nlohmann::ordered_json::value_t::number_integer:
    // The parser makes a non-negative number unsigned, while a value put from an int is signed;
    // both are the same kind to a reader of the log.
    case nlohmann::ordered_json::value_t::number_unsigned:
        return "an int";
    case nlohmann::ordered_json::value_t::number_float:
        return "a number";
    case nlohmann::ordered_json::value_t::array:
        return "a list";
    case nlohmann::ordered_json::value_t::object:
        return "a record";
    default:
        return "null";
    }
}

// A stored "8080" under an int key gives "it holds a text, not an int".
QString mistyped(const nlohmann::ordered_json &value, const char *expected) {
    return QStringLiteral("it holds %1, not %2")
        .arg(QLatin1String(kindOf(value)), QLatin1String(expected));
}

// Keeps an unreadable file aside for inspection, so that the next save can start afresh without
// destroying what the user had.
void keepDamagedPreferences(const QString &path, const char *reason) {
    keepDamagedFile(path, QStringLiteral("preferences: ") + QString::fromUtf8(reason));
}

// A value nested deeper than a stored document may be is refused before the serializer, which
// recurses once per level, sees it; the stored value stays as it was.
bool storableJson(const QString &key, const nlohmann::ordered_json &value) {
    if (!platform::jsonnesting::valueNestsDeeperThan(value))
        return true;
    printDebugLog(
        QStringLiteral("Preference \"%1\" not saved: its value nests deeper than %2 levels")
            .arg(key)
            .arg(platform::jsonnesting::maxDepth));
    return false;
}

} // namespace

PreferenceStore::PreferenceStore(QString filePath)
    : m_filePath(filePath.isEmpty() ? preferencesFilePath() : std::move(filePath)) {}

QCoro::Task<> PreferenceStore::load() {
    // Reset before anything can fail, so that each early return below leaves an empty object, even
    // when the store held values before.
    m_values = nlohmann::ordered_json::object();
    QString text;
    try {
        text = readTextFileOrEmpty(m_filePath).trimmed();
    } catch (const FileError &) {
        keepDamagedPreferences(m_filePath, "not UTF-8 text");
        co_return;
    }
    // Blank text counts as no preferences yet, not as damage, so nothing is set aside.
    if (text.isEmpty())
        co_return;

    nlohmann::ordered_json decoded;
    // The text alone decides the format. A plain JSON object starts with "{", which is outside the
    // Base64 alphabet, so it cannot be taken for an encrypted file.
    if (isStrictBase64(text.toLatin1())) {
        try {
            decoded = decodeJson(decryptStoredText(text));
        } catch (const std::exception &error) {
            // The catch is wider than in the plain branch because decryption can fail here as well
            // as decoding.
            keepDamagedPreferences(m_filePath, error.what());
            co_return;
        }
    } else {
        // A legacy plain file: decoded first, so that only a readable one is rewritten encrypted.
        try {
            decoded = decodeJson(text);
        } catch (const StoredDocumentError &error) {
            keepDamagedPreferences(m_filePath, error.what());
            co_return;
        }
        // Checked before the rewrite: a plain file holding [1,2] is set aside as it is instead of
        // being encrypted in place.
        if (!decoded.is_object()) {
            keepDamagedPreferences(m_filePath, "it holds no JSON object");
            co_return;
        }
        try {
            // A failed rewrite is only logged. The decoded values are still taken over, and the
            // next successful save writes them encrypted.
            writeTextFile(encryptText(text), m_filePath);
        } catch (const FileError &error) {
            writeInfoLog(QStringLiteral("Error saving preferences to disk: ") +
                         QString::fromUtf8(error.what()));
        }
    }
    // Needed for the decrypted branch; the plain one has already passed this test. The lookups and
    // assignments by key elsewhere rely on the map being an object.
    if (!decoded.is_object()) {
        keepDamagedPreferences(m_filePath, "it holds no JSON object");
        co_return;
    }
    m_values = std::move(decoded);
}

QCoro::Task<bool> PreferenceStore::savePreferencesFile() {
    // The map is encoded and written before this returns to the event loop, so saves land in
    // call order and every save holds each change made before it.
    try {
        // Serializing can throw too, on a string that is not valid UTF-8, so the handler takes
        // std::exception and not just FileError.
        const QString plain = QString::fromStdString(m_values.dump());
        writeChangedTextFile(encryptText(plain), m_filePath);
    } catch (const std::exception &error) {
        writeInfoLog(QStringLiteral("Error saving preferences to disk: ") +
                     QString::fromUtf8(error.what()));
        // The map keeps the change that could not be written, and a later save tries it again.
        // Callers that cannot accept this use saveOrTakeBack.
        co_return false;
    }
    co_return true;
}

void PreferenceStore::put(const QString &key, const PreferenceValue &value) {
    // An existing key keeps its place in the file and a new one goes to the end, since
    // ordered_json preserves insertion order.
    m_values[key.toStdString()] = value.json();
}

QCoro::Task<bool> PreferenceStore::setPreferenceValue(QString key, PreferenceValue value) {
    put(key, value);
    return savePreferencesFile();
}

QCoro::Task<bool> PreferenceStore::removePreferenceKey(QString key) {
    // Erasing an absent key does nothing, but the file is still written.
    m_values.erase(key.toStdString());
    return savePreferencesFile();
}

QCoro::Task<bool> PreferenceStore::savePreferenceOrRemove(QString key,
                                                          std::optional<PreferenceValue> value) {
    if (value)
        return setPreferenceValue(std::move(key), std::move(*value));
    return removePreferenceKey(std::move(key));
}

QCoro::Task<bool> PreferenceStore::saveJsonPreference(QString key, nlohmann::ordered_json value) {
    // A refused value gives false with neither the map nor the file touched.
    if (!storableJson(key, value))
        co_return false;
    // The list [1,2] is stored as the text "[1,2]", not as a nested array, so it has to be read
    // back through readJsonPreference or the functions built on it.
    co_return co_await setPreferenceValue(std::move(key), QString::fromStdString(value.dump()));
}

QCoro::Task<bool> PreferenceStore::saveOrTakeBack(QString key,
                                                  std::optional<PreferenceValue> value) {
    std::vector<PreferenceChange> changes;
    changes.push_back({std::move(key), std::move(value)});
    return saveOrTakeBack(std::move(changes));
}

QCoro::Task<bool> PreferenceStore::saveOrTakeBack(std::vector<PreferenceChange> changes) {
    // One entry per change, in the same order. An empty optional means the key was absent, which
    // is different from a key that held a JSON null.
    std::vector<std::pair<std::string, std::optional<nlohmann::ordered_json>>> held;
    for (const PreferenceChange &change : changes) {
        std::string name = change.key.toStdString();
        std::optional<nlohmann::ordered_json> before;
        if (const auto it = m_values.find(name); it != m_values.end())
            before = *it;
        if (change.value)
            m_values[name] = change.value->json();
        else
            m_values.erase(name);
        held.emplace_back(std::move(name), std::move(before));
    }
    // The save contains no suspension point, so no other change can slip in between the edits
    // above and the restoring below.
    if (co_await savePreferencesFile())
        co_return true;
    // Last change first, so that a key changed twice gets back what it held before both.
    for (auto it = held.rbegin(); it != held.rend(); ++it) {
        // With a key holding 1 that is changed to 2 and then to 3, the entries are 1 and 2; going
        // backwards puts back 2 and then 1.
        if (it->second)
            m_values[it->first] = std::move(*it->second);
        else
            m_values.erase(it->first);
    }
    co_return false;
}

bool PreferenceStore::contains(const QString &key) const {
    return m_values.contains(key.toStdString());
}

// The erase invalidates iterators and references to the value, so readers build the reason text
// from it before calling this and do not touch it afterwards.
void PreferenceStore::forgetUnreadable(const QString &key, const QString &reason) {
    m_values.erase(key.toStdString());
    writeInfoLog(QStringLiteral("preference \"%1\" cannot be used, its default applies: %2")
                     .arg(key, reason));
}

std::optional<QString> PreferenceStore::readStringPreference(const QString &key) {
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end())
        return std::nullopt;
    // The mismatch is logged once: the value is gone afterwards, so the next read takes the silent
    // path for an absent key.
    if (!it->is_string()) {
        forgetUnreadable(key, mistyped(*it, "a text"));
        return std::nullopt;
    }
    return QString::fromStdString(it->get<std::string>());
}

bool PreferenceStore::readBoolPreference(const QString &key, bool defaultValue) {
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end())
        return defaultValue;
    if (!it->is_boolean()) {
        forgetUnreadable(key, mistyped(*it, "a bool"));
        return defaultValue;
    }
    return it->get<bool>();
}

// The default travels with the key, so all readers using this overload agree on it.
bool PreferenceStore::readBoolPreference(const BoolPreferenceKey &key) {
    return readBoolPreference(QString::fromLatin1(key.name), key.absentValue);
}

int PreferenceStore::readIntPreference(const QString &key, int defaultValue) {
    const auto it = m_values.find(key.toStdString());
    if (it == m_values.end())
        return defaultValue;
    // Unsigned values are compared in their own type, because 18446744073709551615 read as signed
    // would become -1 and pass. 2147483647 fits and 2147483648 does not. A float such as 3.0 fails
    // the first test and is reported as a number, not as out of range.
    const bool fits = it->is_number_integer() &&
                      (it->is_number_unsigned() ? it->get<std::uint64_t>() <= std::uint64_t(INT_MAX)
                                                : it->get<std::int64_t>() >= INT_MIN &&
                                                      it->get<std::int64_t>() <= INT_MAX);
    if (!fits) {
        forgetUnreadable(key, it->is_number_integer() ? QStringLiteral("it is out of range")
                                                      : mistyped(*it, "an int"));
        return defaultValue;
    }
    return it->get<int>();
}

// A second call destroys the earlier store, so a reference from preferenceStore must not be kept
// across it.
QCoro::Task<> loadPreferenceStore() {
    auto &published = publishedStore();
    published = std::make_unique<PreferenceStore>();
    co_await published->load();
}

PreferenceStore &preferenceStore() {
    auto &published = publishedStore();
    // qFatal ends the process, so the null pointer is never dereferenced.
    if (!published)
        qFatal("PreferenceStore used before loadPreferenceStore");
    return *published;
}

QCoro::Task<bool> savePreference(QString key, PreferenceValue value) {
    return preferenceStore().setPreferenceValue(std::move(key), std::move(value));
}

QCoro::Task<bool> removeStoredKey(QString key) {
    return preferenceStore().removePreferenceKey(std::move(key));
}

QCoro::Task<bool> savePreferenceOrRemove(QString key, std::optional<PreferenceValue> value) {
    return preferenceStore().savePreferenceOrRemove(std::move(key), std::move(value));
}

QCoro::Task<bool> saveJsonPreference(QString key, nlohmann::ordered_json value) {
    return preferenceStore().saveJsonPreference(std::move(key), std::move(value));
}

void storeJsonPreference(const QString &key, const std::optional<nlohmann::ordered_json> &value) {
    PreferenceStore &store = preferenceStore();
    // A value nested too deep leaves the old text in place and starts no save.
    if (value && !storableJson(key, *value))
        return;
    // Without a value this is a JSON null, stored as the text "null". The key therefore stays
    // present, unlike with savePreferenceOrRemove.
    const nlohmann::ordered_json json = value.value_or(nlohmann::ordered_json());
    store.put(key, QString::fromStdString(json.dump()));
    // The save reports its own failure; nobody waits for it.
    (void)store.savePreferencesFile();
}

std::optional<QString> readStringPreference(const QString &key) {
    return preferenceStore().readStringPreference(key);
}

// An absent key, a value of another type and a stored empty text cannot be told apart here.
QString readStringSetting(const QString &key) {
    return preferenceStore().readStringPreference(key).value_or(QString());
}

bool readBoolPreference(const QString &key, bool defaultValue) {
    return preferenceStore().readBoolPreference(key, defaultValue);
}

bool readBoolPreference(const BoolPreferenceKey &key) {
    return preferenceStore().readBoolPreference(key);
}

int readIntPreference(const QString &key, int defaultValue) {
    return preferenceStore().readIntPreference(key, defaultValue);
}

void forgetUnreadablePreference(const QString &key, const QString &reason) {
    preferenceStore().forgetUnreadable(key, reason);
}

std::optional<nlohmann::ordered_json> readJsonPreference(const QString &key) {
    const auto text = preferenceStore().readStringPreference(key);
    if (!text)
        return std::nullopt;
    // A stored "null" comes back as an optional that holds a JSON null, so callers have to test
    // for both that and the empty optional.
    return decodeJson(*text);
}

nlohmann::ordered_json readListPreference(const QString &key) {
    std::optional<nlohmann::ordered_json> decoded;
    try {
        decoded = readJsonPreference(key);
    } catch (const StoredDocumentError &error) {
        forgetUnreadablePreference(key, QString::fromUtf8(error.what()));
        return nlohmann::ordered_json::array();
    }
    if (!decoded || decoded->is_null())
        return nlohmann::ordered_json::array();
    if (!decoded->is_array()) {
        // A stored {"a":1} is logged as "it holds a record, not a JSON list".
        forgetUnreadablePreference(key, mistyped(*decoded, "a JSON list"));
        return nlohmann::ordered_json::array();
    }
    return std::move(*decoded);
}

} // namespace app
