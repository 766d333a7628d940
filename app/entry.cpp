// The application library's entry: the layers above the frame register their services in the
// frame's hooks, then the application starts.
#include "app/account/install.h"
#include "app/connection/install.h"
#include "app/core/nativechannels.h"
#include "app/coreconfig/install.h"
#include "app/diagnostics/diagnosticshooks.h"
#include "app/frame/appidentity.h"
#include "app/frame/appmain.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/textlookup.h"
#include "app/localization/localechoice.h"
#include "app/localization/translator.h"
#include "app/locations/locationhooks.h"
#include "app/signedin/install.h"

#include "engine/entrypoint.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)

namespace {

void registerHooks() {
    app::FrameHooks &hooks = app::frameHooks();
    hooks.translate = [](const QString &key) { return app::appTranslator().translateKey(key); };
    hooks.resolveAppLocale = [] {
        const app::AppLocale locale = app::resolveAppLocale();
        app::appTranslator().setCurrentLocale(locale);
        return locale.name();
    };
    QObject::connect(&app::appTranslator(), &app::Translator::localeChanged,
                     &app::TextLookup::instance(), &app::TextLookup::notifyTranslationsChanged);
    hooks.registerNativeChannels = [] { app::registerNativeChannels(); };
    hooks.windowsInit = [] { return app::corePlatform().windowsInit(); };

    const auto toast = [](const QString &text) { app::DialogHelper::showToast(text); };
    app::locations::locationHooks().showToast = toast;
    app::diagnostics::diagnosticsHooks().showToast = toast;
    app::diagnostics::diagnosticsHooks().deviceName = &app::cachedDeviceNameText;
    app::diagnostics::diagnosticsHooks().deviceOsLabel = &app::deviceOsLabelText;
    app::diagnostics::diagnosticsHooks().systemVersion = &app::readOsVersion;
    app::locations::locationHooks().deviceName = &app::cachedDeviceNameText;

    app::coreconfig::install();
    app::connection::install();
    app::account::install();
    app::signedin::install();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void
plimoEntryPoint_main(engine::Engine *engine, const QStringList *arguments) {
    registerHooks();
    app::startMain(engine, arguments ? *arguments : QStringList());
}
