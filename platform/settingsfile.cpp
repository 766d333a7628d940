/*
 * Merges a JSON file of defaults with an optional override file and answers lookups from the
 * result. load reads the defaults, lays each override over them after a type check, and checks the
 * cipher settings last, on the merged values, so a bad one is caught whichever file set it.
 * m_values and m_origins are filled side by side, which lets a message name the file a value came
 * from.
 */
#include "platform/settingsfile.h"

#include "platform/storedfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <optional>
#include <string_view>

namespace platform {

namespace {

// Both the client and its service encrypt with these; AES-128 takes exactly 16 bytes of each.
constexpr const char *cipherSettings[] = {"aesKey", "aesIv"};
constexpr qsizetype cipherSettingBytes = 16;

nlohmann::ordered_json readObject(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SettingsError("cannot read settings file " + path.toStdString() + ": " +
                            file.errorString().toStdString());
    const QByteArray text = file.readAll();
    QString reason;
    std::optional<nlohmann::ordered_json> value =
        parseStoredJson(std::string_view(text.constData(), text.size()), &reason);
    // Text that parses but is, say, a list gets the bare message; the reason is filled in only
    // when parsing itself failed.
    if (!value || !value->is_object())
        throw SettingsError("settings file " + path.toStdString() + " is not a JSON object" +
                            (value ? std::string() : ": " + reason.toStdString()));
    return std::move(*value);
}

// The kind of a value in the words of a message.
std::string kindOf(const nlohmann::ordered_json &value) {
    switch (value.type()) {
    case nlohmann::ordered_json::value_t::string:
        return "a text";
    case nlohmann::ordered_json::value_t::boolean:
        return "true or false";
    case nlohmann::ordered_json::value_t::number_integer:
    case nlohmann::ordered_json::value_t::number_unsigned:
        return "a whole number";
    case nlohmann::ordered_json::value_t::number_float:
        return "a number";
    case nlohmann::ordered_json::value_t::array:
        return "a list";
    case nlohmann::ordered_json::value_t::object:
        return "an object";
    default:
        return "null";
    }
}

// A whole number serves where a number is expected, not the other way round.
bool servesAs(const nlohmann::ordered_json &value, const nlohmann::ordered_json &defaultValue) {
    // A default of 1.5 takes an override of 2, but a default of 2 refuses 1.5. Whole numbers have
    // their own test because the parser stores 5 as unsigned and -5 as signed, which a plain
    // comparison of types would treat as different.
    if (defaultValue.is_number_float())
        return value.is_number();
    if (defaultValue.is_number_integer())
        return value.is_number_integer();
    return value.type() == defaultValue.type();
}

std::string settingIn(const std::string &key, const QString &path) {
    return "setting \"" + key + "\" in " + QDir::toNativeSeparators(path).toStdString();
}

} // namespace

QString SettingsFile::defaultsPathForProgram() {
    // applicationDirPath needs an application object; before one exists the working directory
    // stands in.
    const QString dir =
        QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QDir::currentPath();
    return QDir(dir).filePath(QStringLiteral("data/settings.json"));
}

SettingsFile SettingsFile::load(const QString &defaultsPath) {
    SettingsFile settings;
    const QString defaults = defaultsPath.isEmpty() ? defaultsPathForProgram() : defaultsPath;
    settings.m_values = readObject(defaults);
    for (const auto &[key, value] : settings.m_values.items())
        settings.m_origins.insert(QString::fromStdString(key), defaults);

    const QString overridePath = qEnvironmentVariable("PLIMOX_SETTINGS");
    if (!overridePath.isEmpty()) {
        const nlohmann::ordered_json overrides = readObject(overridePath);
        for (const auto &[key, value] : overrides.items()) {
            // A value the program would not read is refused here rather than silently replaced
            // by a fallback where it is used.
            const auto defaultValue = settings.m_values.find(key);
            // A key the defaults lack has no type to be held to and is taken as it is.
            if (defaultValue != settings.m_values.end() && !servesAs(value, *defaultValue))
                throw SettingsError(settingIn(key, overridePath) + " must be " +
                                    kindOf(*defaultValue) + ", not " + kindOf(value));
            // The value is replaced whole: an object in the override file is not merged with the
            // members of its default.
            settings.m_values[key] = value;
            settings.m_origins.insert(QString::fromStdString(key), overridePath);
        }
    }

    for (const char *key : cipherSettings) {
        const auto value = settings.m_values.find(key);
        // The size counts UTF-8 bytes, not characters, so sixteen letters "é" make 32 and are
        // refused. A missing or non-text setting counts as 0 and fails the same test.
        const qsizetype bytes = value != settings.m_values.end() && value->is_string()
                                    ? qsizetype(value->get_ref<const std::string &>().size())
                                    : 0;
        if (bytes != cipherSettingBytes)
            throw SettingsError(
                settingIn(key, settings.origin(key).isEmpty() ? defaults : settings.origin(key)) +
                " must be a text of exactly " + std::to_string(cipherSettingBytes) +
                " bytes, but it has " + std::to_string(bytes));
    }
    return settings;
}

// A value that is not a text gives the fallback and is not converted, while an empty text is
// returned as it stands.
QString SettingsFile::string(const char *key, const QString &fallback) const {
    const auto it = m_values.find(key);
    if (it == m_values.end() || !it->is_string())
        return fallback;
    return QString::fromStdString(it->get<std::string>());
}

QString SettingsFile::origin(const char *key) const {
    return m_origins.value(QString::fromLatin1(key));
}

const SettingsFile &SettingsFile::instance() {
    // When load throws, the static stays uninitialised and the next call tries again; after a
    // success, later changes to the files or the environment go unnoticed.
    static const SettingsFile settings = load();
    return settings;
}

} // namespace platform
