#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include "platform/jsonnesting.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <any>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <variant>

namespace app {

// A required field that no reply supplied was read or written.
class RequiredFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A record reader met a list or an object of the wrong shape, or a list element that does not
// convert; the whole record is lost.
class RecordReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A value that convertJsonValue cannot turn into the asked type.
class ConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

template <std::size_t N> struct FieldName {
    char text[N];
    constexpr FieldName(const char (&name)[N]) { std::copy_n(name, N, text); }
};

// A field without a default: unset until a reader or the owning code sets it; reading or writing
// it while unset raises RequiredFieldError.
template <typename T, FieldName Name> class Required {
public:
    Required() = default;
    Required(T value) : m_value(std::move(value)) {}
    Required &operator=(T value) {
        m_value = std::move(value);
        return *this;
    }

    [[nodiscard]] bool isSet() const { return m_value.has_value(); }
    [[nodiscard]] const T &value() const {
        if (!m_value)
            throw RequiredFieldError(std::string("required field ") + Name.text + " is not set");
        return *m_value;
    }
    [[nodiscard]] T &value() {
        if (!m_value)
            throw RequiredFieldError(std::string("required field ") + Name.text + " is not set");
        return *m_value;
    }
    const T &operator*() const { return value(); }
    const T *operator->() const { return &value(); }
    [[nodiscard]] const std::optional<T> &optional() const { return m_value; }

    bool operator==(const Required &) const = default;

private:
    std::optional<T> m_value;
};

// What convertJsonValue gives for each kind of target type name: "String", "int", "double",
// "bool", "DateTime", "Map" (the JSON object) and a record type (the record in a std::any).
using ConvertedValue =
    std::variant<QString, qint64, double, bool, QDateTime, nlohmann::ordered_json, std::any>;

using ModelReader = std::function<std::any(const nlohmann::ordered_json &)>;
using ModelWriter = std::function<nlohmann::ordered_json(const std::any &)>;

// A registry from record type name to reader; built once, never changed.
class ModelFactories {
public:
    explicit ModelFactories(std::map<QString, ModelReader> readers)
        : m_readers(std::move(readers)) {}
    [[nodiscard]] bool has(const QString &typeName) const { return m_readers.contains(typeName); }
    // Null when the type is not registered.
    [[nodiscard]] const ModelReader *reader(const QString &typeName) const {
        const auto it = m_readers.find(typeName);
        return it == m_readers.end() ? nullptr : &it->second;
    }
    [[nodiscard]] QStringList typeNames() const;

private:
    std::map<QString, ModelReader> m_readers;
};

// The text a JSON value converts from: strings as they are, integers in decimal, reals in their
// shortest round-trip form ("5.0", "1e+21", "1e-7"), bools as true/false, objects and arrays in
// their brace and bracket forms with unquoted texts.
[[nodiscard]] QString jsonValueText(const nlohmann::ordered_json &value);

// How deep lists and objects may nest in a reply: the bound of every document from outside.
inline constexpr int maxJsonNesting = platform::jsonnesting::maxDepth;

// Whether the lists and objects of a text nest deeper than `maxNesting`; one pass over the text,
// without parsing it.
[[nodiscard]] inline bool jsonNestsDeeperThan(std::string_view text,
                                              int maxNesting = maxJsonNesting) {
    return platform::jsonnesting::textNestsDeeperThan(text, maxNesting);
}

// The JSON text decoded; none when it is not JSON or nests deeper than `maxNesting`.
[[nodiscard]] std::optional<nlohmann::ordered_json>
parseBoundedJson(std::string_view text, int maxNesting = maxJsonNesting);

// A JSON null stands for "nothing" (an absent key or a null value). The plain converters raise
// ConversionError or RecordReadError; the try forms never raise and write one debug line instead.
std::optional<ConvertedValue> convertJsonValue(const nlohmann::ordered_json &value,
                                               const QString &typeName);
[[nodiscard]] std::optional<ConvertedValue> tryConvertJsonValue(const nlohmann::ordered_json &value,
                                                                const QString &typeName) noexcept;
std::optional<ConvertedValue> convertIpJsonValue(const nlohmann::ordered_json &value,
                                                 const QString &typeName);
[[nodiscard]] std::optional<ConvertedValue>
tryConvertIpJsonValue(const nlohmann::ordered_json &value, const QString &typeName) noexcept;

// The parsing rules behind "int" and "double".
[[nodiscard]] std::optional<qint64> parseIntegerText(const QString &text);
[[nodiscard]] std::optional<double> parseRealText(const QString &text);

// ---- What the generated readers and writers use ----

enum class ConversionRegistry { model, ip };

// Names the record and key being read, so that a conversion's debug line says where it happened.
class FieldTrace {
public:
    explicit FieldTrace(const char *where);
    ~FieldTrace();
    FieldTrace(const FieldTrace &) = delete;
    FieldTrace &operator=(const FieldTrace &) = delete;
};

void requireJsonObject(const nlohmann::ordered_json &json, const char *recordName);
// The member's value, or a JSON null when the key is missing.
[[nodiscard]] const nlohmann::ordered_json &jsonMember(const nlohmann::ordered_json &json,
                                                       const char *key);

[[nodiscard]] std::optional<ConvertedValue> tryConvertIn(ConversionRegistry registry,
                                                         const nlohmann::ordered_json &value,
                                                         const QString &typeName) noexcept;

template <typename T> std::optional<T> fromConverted(std::optional<ConvertedValue> converted) {
    if (!converted)
        return std::nullopt;
    if constexpr (std::is_same_v<T, QString> || std::is_same_v<T, qint64> ||
                  std::is_same_v<T, double> || std::is_same_v<T, bool> ||
                  std::is_same_v<T, nlohmann::ordered_json>) {
        if (auto *value = std::get_if<T>(&*converted))
            return std::move(*value);
        return std::nullopt;
    } else {
        if (auto *holder = std::get_if<std::any>(&*converted)) {
            if (auto *record = std::any_cast<T>(holder))
                return std::move(*record);
        }
        return std::nullopt;
    }
}

template <typename T>
std::optional<T> tryConvertAs(const nlohmann::ordered_json &value, const char *typeName,
                              ConversionRegistry registry) {
    return fromConverted<T>(tryConvertIn(registry, value, QString::fromLatin1(typeName)));
}

template <typename T>
std::optional<QList<T>> readList(const nlohmann::ordered_json &value, const char *elementType,
                                 ConversionRegistry registry, const char *where) {
    if (value.is_null())
        return std::nullopt;
    if (!value.is_array())
        throw RecordReadError(std::string(where) + ": expected a list, got " +
                              jsonValueText(value).toStdString());
    QList<T> list;
    list.reserve(qsizetype(value.size()));
    for (const auto &element : value) {
        auto converted = tryConvertAs<T>(element, elementType, registry);
        if (!converted)
            throw RecordReadError(std::string(where) + ": list element " +
                                  jsonValueText(element).toStdString() + " is not a " +
                                  elementType);
        list.append(std::move(*converted));
    }
    return list;
}

// A list whose elements that yield nothing stay in place as absent entries.
template <typename T>
std::optional<QList<std::optional<T>>>
readNullableList(const nlohmann::ordered_json &value, const char *elementType,
                 ConversionRegistry registry, const char *where) {
    if (value.is_null())
        return std::nullopt;
    if (!value.is_array())
        throw RecordReadError(std::string(where) + ": expected a list, got " +
                              jsonValueText(value).toStdString());
    QList<std::optional<T>> list;
    for (const auto &element : value)
        list.append(tryConvertAs<T>(element, elementType, registry));
    return list;
}

[[nodiscard]] std::optional<nlohmann::ordered_json> readObject(const nlohmann::ordered_json &value,
                                                               const char *where);
[[nodiscard]] std::optional<nlohmann::ordered_json> readAny(const nlohmann::ordered_json &value);

// What a writer does with a required field that is unset. A request body must not go out without
// it; a record kept in its JSON form keeps it unset, as a null that reads back as unset.
enum class UnsetRequired { raise, writeNull };

inline nlohmann::ordered_json writeJsonValue(const QString &value, UnsetRequired) {
    return value.toStdString();
}
inline nlohmann::ordered_json writeJsonValue(qint64 value, UnsetRequired) {
    return value;
}
inline nlohmann::ordered_json writeJsonValue(double value, UnsetRequired) {
    return value;
}
inline nlohmann::ordered_json writeJsonValue(bool value, UnsetRequired) {
    return value;
}
inline nlohmann::ordered_json writeJsonValue(const nlohmann::ordered_json &value, UnsetRequired) {
    return value;
}

// Declared together so that each form can write the others' values.
template <typename T>
nlohmann::ordered_json writeJsonValue(const T &record, UnsetRequired unset) requires requires {
    toJson(record, unset);
};
template <typename T>
nlohmann::ordered_json writeJsonValue(const std::optional<T> &value, UnsetRequired unset);
template <typename T>
nlohmann::ordered_json writeJsonValue(const QList<T> &list, UnsetRequired unset);
template <typename T, FieldName Name>
nlohmann::ordered_json writeJsonValue(const Required<T, Name> &value, UnsetRequired unset);

template <typename T>
nlohmann::ordered_json writeJsonValue(const T &record, UnsetRequired unset) requires requires {
    toJson(record, unset);
}
{ return toJson(record, unset); }

template <typename T>
nlohmann::ordered_json writeJsonValue(const std::optional<T> &value, UnsetRequired unset) {
    return value ? writeJsonValue(*value, unset) : nlohmann::ordered_json();
}

template <typename T>
nlohmann::ordered_json writeJsonValue(const QList<T> &list, UnsetRequired unset) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto &element : list)
        array.push_back(writeJsonValue(element, unset));
    return array;
}

template <typename T, FieldName Name>
nlohmann::ordered_json writeJsonValue(const Required<T, Name> &value, UnsetRequired unset) {
    if (!value.isSet() && unset == UnsetRequired::writeNull)
        return nlohmann::ordered_json();
    return writeJsonValue(value.value(), unset);
}

template <typename T> size_t qHashValue(const std::optional<T> &value, size_t seed);
template <typename T, FieldName Name>
size_t qHashValue(const Required<T, Name> &value, size_t seed);

template <typename T> size_t qHashValue(const T &value, size_t seed) {
    using ::qHash;
    return qHash(value, seed);
}

template <typename T> size_t qHashValue(const std::optional<T> &value, size_t seed) {
    return value ? qHashValue(*value, seed) : ::qHash(0, seed);
}

template <typename T, FieldName Name>
size_t qHashValue(const Required<T, Name> &value, size_t seed) {
    return qHashValue(value.optional(), seed);
}

} // namespace app
