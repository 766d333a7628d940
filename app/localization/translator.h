#pragma once

#include "app/localization/applocale.h"
#include "app/localization/apptranslations.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace app {

// The one lookup every visible text goes through: the current locale's table, then the same
// language's table, then English, then the key itself. Views re-read their texts when
// localeChanged is emitted.
class Translator : public QObject {
    Q_OBJECT

public:
    explicit Translator(AppTranslations translations, QObject *parent = nullptr);

    // en_US: its language's table answers every key that the current locale's tables lack.
    [[nodiscard]] static AppLocale fallbackLocale();

    // None until the start-up locale is installed; until then every lookup answers the key.
    [[nodiscard]] const std::optional<AppLocale> &currentLocale() const { return m_currentLocale; }
    // Emits localeChanged when the locale differs from the current one.
    void setCurrentLocale(const AppLocale &locale);

    // Never fails: a key that no table holds comes back as it is.
    [[nodiscard]] QString translateKey(const QString &key) const;
    // The key's text with its "%s" placeholders replaced one by one, in order, by the arguments.
    // Each argument replaces the first "%s" of the text as it stands after the previous
    // replacements, so an argument that itself holds "%s" feeds the next replacement; arguments
    // without a placeholder left change nothing, placeholders without an argument stay.
    [[nodiscard]] QString formatPlaceholders(const QString &key,
                                             const QStringList &arguments) const;

    // The direction the current language is read in; left to right while its texts come from
    // English (no locale yet, no table of its language, or a table that could not be loaded).
    [[nodiscard]] Qt::LayoutDirection layoutDirection() const;

Q_SIGNALS:
    void localeChanged();

private:
    AppTranslations m_translations;
    std::optional<AppLocale> m_currentLocale;
};

// The process's lookup over appTranslations().
[[nodiscard]] Translator &appTranslator();

// On appTranslator(). The plain lookup is reached through the frame's translateKey, which this
// module serves by registering appTranslator() in the frame's hooks at start-up.
[[nodiscard]] QString formatPlaceholders(const QString &key, const QStringList &arguments);

} // namespace app
