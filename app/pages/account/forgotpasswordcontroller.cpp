/*
 * Runs the password reset as a small state machine keyed by strings. The current step selects the
 * icon, the text, the validation rule and the main button's action; submitting the e-mail leads to
 * the code, the code to the new password, and the reply to the reset request to one of two result
 * steps. The field setters run validateResetStep, whose verdict in m_formValid turns the button on
 * or off. A result starts a timer with a one-second period that counts down and leaves the page.
 * The requests run as detached coroutines, and the reset reports back only while the controller
 * lives.
 */
#include "app/pages/account/forgotpasswordcontroller.h"

#include "app/api/backendapi.h"
#include "app/connection/connectiontimers.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/formvalidators.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"

#include <chrono>

namespace app::accountpages {

namespace {

// These strings are the values of the step property and the keys of both m_stepTexts and
// m_stepActions, so a new step needs an entry in each map.
const QString inputEmail = QStringLiteral("input_email");
const QString inputCode = QStringLiteral("input_code");
const QString inputPassword = QStringLiteral("input_password");
const QString changeSuccess = QStringLiteral("change_success");
const QString changeError = QStringLiteral("change_error");

// The reset code goes out in the background of the code step: only its toast tells the outcome.
QCoro::Task<> sendResetCodeDetached(QString email) {
    // The coroutine holds its own copy of the e-mail and no controller, so it does not depend on
    // the page staying open.
    EmailRequest request;
    request.email = std::move(email);
    const ApiResult result = co_await sendPasswordResetCode(std::move(request));
    DialogHelper::showToast(result.isSuccess() ? translateKey(QStringLiteral("sendCodeSuccess"))
                                               : result.message);
}

QCoro::Task<> resetPasswordDetached(ControllerGuard<ForgotPasswordController> controller,
                                    QString email, QString password, QString code) {
    DialogHelper::showLoadingOverlay();
    // All three are strings, so a mixed-up order would still compile: this coroutine takes the
    // password before the code, app::resetPassword the code before the password.
    const ApiResult result =
        co_await app::resetPassword(std::move(email), std::move(code), std::move(password));
    // Comes before the controller check, or the overlay would stay up when the page has closed
    // during the request.
    DialogHelper::dismissLoadingOverlay();
    if (!controller)
        co_return;
    if (result.isSuccess())
        controller->onResetSucceeded();
    else
        controller->onResetFailed(result.message);
}

} // namespace

ForgotPasswordController::ForgotPasswordController(QObject *parent)
    : BasePageController(parent), m_step(inputEmail),
      m_buttonText(translateKey(QStringLiteral("sendEmail"))) {
    // The text of changeError is empty only until onResetFailed puts the failure's message there.
    m_stepTexts = {{inputEmail, translateKey(QStringLiteral("enterEmail"))},
                   {inputCode, translateKey(QStringLiteral("checkCode"))},
                   {inputPassword, translateKey(QStringLiteral("resetPassword"))},
                   {changeSuccess, translateKey(QStringLiteral("forgotPasswordSuccess"))},
                   {changeError, QString()}};
}

// Defaulted here because the header only forward-declares TimerHandle, and unique_ptr needs the
// complete type to delete it.
ForgotPasswordController::~ForgotPasswordController() = default;

void ForgotPasswordController::onInit() {
    setName(QStringLiteral("forgot password"));
    // The lambdas capture a bare this; the map is a member, so they go when the controller goes.
    m_stepActions = {{inputEmail, [this] { submitEmailStep(); }},
                     {inputCode, [this] { submitCodeStep(); }},
                     {inputPassword, [this] { submitPasswordStep(); }},
                     {changeSuccess, [] { goBack(); }},
                     {changeError, [] { goBack(); }}};
    BasePageController::onInit();
}

void ForgotPasswordController::onClose() {
    m_returnTimer.reset();
    BasePageController::onClose();
}

QString ForgotPasswordController::stepIcon() const {
    if (m_step == changeSuccess)
        return QStringLiteral("assets/svg/forget_password_icon_change_success.svg");
    if (m_step == changeError)
        return QStringLiteral("assets/svg/forget_password_icon_change_error.svg");
    return QStringLiteral("assets/svg/forget_password_icon_input.svg");
}

QString ForgotPasswordController::stepText() const {
    const auto text = m_stepTexts.find(m_step);
    return text != m_stepTexts.end() ? text->second : QString();
}

void ForgotPasswordController::setStep(const QString &step) {
    m_step = step;
    Q_EMIT stepChanged();
}

void ForgotPasswordController::setButtonText(const QString &text) {
    m_buttonText = text;
    Q_EMIT buttonTextChanged();
}

void ForgotPasswordController::setEmail(const QString &email) {
    // An unchanged text stops here, so a field that writes its value back on formChanged starts no
    // loop.
    if (email == m_email)
        return;
    m_email = email;
    validateResetStep();
}

void ForgotPasswordController::setCode(const QString &code) {
    if (code == m_code)
        return;
    m_code = code;
    validateResetStep();
}

void ForgotPasswordController::setNewPassword(const QString &password) {
    if (password == m_newPassword)
        return;
    m_newPassword = password;
    validateResetStep();
}

void ForgotPasswordController::setConfirmation(const QString &password) {
    if (password == m_confirmation)
        return;
    m_confirmation = password;
    validateResetStep();
}

void ForgotPasswordController::toggleNewPasswordObscured() {
    m_newPasswordObscured = !m_newPasswordObscured;
    Q_EMIT obscuredChanged();
}

void ForgotPasswordController::toggleConfirmationObscured() {
    m_confirmationObscured = !m_confirmationObscured;
    Q_EMIT obscuredChanged();
}

// Judges only the fields of the current step. The two result steps have no fields, so they return
// without a signal and leave m_formValid as it was.
void ForgotPasswordController::validateResetStep() {
    if (m_step == inputEmail) {
        m_formValid = !m_email.isEmpty() && isValidEmail(m_email);
        // A malformed address says why the button stays off, as on the sign-up page; an empty
        // field needs no reason.
        m_errorText = m_email.isEmpty() || m_formValid
                          ? QString()
                          : translateKey(QStringLiteral("emailInvalid"));
    } else if (m_step == inputCode) {
        // A non-empty code is enough here; whether it is the right one shows only in the reply to
        // the reset request.
        m_formValid = !m_code.isEmpty();
    } else if (m_step == inputPassword) {
        // The first rule that fails gives the one reason shown. With a valid new password and an
        // empty confirmation that is confirmPasswordEmpty; once both fields match, error stays
        // empty and the button goes on.
        QString error;
        if (m_newPassword.isEmpty())
            error = translateKey(QStringLiteral("passwordEmpty"));
        else if (!isValidPassword(m_newPassword))
            error = translateKey(QStringLiteral("passwordInvalid"));
        else if (m_confirmation.isEmpty())
            error = translateKey(QStringLiteral("confirmPasswordEmpty"));
        else if (m_confirmation != m_newPassword)
            error = translateKey(QStringLiteral("passwordNotMatch"));
        m_errorText = error;
        m_formValid = error.isEmpty();
    } else {
        return;
    }
    Q_EMIT formChanged();
}

void ForgotPasswordController::pressMainButton() {
    // The result steps have no form to fill, so their button works whatever m_formValid was left
    // at.
    if (!m_formValid && m_step != changeSuccess && m_step != changeError)
        return;
    const auto action = m_stepActions.find(m_step);
    if (action != m_stepActions.end()) {
        // The action may close the page and with it this controller.
        const std::function<void()> run = action->second;
        run();
    }
}

void ForgotPasswordController::pressBottomLink() {
    if (m_step == inputEmail)
        goBack();
    else if (m_step == inputCode)
        submitEmailStep();
}

// Moves to the code step without waiting for the reply, and serves pressBottomLink as "send again"
// too. The flag is cleared because the verdict on the e-mail must not enable the button for the
// code.
void ForgotPasswordController::submitEmailStep() {
    startDetached(sendResetCodeDetached(m_email), QStringLiteral("sendResetCode"));
    setStep(inputCode);
    m_formValid = false;
    Q_EMIT formChanged();
    setButtonText(translateKey(QStringLiteral("confirm")));
}

// Sends nothing: the code stays in m_code until submitPasswordStep sends it along with the new
// password.
void ForgotPasswordController::submitCodeStep() {
    setStep(inputPassword);
    m_formValid = false;
    Q_EMIT formChanged();
}

void ForgotPasswordController::submitPasswordStep() {
    startDetached(resetPasswordDetached(ControllerGuard<ForgotPasswordController>(this), m_email,
                                        m_newPassword, m_code),
                  QStringLiteral("resetPassword"));
}

void ForgotPasswordController::onResetSucceeded() {
    setStep(changeSuccess);
    startReturnCountdown();
}

void ForgotPasswordController::onResetFailed(const QString &message) {
    // Stored before setStep, whose stepChanged makes the view read stepText again.
    m_stepTexts[changeError] = message;
    setStep(changeError);
    startReturnCountdown();
}

// A count of 3 gives the translated text followed by "(3s)".
QString ForgotPasswordController::returnButtonText() const {
    return translateKey(QStringLiteral("goBack")) + QLatin1Char('(') +
           QString::number(m_countdown) + QStringLiteral("s)");
}

void ForgotPasswordController::startReturnCountdown() {
    setButtonText(returnButtonText());
    const QPointer<ForgotPasswordController> self(this);
    m_returnTimer = connection::timerSource().start(std::chrono::seconds(1), true, [self] {
        if (self)
            self->onReturnTick();
    });
}

void ForgotPasswordController::onReturnTick() {
    setButtonText(returnButtonText());
    // Starting from 3, the first two ticks leave 2 and 1; the third finds 1, drops the timer and
    // leaves the page.
    if (m_countdown == 1) {
        m_returnTimer.reset();
        goBack();
        return;
    }
    --m_countdown;
    // The countdown property shares this signal with the button's text, so it is sent again after
    // the count has changed.
    Q_EMIT buttonTextChanged();
}

} // namespace app::accountpages
