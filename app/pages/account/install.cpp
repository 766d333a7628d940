/*
 * Connects the account pages to the frame. install ties each route to its QML file and its
 * controller, with a binding function where the controller needs arguments or a registration of
 * its own. It then fills the hook tables, through which other code can open these dialogs and
 * start the web sign-in. The bindings here put their controllers, or the factories for them, into
 * the shared ControllerRegistry by type.
 */
#include "app/pages/account/install.h"

#include "app/account/accounthooks.h"
#include "app/account/websignin.h"
#include "app/connection/connectionhooks.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/maincontroller.h"
#include "app/frame/pageroutes.h"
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

namespace app::accountpages {

namespace {

void signInBinding() {
    ControllerRegistry::instance().registerLazily<SignInController>([] {
        // Read inside the factory, so the preference is taken when the controller is made and not
        // when the binding runs.
        return std::make_unique<SignInController>(readBoolPreference(preferencekey::remember_key));
    });
}

// The e-mail is taken once, when the page opens.
void accountBinding() {
    const auto &account = UserStore::instance().currentAccount().value();
    // No account and an account without an e-mail both give an empty string. The factory captures
    // copies of the two values, not the reference to the account.
    const QString email = account ? account->email().value_or(QString()) : QString();
    const bool password = hasPassword();
    ControllerRegistry::instance().registerLazily<AccountController>(
        [email, password] { return std::make_unique<AccountController>(email, password); });
}

// The devices page builds its own controller, so every visit starts with an empty list.
QVariantMap devicesPage() {
    // Has to come first: controllerProperties is given only the type, so the new instance must
    // already be registered.
    ControllerRegistry::instance().registerInstance(std::make_unique<DevicesController>());
    return controllerProperties<DevicesController>();
}

} // namespace

void install() {
    const PageRoutes pages(u"App.Pages.Account");
    pages.addPage<SignInController>(routes::signIn, signInBinding, "SignInPage.qml");
    pages.addPage<SignConfirmController>(routes::signConfirm, "SignConfirmPage.qml");
    pages.addPage<AccountController>(routes::account, accountBinding, "AccountPage.qml");
    pages.addPage<ChangePasswordController>(routes::changePassword, "ChangePasswordPage.qml");
    pages.addPage<SetPasswordController>(routes::setPassword, "SetPasswordPage.qml");
    pages.addPage<DeleteAccountController>(routes::deleteAccount, "DeleteAccountPage.qml");
    // The shell keeps the mine page as its settings tab; the route shows the same controller.
    MainController::setTabPage(1, pages.view("MinePage.qml"));
    pages.addPage<MineController>(routes::mine, registerMineController, "MinePage.qml");
    // Takes addRoute instead of addPage because devicesPage registers the controller itself and
    // returns the view's properties.
    pages.addRoute(routes::devices, {}, devicesPage, "DevicesPage.qml");
    pages.addPage<DeviceListController>(routes::deviceList, "DeviceListPage.qml");
    pages.addPage<SignUpController>(routes::signUp, "SignUpPage.qml");
    pages.addPage<ForgotPasswordController>(routes::forgetPassword, "ForgotPasswordPage.qml");

    // Held by reference, so that the assignments reach the shared table and not a copy.
    auto &hooks = account::accountHooks();
    hooks.showWelcomeAgreement = &showWelcomeAgreement;
    hooks.showUnavailableRegionDialog = &showUnavailableRegionDialog;
    hooks.showMfaCodeDialog = &showMfaCodeDialog;
    // The home page's connect button, its mode card and the other signed-out entries.
    connection::connectionHooks().startWebSignIn = [] { account::startWebSignIn(); };
}

} // namespace app::accountpages
