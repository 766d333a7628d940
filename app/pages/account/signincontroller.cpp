/*
 * Holds the sign-in form and starts the password sign-in. Every edit of a field, and the initial
 * fill from stored credentials, ends in validateSignInForm, which sets the error text and the
 * valid flag together and announces them with one signal. The sign-in itself runs as a detached
 * coroutine on copies of the fields, so it does not depend on this controller staying alive. The
 * confirm page's controller only goes back.
 */
#include "app/pages/account/signincontroller.h"

#include "app/account/passwordsignin.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/formvalidators.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/routenames.h"

namespace app::accountpages {

namespace {

// Owns its strings by value: they live in the coroutine's frame, where references to the
// controller's members would dangle once the page is gone.
QCoro::Task<> signInDetached(QString email, QString password, bool remember) {
    co_await account::signInWithPassword(std::move(email), std::move(password), remember);
}

} // namespace

SignInController::SignInController(bool remember, QObject *parent)
    : BasePageController(parent), m_remember(remember) {}

void SignInController::onInit() {
    setName(QStringLiteral("sign in"));
    BasePageController::onInit();
}

// The page opens without an open line.
void SignInController::onReady() {
    restoreRememberedCredentials();
}

// Writes the fields directly instead of through the setters, so the form is validated and
// announced once, with both values in place. With the flag off nothing is validated, so no error
// text appears before the first edit.
void SignInController::restoreRememberedCredentials() {
    if (!m_remember)
        return;
    const account::RememberedCredentials stored = account::readRememberedCredentials();
    m_email = stored.email;
    m_password = stored.password;
    validateSignInForm();
}

void SignInController::setEmail(const QString &email) {
    if (email == m_email)
        return;
    m_email = email;
    validateSignInForm();
}

void SignInController::setPassword(const QString &password) {
    if (password == m_password)
        return;
    m_password = password;
    validateSignInForm();
}

// Only the first failure is reported, in the order of the fields: with both fields empty the text
// is "emailEmpty", and "passwordEmpty" appears only once the e-mail passes. formChanged is emitted
// even when the error stays the same, because it also announces the new field values.
void SignInController::validateSignInForm() {
    QString error;
    if (m_email.isEmpty())
        error = translateKey(QStringLiteral("emailEmpty"));
    else if (!isValidEmail(m_email))
        error = translateKey(QStringLiteral("emailInvalid"));
    else if (m_password.isEmpty())
        error = translateKey(QStringLiteral("passwordEmpty"));
    m_errorText = error;
    m_formValid = error.isEmpty();
    Q_EMIT formChanged();
}

void SignInController::setAgreed(bool agreed) {
    if (agreed == m_agreed)
        return;
    m_agreed = agreed;
    Q_EMIT agreedChanged();
}

// The log line comes before the equality check, so a call that changes nothing is still logged.
void SignInController::setRemember(bool remember) {
    writeInfoLog(remember ? QStringLiteral("remember account check")
                          : QStringLiteral("remember account uncheck"));
    if (remember == m_remember)
        return;
    m_remember = remember;
    Q_EMIT rememberChanged();
}

void SignInController::togglePasswordVisible() {
    m_passwordVisible = !m_passwordVisible;
    Q_EMIT passwordVisibleChanged();
}

// The agreement is tested before anything is sent; without it the method ends at the toast and the
// form keeps its content.
void SignInController::signIn() {
    writeInfoLog(QStringLiteral("click sign in"));
    if (!m_agreed) {
        DialogHelper::showToast(translateKey(QStringLiteral("clickAgree")));
        return;
    }
    // The attempt outlives this page: success pops it.
    startDetached(signInDetached(m_email, m_password, m_remember),
                  QStringLiteral("signInWithPassword"));
}

void SignInController::openForgotPassword() {
    Navigator::instance().open(QString::fromLatin1(routes::forgetPassword));
}

void SignInController::openSignUp() {
    Navigator::instance().replaceRoute(QString::fromLatin1(routes::signUp));
}

void SignConfirmController::onInit() {
    setName(QStringLiteral("sign confirm"));
    BasePageController::onInit();
}

void SignConfirmController::close() {
    goBack();
}

} // namespace app::accountpages
