#pragma once

#include <QString>
#include <QStringView>

namespace app {

// A locale as the platform or the user's choice names it: language, optional script, optional
// country. Unlike QLocale it keeps exactly the subtags it was given, because the choice of the
// Chinese table depends on whether the system reported a script at all ("zh_TW" and
// "zh_Hant_TW" are different answers), and a deprecated code such as "in" stays as reported
// until the lookup canonicalises it.
class AppLocale {
public:
    explicit AppLocale(QString languageCode, QString countryCode = {});

    // Reads "zh_Hant_TW", "zh-Hant-TW", "en_US" or "de"; subtags after the country (variants,
    // extensions) are dropped.
    [[nodiscard]] static AppLocale fromName(QStringView name);

    [[nodiscard]] const QString &languageCode() const { return m_languageCode; }
    [[nodiscard]] const QString &scriptCode() const { return m_scriptCode; }
    [[nodiscard]] const QString &countryCode() const { return m_countryCode; }

    // Language, script when present and country when present, joined by "_".
    [[nodiscard]] QString name() const;

    friend bool operator==(const AppLocale &, const AppLocale &) = default;

private:
    QString m_languageCode;
    QString m_scriptCode;
    QString m_countryCode;
};

// The preferred value of a language code that the IANA Language Subtag Registry marks deprecated
// ("in" -> "id", "iw" -> "he", ...); any other code unchanged.
[[nodiscard]] QString canonicalLanguageCode(const QString &languageCode);
// The same for region codes ("BU" -> "MM", "DD" -> "DE", ...).
[[nodiscard]] QString canonicalCountryCode(const QString &countryCode);

} // namespace app
