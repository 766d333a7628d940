/*
 * Runs the account pages: signing out, changing or setting the password, and deleting the account.
 * A page action starts a detached coroutine, which sends the backend request, shows the backend's
 * message on failure and changes the session or the route only after success. Ending the session
 * means writing signOut to the shared SessionState; the account itself is read from the shared
 * UserStore. The two password pages share one form and one check, and a submit goes no further
 * while that form is invalid. Controllers can be destroyed while a request is pending, so the
 * coroutines hold them weakly or stop using them after the first wait.
 */
#include "app/pages/account/accountcontrollers.h"

#include "app/account/session.h"
#include "app/api/backendapi.h"
#include "app/connection/connectionhooks.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/formvalidators.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"
#include "app/frame/sessionstate.h"
#include "app/frame/textlookup.h"
#include "app/frame/userstore.h"

#include <memory>

namespace app::accountpages {

namespace {

QString translated(const char *key) {
    return translateKey(QString::fromLatin1(key));
}

void toast(const QString &text) {
    DialogHelper::showToast(text);
}

void popToMain() {
    Navigator::instance().popUntilRoute(isMainRoute);
}

// A boolean field of the current account; none without an account or a boolean there.
std::optional<bool> accountFlag(const char *key) {
    const auto &account = UserStore::instance().currentAccount().value();
    if (!account)
        return std::nullopt;
    // A missing field and a field of another JSON type, null included, both end as nullopt, so
    // callers can tell "unknown" from a real false.
    const auto found = account->json().find(key);
    if (found == account->json().end() || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

// A request behind the loading overlay. Only the overlay is closed afterwards: a dialog opened
// meanwhile stays.
QCoro::Task<ApiResult> behindOverlay(QCoro::Task<ApiResult> request) {
    DialogHelper::showLoadingOverlay();
    ApiResult result;
    // The overlay has to come down on both ways out. An exception closes it here and then travels
    // on to the caller, which sees the same error as without the overlay.
    try {
        result = co_await std::move(request);
    } catch (...) {
        DialogHelper::dismissLoadingOverlay();
        throw;
    }
    DialogHelper::dismissLoadingOverlay();
    co_return result;
}

QCoro::Task<> signInAgainAfterCleanup() {
    // Waits for the clean-up that the signOut state sets off, so that state must already be set
    // when this coroutine is started.
    co_await account::signOutCleanupFinished();
    connection::startWebSignIn();
}

QCoro::Task<> signOutDetached() {
    // The result can be dropped: on failure logout has already shown the message and markSignedOut
    // has not run, so the user stays signed in.
    co_await logout(&markSignedOut);
}

QCoro::Task<> openSetPasswordAndReread(QPointer<AccountState> state) {
    co_await Navigator::instance().openRoute(QString::fromLatin1(routes::setPassword));
    // The account page may have been destroyed while the other route was open; the weak pointer
    // turns null then and the reread is skipped.
    if (state)
        state->setHasPassword(hasPassword());
}

QCoro::Task<> submitChangeDetached(QPointer<ChangePasswordController> controller) {
    if (controller)
        co_await controller->submitChangePassword();
}

QCoro::Task<> submitSetDetached(QPointer<SetPasswordController> controller) {
    if (controller)
        co_await controller->submitSetPassword();
}

QCoro::Task<> confirmDeleteDetached(QPointer<DeleteAccountController> controller) {
    if (controller)
        co_await controller->confirmDeleteAccount();
}

} // namespace

bool hasPassword() {
    // Compares whole optionals, so only a stored true gives false here: pwdIsNull true means no
    // password, while false and nullopt both differ from optional(true) and count as having one.
    return accountFlag("pwdIsNull") != std::optional<bool>(true);
}

void markSignedOut() {
    SessionState &session = SessionState::instance();
    session.signState() = SignState::signOut();
    session.webSignInPending() = false;
}

QCoro::Task<bool> logout(std::function<void()> onSuccess) {
    // Taken as a copy before the first wait, so email and uuid come from the same account even if
    // the current one changes while the device data is read. Without an account both are sent
    // empty and the request still goes out.
    const std::optional<AccountInfo> account = currentAccountInfo();
    SignOutRequest request;
    request.email = account ? account->email.value_or(QString()) : QString();
    request.deviceCode = co_await getDeviceCode();
    request.deviceName = co_await cachedDeviceName();
    request.phoneNum = QString();
    request.userUuid = account ? account->uuid.value_or(QString()) : QString();
    // The overlay covers only the backend request; the device code and name are read before it
    // appears.
    const ApiResult result = co_await behindOverlay(signOutAccount(std::move(request)));
    if (!result.isSuccess()) {
        toast(result.message);
        co_return false;
    }
    // An empty std::function would throw when called, so callers may pass none.
    if (onSuccess)
        onSuccess();
    co_return true;
}

void onPasswordChanged() {
    toast(translated("modifySuccess"));
    // The state change must come before the detached task below, because that task waits for the
    // clean-up this change starts.
    SessionState::instance().signState() = SignState::signOut();
    popToMain();
    startDetached(signInAgainAfterCleanup(), QStringLiteral("startWebSignIn"));
}

void onAccountDeleted() {
    SessionState::instance().signState() = SignState::signOut();
    toast(translated("deleteAccountSuccess"));
    popToMain();
}

void openDeletePolicy() {
    // The namespace is needed: unqualified, the name would find this very function and recurse
    // without end.
    app::openDeletePolicy();
}

QCoro::Task<bool> postInitPassword(QString password) {
    // Shows no overlay itself; the caller puts one around it.
    const ApiResult result = co_await setFirstPassword(std::move(password));
    if (!result.isSuccess()) {
        toast(result.message);
        co_return false;
    }
    co_return true;
}

QString passwordFormError(const std::optional<QString> &oldPassword, const QString &newPassword,
                          const QString &confirmation) {
    // The order of the checks decides which single error is shown. nullopt skips this check, while
    // an empty string fails it: old "" with new "" gives "oldPasswordEmpty", but old nullopt with
    // new "" gives "newPasswordEmpty". The old password is checked only for being empty, not
    // against the rules for new ones.
    if (oldPassword && oldPassword->isEmpty())
        return QStringLiteral("oldPasswordEmpty");
    if (newPassword.isEmpty())
        return QStringLiteral("newPasswordEmpty");
    if (!isValidPassword(newPassword))
        return QStringLiteral("passwordInvalid");
    if (confirmation.isEmpty())
        return QStringLiteral("confirmPasswordEmpty");
    if (confirmation != newPassword)
        return QStringLiteral("passwordNotMatch");
    return {};
}

// ---- The account page ----

AccountState::AccountState(QString email, std::optional<bool> hasPassword, QObject *parent)
    : QObject(parent), m_email(std::move(email)), m_hasPassword(hasPassword) {}

QVariant AccountState::hasPasswordValue() const {
    // An unknown flag becomes an invalid QVariant, which keeps it apart from false for the page.
    return m_hasPassword ? QVariant(*m_hasPassword) : QVariant();
}

void AccountState::setHasPassword(std::optional<bool> value) {
    // nullopt and false compare as different, so going from unknown to false still notifies the
    // page.
    if (value == m_hasPassword)
        return;
    m_hasPassword = value;
    Q_EMIT hasPasswordChanged();
}

AccountController::AccountController(QString email, std::optional<bool> hasPassword,
                                     QObject *parent)
    : BasePageController(parent), m_state(new AccountState(std::move(email), hasPassword, this)) {
    // Signals for any change of the account, whether or not the two properties differ. The
    // password flag in m_state is not updated here; it is read again after the set-password page
    // closes.
    UserStore::instance().currentAccount().listen(
        this, [this](const auto &) { Q_EMIT accountChanged(); });
}

bool AccountController::business() const {
    return accountFlag("isToB").value_or(false);
}

QString AccountController::companyName() const {
    const auto &account = UserStore::instance().currentAccount().value();
    return account ? account->text("companyName").value_or(QString()) : QString();
}

void AccountController::onInit() {
    setName(QStringLiteral("account page"));
    BasePageController::onInit();
}

void AccountController::openDevices() {
    Navigator::instance().open(QString::fromLatin1(routes::devices));
}

void AccountController::openChangePassword() {
    Navigator::instance().open(QString::fromLatin1(routes::changePassword));
}

void AccountController::openSetPassword() {
    // Hands over the state object rather than the controller, since the flag is the only thing
    // written afterwards.
    startDetached(openSetPasswordAndReread(QPointer<AccountState>(m_state)),
                  QStringLiteral("openSetPassword"));
}

void AccountController::openDeleteAccount() {
    Navigator::instance().open(QString::fromLatin1(routes::deleteAccount));
}

void AccountController::signOut() {
    startDetached(signOutDetached(), QStringLiteral("logout"));
}

// ---- The password pages ----

PasswordForm::PasswordForm(bool asksOldPassword, QObject *parent)
    : QObject(parent), m_asksOld(asksOldPassword) {}

void PasswordForm::setOldPassword(const QString &text) {
    m_old = text;
    validate();
}

void PasswordForm::setNewPassword(const QString &text) {
    m_new = text;
    validate();
}

void PasswordForm::setConfirmation(const QString &text) {
    m_confirmation = text;
    validate();
}

void PasswordForm::validate() {
    // Runs after each edit, not at construction, so a new form is invalid but shows no error yet.
    // On the change page, typing the new password first reports the empty old password.
    const QString error = passwordFormError(
        m_asksOld ? std::optional<QString>(m_old) : std::nullopt, m_new, m_confirmation);
    m_errorText = error.isEmpty() ? QString() : translateKey(error);
    m_formValid = error.isEmpty();
    Q_EMIT changed();
}

ChangePasswordController::ChangePasswordController(QObject *parent)
    : BasePageController(parent), m_form(new PasswordForm(true, this)) {}

void ChangePasswordController::onInit() {
    setName(QStringLiteral("change password"));
    BasePageController::onInit();
}

void ChangePasswordController::submit() {
    startDetached(submitChangeDetached(QPointer<ChangePasswordController>(this)),
                  QStringLiteral("changePassword"));
}

QCoro::Task<bool> ChangePasswordController::submitChangePassword() {
    // Also guards direct calls, and fails without a toast because the form already holds the error
    // text. The fields are read before the wait and no member is used after it, so the page may
    // close meanwhile.
    if (!m_form->formValid())
        co_return false;
    // The request encrypts both.
    const ApiResult result =
        co_await behindOverlay(changePassword(m_form->oldPassword(), m_form->newPassword()));
    if (!result.isSuccess()) {
        toast(result.message);
        co_return false;
    }
    onPasswordChanged();
    co_return true;
}

SetPasswordController::SetPasswordController(QObject *parent)
    : PageController(parent), m_form(new PasswordForm(false, this)) {}

void SetPasswordController::submit() {
    startDetached(submitSetDetached(QPointer<SetPasswordController>(this)),
                  QStringLiteral("setPassword"));
}

QCoro::Task<bool> SetPasswordController::submitSetPassword() {
    if (!m_form->formValid())
        co_return false;
    // Taken before the first wait; afterwards members may be reached only through this pointer,
    // which is why the password is copied out as well.
    const QPointer<SetPasswordController> self(this);
    const QString password = m_form->newPassword();
    DialogHelper::showLoadingOverlay();
    const bool done = co_await postInitPassword(password);
    DialogHelper::dismissLoadingOverlay();
    // No toast is needed here, as postInitPassword has shown the backend's message.
    if (!done)
        co_return false;
    toast(translated("setSuccess"));
    // Must finish before going back: closing this page makes the account page read pwdIsNull
    // again, and without the reload it would still see the old value.
    co_await account::refreshUserInfo();
    // The user may have left the page while the account was read again; going back then would
    // leave the page under it.
    if (self && !self->isClosed() &&
        Navigator::instance().currentRouteName() == QLatin1String(routes::setPassword))
        goBack();
    co_return true;
}

// ---- The deletion page ----

DeleteAccountController::DeleteAccountController(QObject *parent) : BasePageController(parent) {}

void DeleteAccountController::onInit() {
    setName(QStringLiteral("delete account"));
    BasePageController::onInit();
}

void DeleteAccountController::setAgreed(const QVariant &value) {
    // An undefined or null value from QML counts as false instead of reaching the conversion.
    const bool agreed = value.isValid() && !value.isNull() && value.toBool();
    if (agreed == m_agreed)
        return;
    m_agreed = agreed;
    Q_EMIT agreedChanged();
}

void DeleteAccountController::openDeletePolicy() {
    // Qualified to reach the free function; the bare name would call this method again.
    accountpages::openDeletePolicy();
}

void DeleteAccountController::confirm() {
    startDetached(confirmDeleteDetached(QPointer<DeleteAccountController>(this)),
                  QStringLiteral("confirmDeleteAccount"));
}

QCoro::Task<> DeleteAccountController::confirmDeleteAccount() {
    // Read once, before the first wait. Unticking the box while the confirmation is open no longer
    // stops the deletion.
    if (!m_agreed) {
        toast(translated("deleteAccountAgreeCheck"));
        co_return;
    }
    const bool confirmed = co_await askDeleteAccountConfirmation();
    // Declining ends quietly, with nothing sent and the page left open.
    if (!confirmed)
        co_return;
    const ApiResult result = co_await behindOverlay(destroyAccountData());
    if (!result.isSuccess()) {
        toast(result.message);
        co_return;
    }
    onAccountDeleted();
}

QCoro::Task<bool> askDeleteAccountConfirmation() {
    DialogService &dialogs = DialogService::instance();
    // Both values are shared with the button callbacks. The id in particular is known only after
    // showDialog returns, yet the callbacks must be built before that, so they read it through the
    // pointer when pressed.
    auto answer = std::make_shared<bool>(false);
    auto id = std::make_shared<int>(0);
    DialogOptions options;
    options.kind = QStringLiteral("confirm");
    options.tag = QStringLiteral("deleteAccountConfirm");
    options.properties.insert(QStringLiteral("title"), AppContext::instance().config().displayName);
    options.properties.insert(QStringLiteral("content"), translated("deleteAccountConfirm"));
    // The first button only closes the dialog and leaves the answer false, the same result as a
    // back action.
    options.buttons = {[id] { DialogService::instance().closeDialog(*id); },
                       [id, answer] {
                           *answer = true;
                           // The answer is set before closing, because closing is what ends the
                           // wait below and the answer is read right after it.
                           DialogService::instance().closeDialog(*id);
                       }};
    *id = dialogs.showDialog(std::move(options));
    co_await dialogs.waitUntilClosed(*id);
    co_return *answer;
}

} // namespace app::accountpages
