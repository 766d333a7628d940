#include "app/pages/account/install.h"

#include "app/account/accounthooks.h"
#include "app/account/websignin.h"
#include "app/connection/connectionhooks.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/pages/account/accountviews.h"
#include "app/pages/account/mfacodedialog.h"
#include "app/pages/account/minecontroller.h"
#include "app/pages/account/signincontroller.h"

#include <QQmlEngine>

namespace app::accountpages {

namespace {

QUrl pageView(const char *file) {
    return QUrl(QStringLiteral("qrc:/qt/qml/App/Pages/Account/qml/") + QLatin1String(file));
}

template <typename T> QVariantMap controllerProperties() {
    T *controller = ControllerRegistry::instance().find<T>();
    QQmlEngine::setObjectOwnership(controller, QQmlEngine::CppOwnership);
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"), QVariant::fromValue<QObject *>(controller));
    return properties;
}

void signInBinding() {
    ControllerRegistry::instance().registerLazily<SignInController>([] {
        return std::make_unique<SignInController>(readBoolPreference(preferencekey::remember_key));
    });
}

void signConfirmBinding() {
    ControllerRegistry::instance().registerLazily<SignConfirmController>(
        [] { return std::make_unique<SignConfirmController>(); });
}

QVariantMap mineProperties() {
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"),
                      QVariant::fromValue<QObject *>(mineController()));
    return properties;
}

} // namespace

void install() {
    Navigator &navigator = Navigator::instance();
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::signIn), signInBinding,
                                  controllerProperties<SignInController>,
                                  pageView("SignInPage.qml")});
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::signConfirm), signConfirmBinding,
                                  controllerProperties<SignConfirmController>,
                                  pageView("SignConfirmPage.qml")});
    // The shell keeps the mine page as its settings tab; the route shows the same controller.
    MainController::setTabPage(1, pageView("MinePage.qml"));
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::mine), registerMineController,
                                  mineProperties, pageView("MinePage.qml")});

    auto &hooks = account::accountHooks();
    hooks.showWelcomeAgreement = &showWelcomeAgreement;
    hooks.showUnavailableRegionDialog = &showUnavailableRegionDialog;
    hooks.showMfaCodeDialog = &showMfaCodeDialog;
    // The home page's connect button, its mode card and the other signed-out entries.
    connection::connectionHooks().startWebSignIn = [] { account::startWebSignIn(); };
}

} // namespace app::accountpages
