/*
 * Turns parsed JSON values into typed values named by a type string, and into readable text. A
 * conversion either throws on unusable input (the convert functions) or logs it and answers none
 * (the try functions); both end in convertIn, which reads scalars through their text and hands
 * records to the reader a registry holds for their name. The text comes from jsonValueText and
 * goes back through parseIntegerText and parseRealText, so the spellings these use must agree.
 * FieldTrace objects keep a per-thread stack of places that the log line of a failed conversion
 * quotes. The remaining helpers parse bounded JSON text and check or fetch members.
 */
#include "app/api/models/records.h"
#include "platform/jsonnesting.h"

#include <QDebug>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace app {

namespace {

// Holds bare pointers, so each text must outlive the FieldTrace that pushed it. As the stack
// belongs to one thread, a FieldTrace must be destroyed on the thread that made it.
thread_local QList<const char *> t_fieldTrace;

// Writes a double so that it always shows a point, an exponent or a name, which tells it from an
// integer: 5.0 gives "5.0", not "5". parseRealText reads each of these spellings back.
QString realText(double value) {
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    // Zero compares equal to minus zero, so only the sign bit tells them apart. Left to the code
    // below, zero would fall under the 1e-6 limit and come out as "0e+0".
    if (value == 0)
        return std::signbit(value) ? QStringLiteral("-0.0") : QStringLiteral("0.0");

    // The shortest digits that read back as the same double, then placed by the exponent.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string scientific(buffer, result.ptr);
    // The scientific form splits into digits and exponent: 150 is written "1.5e+02", which gives
    // the digits "15" and the exponent 2. The sign is taken off here and put back at the end, so
    // the placing below deals with digits alone.
    const auto ePos = scientific.find('e');
    std::string mantissa = scientific.substr(0, ePos);
    const int exponent = std::stoi(scientific.substr(ePos + 1));
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }

    std::string text;
    const double magnitude = std::fabs(value);
    // Exponent notation starts at 1e21 and below 1e-6; 1e-6 itself is still written out, as
    // "0.000001". The exponent is written without padding, so 1.5e-7 gives "1.5e-7".
    if (magnitude >= 1e21 || magnitude < 1e-6) {
        text = digits.substr(0, 1);
        if (digits.size() > 1)
            text += "." + digits.substr(1);
        text += exponent < 0 ? "e-" : "e+";
        text += std::to_string(std::abs(exponent));
    } else if (exponent < 0) {
        // 0.00125 has the digits "125" and the exponent -3, so two zeros go between the point and
        // the digits.
        text = "0." + std::string(size_t(-exponent - 1), '0') + digits;
    } else if (size_t(exponent) + 1 >= digits.size()) {
        // All digits lie before the point: 150 has "15" and exponent 2, so one zero fills the
        // third place and ".0" follows.
        text = digits + std::string(size_t(exponent) + 1 - digits.size(), '0') + ".0";
    } else {
        // The point falls inside the digits: 12.34 has "1234" and exponent 1, so it goes after the
        // second digit.
        text = digits.substr(0, size_t(exponent) + 1) + "." + digits.substr(size_t(exponent) + 1);
    }
    if (negative)
        text.insert(0, "-");
    return QString::fromStdString(text);
}

// Innermost place first: with A pushed and then B, the text is "at B at A".
QString traceText() {
    if (t_fieldTrace.isEmpty())
        return QStringLiteral("at convertJsonValue");
    QStringList frames;
    for (auto it = t_fieldTrace.crbegin(); it != t_fieldTrace.crend(); ++it)
        frames.append(QStringLiteral("at ") + QLatin1String(*it));
    return frames.join(QLatin1Char(' '));
}

const ModelFactories &factoriesOf(ConversionRegistry registry) {
    return registry == ConversionRegistry::ip ? ipModelFactories() : modelFactories();
}

// Tells whether the JSON type already matches, so that the text route can be skipped. An integer
// does not count as a double: 5 asked for as "double" goes through the text "5" and becomes 5.0.
// Dates, maps and records answer false and are always converted.
bool isAlreadyOfType(const nlohmann::ordered_json &value, const QString &typeName) {
    if (typeName == QLatin1String("String"))
        return value.is_string();
    if (typeName == QLatin1String("int"))
        return value.is_number_integer();
    if (typeName == QLatin1String("double"))
        return value.is_number_float();
    if (typeName == QLatin1String("bool"))
        return value.is_boolean();
    return false;
}

// Call this only after isAlreadyOfType answered true: the last line takes whatever is left to be a
// boolean, and the throw for another type would end the program inside the noexcept tryConvert. An
// unsigned number above the qint64 maximum is clamped to that maximum.
ConvertedValue unchanged(const nlohmann::ordered_json &value) {
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number_integer())
        return value.is_number_unsigned()
                   ? qint64(std::min<std::uint64_t>(value.get<std::uint64_t>(),
                                                    std::numeric_limits<qint64>::max()))
                   : qint64(value.get<std::int64_t>());
    if (value.is_number_float())
        return value.get<double>();
    return value.get<bool>();
}

std::optional<ConvertedValue> convertIn(ConversionRegistry registry,
                                        const nlohmann::ordered_json &value,
                                        const QString &typeName) {
    // A record's value is read field by field; only a scalar is read through its text (and the
    // text of a whole object is built only for the message of an error).
    if (typeName == QLatin1String("String"))
        return jsonValueText(value);
    // Type arguments after "Map<" are not checked against the members. A null is refused here like
    // any other value that is not an object.
    if (typeName == QLatin1String("Map") || typeName.startsWith(QLatin1String("Map<"))) {
        if (!value.is_object())
            throw ConversionError(jsonValueText(value).toStdString() + " is not a map");
        return value;
    }
    const bool scalar = typeName == QLatin1String("int") || typeName == QLatin1String("double") ||
                        typeName == QLatin1String("DateTime") || typeName == QLatin1String("bool");
    if (!scalar) {
        // The reader is looked up before the null check, so an unregistered type name throws even
        // when the value is null.
        const ModelReader *reader = factoriesOf(registry).reader(typeName);
        if (!reader)
            throw ConversionError(typeName.toStdString() +
                                  " unimplemented,you can try running the app again");
        if (value.is_null())
            return std::nullopt;
        if (!value.is_object())
            throw ConversionError(jsonValueText(value).toStdString() + " is not a JSON object");
        return (*reader)(value);
    }
    const QString text = jsonValueText(value);
    // Whole numbers are tried first because a double cannot hold every large one: 9007199254740993
    // would come back as 9007199254740992. Other numbers lose their fraction towards zero, so
    // "12.9" gives 12 and "-12.9" gives -12. Text that is no number answers none, where "double"
    // throws.
    if (typeName == QLatin1String("int")) {
        if (auto integer = parseIntegerText(text))
            return *integer;
        const auto real = parseRealText(text);
        if (!real)
            return std::nullopt;
        const double truncated = std::trunc(*real);
        if (!std::isfinite(truncated))
            throw ConversionError(text.toStdString() + " is not a finite number");
        // The bounds are -2^63 and 2^63, both exact as doubles. The lower one fits in a qint64 and
        // the upper one does not, hence "<" on one side and ">=" on the other; the cast of a value
        // outside them would be undefined.
        if (truncated < -9223372036854775808.0 || truncated >= 9223372036854775808.0)
            throw ConversionError(text.toStdString() + " is outside the integer range");
        return qint64(truncated);
    }
    if (typeName == QLatin1String("double")) {
        if (auto real = parseRealText(text))
            return *real;
        throw ConversionError("Invalid double: " + text.toStdString());
    }
    if (typeName == QLatin1String("DateTime")) {
        const QDateTime dateTime = QDateTime::fromString(text.trimmed(), Qt::ISODateWithMs);
        if (!dateTime.isValid())
            throw ConversionError("Invalid date format: " + text.toStdString());
        return dateTime;
    }
    // bool
    if (text == QLatin1String("0") || text == QLatin1String("1"))
        return text == QLatin1String("1");
    // Any other text, such as "True", "yes" or "null", reads as false rather than as an error.
    return text == QLatin1String("true");
}

// Null answers none before the type name is looked at, so a null never reports an unknown type,
// unlike in convertIn.
std::optional<ConvertedValue> tryConvert(ConversionRegistry registry,
                                         const nlohmann::ordered_json &value,
                                         const QString &typeName) noexcept {
    if (value.is_null())
        return std::nullopt;
    if (isAlreadyOfType(value, typeName))
        return unchanged(value);
    try {
        return convertIn(registry, value, typeName);
    } catch (const std::exception &error) {
        // By the time this runs, unwinding has removed the places pushed during the conversion, so
        // the trace names those that enclose this call.
        qDebug().noquote() << QStringLiteral("asT<") + typeName + QStringLiteral("> ") +
                                  QString::fromStdString(error.what()) + QLatin1Char(' ') +
                                  traceText();
        return std::nullopt;
    }
}

} // namespace

QStringList ModelFactories::typeNames() const {
    QStringList names;
    for (const auto &entry : m_readers)
        names.append(entry.first);
    return names;
}

// Strings and keys are written without quotes or escapes, at every depth, so the result is for
// reading and for scalar parsing, not for parsing as JSON: {"a":1,"b":["x",2.0]} gives "{a: 1, b:
// [x, 2.0]}". It calls itself once per level, so the nesting of the value sets the stack it needs.
QString jsonValueText(const nlohmann::ordered_json &value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::null:
        return QStringLiteral("null");
    case nlohmann::ordered_json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string &>());
    case nlohmann::ordered_json::value_t::boolean:
        return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
    case nlohmann::ordered_json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
        return realText(value.get<double>());
    case nlohmann::ordered_json::value_t::object: {
        QStringList entries;
        for (const auto &[key, member] : value.items())
            entries.append(QString::fromStdString(key) + QStringLiteral(": ") +
                           jsonValueText(member));
        return QLatin1Char('{') + entries.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    case nlohmann::ordered_json::value_t::array: {
        QStringList elements;
        for (const auto &element : value)
            elements.append(jsonValueText(element));
        return QLatin1Char('[') + elements.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    case nlohmann::ordered_json::value_t::binary:
    case nlohmann::ordered_json::value_t::discarded:
        break;
    }
    return QString::fromStdString(value.dump());
}

// The scanner is the frame's, which bounds the stored files with it.
std::optional<nlohmann::ordered_json> parseBoundedJson(std::string_view text, int maxNesting) {
    // The parser keeps its own stack, so the depth is checked before it runs rather than in its
    // callback, which costs a scan of the parent for every value it drops.
    if (jsonNestsDeeperThan(text, maxNesting))
        return std::nullopt;
    // With exceptions off, malformed text yields a discarded value, which becomes none just as too
    // deep a nesting does. The text "null" is valid and answers a value that holds null.
    nlohmann::ordered_json value =
        nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

// Reads an optional sign, then decimal or 0x digits, with space around them allowed: " +7 " gives
// 7 and "-0x10" gives -16. A value outside the qint64 range answers none, as malformed text does.
std::optional<qint64> parseIntegerText(const QString &text) {
    const QString trimmed = text.trimmed();
    QStringView digits(trimmed);
    bool negative = false;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) {
        negative = digits.front() == QLatin1Char('-');
        digits = digits.mid(1);
    }
    int base = 10;
    if (digits.startsWith(QLatin1String("0x")) || digits.startsWith(QLatin1String("0X"))) {
        base = 16;
        digits = digits.mid(2);
    }
    if (digits.isEmpty())
        return std::nullopt;
    // Each character is checked first because toULongLong takes more than digits, such as a second
    // sign. After this loop, its failure means overflow.
    for (QChar c : digits) {
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128
                                   : QStringLiteral("0123456789abcdefABCDEF").contains(c);
        if (!ok)
            return std::nullopt;
    }
    bool ok = false;
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    if (negative) {
        // The negative side reaches one further than the positive, to 2^63. The negation is done
        // unsigned, where it wraps, because 2^63 has no positive qint64 to negate.
        if (magnitude > qulonglong(std::numeric_limits<qint64>::max()) + 1)
            return std::nullopt;
        return qint64(0 - magnitude);
    }
    if (magnitude > qulonglong(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    return qint64(magnitude);
}

std::optional<double> parseRealText(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("NaN"))
        return std::numeric_limits<double>::quiet_NaN();
    if (trimmed == QLatin1String("Infinity") || trimmed == QLatin1String("+Infinity"))
        return std::numeric_limits<double>::infinity();
    if (trimmed == QLatin1String("-Infinity"))
        return -std::numeric_limits<double>::infinity();
    // Decimal digits with an optional sign, fraction and exponent; nothing else (no hexadecimal,
    // no "inf" spellings).
    static const QRegularExpression pattern(
        QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)([eE][+-]?\\d+)?$"));
    if (!pattern.match(trimmed).hasMatch())
        return std::nullopt;
    const std::string latin = trimmed.toStdString();
    double value = 0;
    const char *begin = latin.data();
    // from_chars takes a leading minus but no plus, which the pattern allows, so "+1.5" would fail
    // without this step.
    if (*begin == '+')
        ++begin;
    const auto result = std::from_chars(begin, latin.data() + latin.size(), value);
    if (result.ec == std::errc::result_out_of_range)
        return begin[0] == '-' ? -std::numeric_limits<double>::infinity()
                               : std::numeric_limits<double>::infinity();
    if (result.ec != std::errc() || result.ptr != latin.data() + latin.size())
        return std::nullopt;
    return value;
}

// The strict form for the model registry: errors reach the caller as exceptions, and none stands
// for a null record or for an "int" whose text is no number.
std::optional<ConvertedValue> convertJsonValue(const nlohmann::ordered_json &value,
                                               const QString &typeName) {
    return convertIn(ConversionRegistry::model, value, typeName);
}

std::optional<ConvertedValue> tryConvertJsonValue(const nlohmann::ordered_json &value,
                                                  const QString &typeName) noexcept {
    return tryConvert(ConversionRegistry::model, value, typeName);
}

// Same rules as convertJsonValue; record names are looked up among the ip readers instead.
std::optional<ConvertedValue> convertIpJsonValue(const nlohmann::ordered_json &value,
                                                 const QString &typeName) {
    return convertIn(ConversionRegistry::ip, value, typeName);
}

std::optional<ConvertedValue> tryConvertIpJsonValue(const nlohmann::ordered_json &value,
                                                    const QString &typeName) noexcept {
    return tryConvert(ConversionRegistry::ip, value, typeName);
}

std::optional<ConvertedValue> tryConvertIn(ConversionRegistry registry,
                                           const nlohmann::ordered_json &value,
                                           const QString &typeName) noexcept {
    return tryConvert(registry, value, typeName);
}

FieldTrace::FieldTrace(const char *where) {
    t_fieldTrace.append(where);
}
// Removes the last place whichever object pushed it, so FieldTrace objects must end in the reverse
// order of their making, as locals in nested scopes do.
FieldTrace::~FieldTrace() {
    t_fieldTrace.removeLast();
}

// Null is refused too, unlike in readObject, where it means an absent value.
void requireJsonObject(const nlohmann::ordered_json &json, const char *recordName) {
    if (!json.is_object())
        throw RecordReadError(std::string(recordName) + " is read from a JSON object, got " +
                              jsonValueText(json).toStdString());
}

// A missing key and an explicit null look the same to the caller, and a value that is not an
// object has no keys at all. A found member is a reference into the JSON passed in, so it must not
// be used after that is gone or changed.
const nlohmann::ordered_json &jsonMember(const nlohmann::ordered_json &json, const char *key) {
    static const nlohmann::ordered_json nothing;
    const auto it = json.find(key);
    return it == json.end() ? nothing : *it;
}

// The answer is a copy, independent of the value it was read from; the place is named in the
// error.
std::optional<nlohmann::ordered_json> readObject(const nlohmann::ordered_json &value,
                                                 const char *where) {
    if (value.is_null())
        return std::nullopt;
    if (!value.is_object())
        throw RecordReadError(std::string(where) + ": expected an object, got " +
                              jsonValueText(value).toStdString());
    return value;
}

std::optional<nlohmann::ordered_json> readAny(const nlohmann::ordered_json &value) {
    if (value.is_null())
        return std::nullopt;
    return value;
}

} // namespace app
