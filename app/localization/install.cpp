#include "app/localization/install.h"

#include "app/frame/framehooks.h"
#include "app/frame/textlookup.h"
#include "app/localization/localechoice.h"
#include "app/localization/relativetime.h"
#include "app/localization/translator.h"

#include <QGuiApplication>

namespace app::localization {

void install() {
    FrameHooks &hooks = frameHooks();
    hooks.translate = [](const QString &key) { return appTranslator().translateKey(key); };
    hooks.resolveAppLocale = [] {
        const AppLocale locale = resolveAppLocale();
        appTranslator().setCurrentLocale(locale);
        return locale.name();
    };
    // Before the start-up locale is installed, the one it will be.
    hooks.currentLocaleCodes = [] {
        const std::optional<AppLocale> &current = appTranslator().currentLocale();
        const AppLocale locale = current ? *current : resolveAppLocale();
        return AppLocaleCodes{canonicalLanguageCode(locale.languageCode()),
                              canonicalCountryCode(locale.countryCode())};
    };
    hooks.rootViewStart = &registerRelativeTimeMessages;
    // The window mirrors for a language read right to left: the views follow the application's
    // layout direction.
    QObject::connect(&appTranslator(), &Translator::localeChanged, &appTranslator(), [] {
        QGuiApplication::setLayoutDirection(appTranslator().layoutDirection());
    });
    QObject::connect(&appTranslator(), &Translator::localeChanged, &TextLookup::instance(),
                     &TextLookup::notifyTranslationsChanged);
}

} // namespace app::localization
