/*
 * Chooses the application's locale: a stored choice comes first, and without one the system locale
 * is used after the Chinese rule. Each source can be replaced by a function, which then stands in
 * for the preference store or the platform.
 */
#include "app/localization/localechoice.h"

#include "app/frame/preferencestore.h"
#include "app/localization/languages.h"

#include <QLocale>
#include <QStringList>

namespace app {

AppLocale platformSystemLocale() {
    const QLocale system = QLocale::system();
    if (system.language() == QLocale::C)
        return languageLocale(Languages::english);
    // The first UI language keeps the platform's own spelling ("zh-TW" or "zh-Hant-TW"), where
    // QLocale itself would always add the likely script.
    const QStringList uiLanguages = system.uiLanguages();
    return AppLocale::fromName(uiLanguages.isEmpty() ? system.name() : uiLanguages.first());
}

AppLocale systemAppLocale(const std::function<AppLocale()> &systemLocale) {
    const AppLocale system = systemLocale ? systemLocale() : platformSystemLocale();
    // Compares the canonical code, but a locale that is not Chinese is returned with its code as
    // reported, so "iw" stays "iw".
    if (canonicalLanguageCode(system.languageCode()) != u"zh")
        return system;
    if (system.scriptCode() == u"Hans")
        return languageLocale(Languages::simplifiedChinese);
    if (system.name() != u"zh_CN" && system.scriptCode() == u"Hant")
        return languageLocale(Languages::traditionalChinese);
    // Reached without a known script too, so a plain "zh_TW" becomes zh_CN.
    return languageLocale(Languages::simplifiedChinese);
}

AppLocale resolveAppLocale(const LocaleSources &sources) {
    const QString stored = sources.storedLanguage
                               ? sources.storedLanguage()
                               : readStringSetting(QString::fromLatin1(preferencekey::language));
    if (stored.isEmpty())
        return systemAppLocale(sources.systemLocale);
    // A stored "fr_FR" gives French, but "fr" alone matches no language and gives en_US.
    return languageLocale(languageFromSetting(stored).value_or(Languages::english));
}

} // namespace app
