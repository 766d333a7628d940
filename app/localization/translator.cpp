/*
 * Looks a key up along a chain of tables and answers the first text found, or the key itself at
 * the end. The current locale, unset until setCurrentLocale is called, steers both the lookups and
 * the reading direction, and placeholder formatting builds on the plain lookup. The free functions
 * at the end work on one translator shared by the whole process.
 */
#include "app/localization/translator.h"

#include <QLocale>

#include <utility>

namespace app {

namespace {

// Takes a null table as one without the key, so a locale that has no table simply moves the lookup
// on to the next step.
const QString *findIn(const TranslationTable *table, const QString &key) {
    return table ? table->find(key) : nullptr;
}

struct LocaleCodes {
    QString language;
    // Language and country, as the tables of whole locales are registered.
    QString fullCode;
};

LocaleCodes localeCodes(const AppLocale &locale) {
    QString language = canonicalLanguageCode(locale.languageCode());
    QString fullCode = language + u'_' + canonicalCountryCode(locale.countryCode());
    return {std::move(language), std::move(fullCode)};
}

} // namespace

Translator::Translator(AppTranslations translations, QObject *parent)
    : QObject(parent), m_translations(std::move(translations)) {}

AppLocale Translator::fallbackLocale() {
    return AppLocale(QStringLiteral("en"), QStringLiteral("US"));
}

void Translator::setCurrentLocale(const AppLocale &locale) {
    // An unset optional equals no locale, so the first call stores and emits even when it is given
    // the fallback locale.
    if (m_currentLocale == locale)
        return;
    // Stored before the signal, because directly connected slots translate again at once and must
    // see the new locale.
    m_currentLocale = locale;
    Q_EMIT localeChanged();
}

QString Translator::translateKey(const QString &key) const {
    if (!m_currentLocale)
        return key;

    const LocaleCodes current = localeCodes(*m_currentLocale);
    // Only a null pointer moves the search on: a key whose text is empty is found, and the empty
    // text is the answer.
    if (const QString *text = findIn(m_translations.table(current.fullCode), key))
        return *text;
    if (const QString *text = findIn(m_translations.languageTable(current.language), key))
        return *text;

    // The fallback locale gives the table of its full code or, when that code is not registered,
    // the table of its language; never both.
    const LocaleCodes fallback = localeCodes(fallbackLocale());
    const TranslationTable *fallbackTable = m_translations.table(fallback.fullCode);
    if (!fallbackTable)
        fallbackTable = m_translations.languageTable(fallback.language);
    if (const QString *text = findIn(fallbackTable, key))
        return *text;
    return key;
}

QString Translator::formatPlaceholders(const QString &key, const QStringList &arguments) const {
    QString text = translateKey(key);
    for (const QString &argument : arguments) {
        // Searched from the start each time: "%s of %s" with 3 and 10 becomes "3 of %s", then "3
        // of 10".
        const qsizetype at = text.indexOf(u"%s");
        if (at < 0)
            break;
        text.replace(at, 2, argument);
    }
    return text;
}

Qt::LayoutDirection Translator::layoutDirection() const {
    if (!m_currentLocale)
        return Qt::LeftToRight;
    const LocaleCodes current = localeCodes(*m_currentLocale);
    const TranslationTable *own = m_translations.table(current.fullCode);
    // A registered but empty table counts as none here, since the texts on screen then come from
    // the fallback and the layout has to match them.
    if (!own || own->isEmpty())
        own = m_translations.languageTable(current.language);
    if (!own || own->isEmpty())
        return Qt::LeftToRight;
    return QLocale(current.language).textDirection();
}

Translator &appTranslator() {
    static Translator translator(appTranslations());
    return translator;
}

QString formatPlaceholders(const QString &key, const QStringList &arguments) {
    return appTranslator().formatPlaceholders(key, arguments);
}

} // namespace app
