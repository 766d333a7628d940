#include "app/pages/account/install.h"

#include "app/account/accounthooks.h"
#include "app/account/websignin.h"
#include "app/connection/connectionhooks.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/routenames.h"
#include "app/frame/userstore.h"
#include "app/pages/account/accountcontrollers.h"
#include "app/pages/account/accountviews.h"
#include "app/pages/account/devicescontroller.h"
#include "app/pages/account/forgotpasswordcontroller.h"
#include "app/pages/account/mfacodedialog.h"
#include "app/pages/account/minecontroller.h"
#include "app/pages/account/signincontroller.h"
#include "app/pages/account/signupcontroller.h"

#include <QQmlEngine>

#include <tuple>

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

// The e-mail is taken once, when the page opens.
void accountBinding() {
    const auto &account = UserStore::instance().currentAccount().value();
    const QString email = account ? account->email().value_or(QString()) : QString();
    const bool password = hasPassword();
    ControllerRegistry::instance().registerLazily<AccountController>(
        [email, password] { return std::make_unique<AccountController>(email, password); });
}

template <typename T> void plainBinding() {
    ControllerRegistry::instance().registerLazily<T>([] { return std::make_unique<T>(); });
}

QVariantMap mineProperties() {
    QVariantMap properties;
    properties.insert(QStringLiteral("controller"),
                      QVariant::fromValue<QObject *>(mineController()));
    return properties;
}

// The devices page builds its own controller, so every visit starts with an empty list.
QVariantMap devicesPage() {
    ControllerRegistry::instance().registerInstance(std::make_unique<DevicesController>());
    return controllerProperties<DevicesController>();
}

void deviceListBinding() {
    ControllerRegistry::instance().registerLazily<DeviceListController>(
        [] { return std::make_unique<DeviceListController>(); });
}

void signUpBinding() {
    ControllerRegistry::instance().registerLazily<SignUpController>(
        [] { return std::make_unique<SignUpController>(); });
}

void forgotPasswordBinding() {
    ControllerRegistry::instance().registerLazily<ForgotPasswordController>(
        [] { return std::make_unique<ForgotPasswordController>(); });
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
    for (auto [name, binding, factory, page] :
         {std::tuple{routes::account, &accountBinding, &controllerProperties<AccountController>,
                     "AccountPage.qml"},
          std::tuple{routes::changePassword, &plainBinding<ChangePasswordController>,
                     &controllerProperties<ChangePasswordController>, "ChangePasswordPage.qml"},
          std::tuple{routes::setPassword, &plainBinding<SetPasswordController>,
                     &controllerProperties<SetPasswordController>, "SetPasswordPage.qml"},
          std::tuple{routes::deleteAccount, &plainBinding<DeleteAccountController>,
                     &controllerProperties<DeleteAccountController>, "DeleteAccountPage.qml"}})
        navigator.addRoute(RouteEntry{QString::fromLatin1(name), binding, factory, pageView(page)});
    // The shell keeps the mine page as its settings tab; the route shows the same controller.
    MainController::setTabPage(1, pageView("MinePage.qml"));
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::mine), registerMineController,
                                  mineProperties, pageView("MinePage.qml")});
    navigator.addRoute(RouteEntry{
        QString::fromLatin1(routes::devices), {}, devicesPage, pageView("DevicesPage.qml")});
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::deviceList), deviceListBinding,
                                  controllerProperties<DeviceListController>,
                                  pageView("DeviceListPage.qml")});
    navigator.addRoute(RouteEntry{QString::fromLatin1(routes::signUp), signUpBinding,
                                  controllerProperties<SignUpController>,
                                  pageView("SignUpPage.qml")});
    navigator.addRoute(RouteEntry{
        QString::fromLatin1(routes::forgetPassword), forgotPasswordBinding,
        controllerProperties<ForgotPasswordController>, pageView("ForgotPasswordPage.qml")});

    auto &hooks = account::accountHooks();
    hooks.showWelcomeAgreement = &showWelcomeAgreement;
    hooks.showUnavailableRegionDialog = &showUnavailableRegionDialog;
    hooks.showMfaCodeDialog = &showMfaCodeDialog;
    // The home page's connect button, its mode card and the other signed-out entries.
    connection::connectionHooks().startWebSignIn = [] { account::startWebSignIn(); };
}

} // namespace app::accountpages
