/*
 * Runs the sign-up form: validation, the e-mailed code with its resend countdown, and the
 * registration request. The setters feed validateSignUpForm, which decides both whether a code may
 * be sent and whether the form is complete. The two requests run as detached coroutines that show
 * the overlay, toast a refusal themselves, and call back into the controller on success only if it
 * still exists. A sent code starts the countdown, and a finished registration moves on to the
 * sign-in page.
 */
#include "app/pages/account/signupcontroller.h"

#include "app/api/backendapi.h"
#include "app/connection/connectiontimers.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/formvalidators.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"

#include <chrono>

namespace app::accountpages {

namespace {

// The guard is tested only after the wait, since the page may close meanwhile. A refusal is still
// toasted then, because that needs no controller; the success toast and the countdown do.
QCoro::Task<> sendCodeDetached(ControllerGuard<SignUpController> controller, QString email) {
    EmailRequest request;
    request.email = std::move(email);
    DialogHelper::showLoadingOverlay();
    const ApiResult result = co_await sendSignUpCode(std::move(request));
    DialogHelper::dismissLoadingOverlay();
    if (!result.isSuccess()) {
        DialogHelper::showToast(result.message);
        co_return;
    }
    if (controller)
        controller->onSignUpCodeSent();
}

QCoro::Task<> signUpDetached(ControllerGuard<SignUpController> controller, QString email,
                             QString encryptedPassword, QString code) {
    SignUpRequest request;
    // The device code is awaited before the overlay is shown, so the overlay covers only the
    // registration request itself.
    request.deviceCode = co_await getDeviceCode();
    request.email = std::move(email);
    request.password = std::move(encryptedPassword);
    request.verifyCode = std::move(code);
    DialogHelper::showLoadingOverlay();
    const ApiResult result = co_await checkSignUp(std::move(request));
    DialogHelper::dismissLoadingOverlay();
    if (!result.isSuccess()) {
        DialogHelper::showToast(result.message);
        co_return;
    }
    if (controller)
        controller->onSignUpSuccess();
}

} // namespace

SignUpController::SignUpController(QObject *parent) : BasePageController(parent) {}

SignUpController::~SignUpController() = default;

void SignUpController::onInit() {
    setName(QStringLiteral("sign up"));
    BasePageController::onInit();
}

void SignUpController::onClose() {
    // Drops the countdown's timer with the page, ahead of the base class's own closing work.
    m_resendTimer.reset();
    BasePageController::onClose();
}

void SignUpController::setEmail(const QString &email) {
    if (email == m_email)
        return;
    m_email = email;
    validateSignUpForm();
}

void SignUpController::setCode(const QString &code) {
    if (code == m_code)
        return;
    m_code = code;
    validateSignUpForm();
}

void SignUpController::setPassword(const QString &password) {
    if (password == m_password)
        return;
    m_password = password;
    validateSignUpForm();
}

void SignUpController::setAgreed(bool agreed) {
    if (agreed == m_agreed)
        return;
    m_agreed = agreed;
    Q_EMIT agreedChanged();
}

void SignUpController::togglePasswordVisible() {
    m_passwordVisible = !m_passwordVisible;
    Q_EMIT passwordVisibleChanged();
}

void SignUpController::validateSignUpForm() {
    // Sending a code depends on the e-mail alone, not on the rest of the form: a valid address
    // with an empty code field enables the button while the error reads "verifyCodeEmpty". During
    // a countdown it stays off, even if the address is edited.
    m_sendEnabled = !m_counting && isValidEmail(m_email);
    QString error;
    if (m_email.isEmpty())
        error = translateKey(QStringLiteral("emailEmpty"));
    else if (!isValidEmail(m_email))
        error = translateKey(QStringLiteral("emailInvalid"));
    else if (m_code.isEmpty())
        error = translateKey(QStringLiteral("verifyCodeEmpty"));
    else if (m_password.isEmpty())
        error = translateKey(QStringLiteral("passwordEmpty"));
    else if (!isValidPassword(m_password))
        error = translateKey(QStringLiteral("passwordInvalid"));
    m_errorText = error;
    m_formValid = error.isEmpty();
    Q_EMIT formChanged();
}

void SignUpController::sendCode() {
    writeInfoLog(QStringLiteral("click send code"));
    if (!m_sendEnabled)
        return;
    startDetached(sendCodeDetached(ControllerGuard<SignUpController>(this), m_email),
                  QStringLiteral("sendSignUpCode"));
}

void SignUpController::onSignUpCodeSent() {
    DialogHelper::showToast(translateKey(QStringLiteral("sendCodeSuccess")));
    startResendCountdown();
}

// Does not set m_countdown: onResendTick puts it back to resendLength at the end of each run, so
// the next run starts from the full length. m_sendEnabled is cleared directly, without a
// validation pass, hence the explicit formChanged.
void SignUpController::startResendCountdown() {
    m_counting = true;
    m_sendEnabled = false;
    Q_EMIT countdownChanged();
    Q_EMIT formChanged();
    // The callback holds a QPointer rather than this, so a tick that arrives after the controller
    // is destroyed does nothing.
    const QPointer<SignUpController> self(this);
    m_resendTimer = connection::timerSource().start(std::chrono::seconds(1), true, [self] {
        if (self)
            self->onResendTick();
    });
}

// Counts down to 1 and ends on the following tick, so 0 is never shown: from 3 the ticks give 2,
// then 1, and the third restores resendLength. m_counting must be cleared before the validation,
// which derives m_sendEnabled from it; in the other order the button would stay disabled.
void SignUpController::onResendTick() {
    if (m_countdown == 1) {
        m_counting = false;
        validateSignUpForm();
        m_countdown = resendLength;
        m_resendTimer.reset();
    } else {
        --m_countdown;
    }
    Q_EMIT countdownChanged();
}

// A missing agreement gets a toast, while an invalid form returns silently because errorText
// already names the problem. The password is encrypted here, before the coroutine starts, so only
// the encrypted text is passed on.
void SignUpController::signUp() {
    writeInfoLog(QStringLiteral("click sign up"));
    if (!m_agreed) {
        DialogHelper::showToast(translateKey(QStringLiteral("clickAgree")));
        return;
    }
    if (!m_formValid)
        return;
    startDetached(signUpDetached(ControllerGuard<SignUpController>(this), m_email,
                                 encryptText(m_password), m_code),
                  QStringLiteral("postSignUp"));
}

void SignUpController::onSignUpSuccess() {
    DialogHelper::showToast(translateKey(QStringLiteral("signUpSuccess")));
    openSignIn();
}

void SignUpController::openSignIn() {
    Navigator::instance().replaceRoute(QString::fromLatin1(routes::signIn));
}

} // namespace app::accountpages
