/*
 * Carries a browser sign-in from the privacy agreement to the shared sign-in chain. The free
 * startWebSignIn starts the service's coroutine detached; after the agreement a second detached
 * task opens the host window, waits for its callback URL and passes the token and type found there
 * to completeSignIn. Failures of the window and of the callback both end in one
 * reportSignInFailure call. m_windowOpen admits one window at a time, and the session's
 * webSignInPending flag is raised before the window opens and lowered before its callback is
 * handled.
 */
#include "app/account/websignin.h"

#include "app/account/accounthooks.h"
#include "app/account/signinchain.h"
#include "app/account/signinerrors.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"

#include "engine/methodchannel.h"

#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <chrono>

namespace app::account {

namespace {

// The host's window and its answer on the browser's side.
const QString webviewChannel = QStringLiteral("webview_window");
const QString bringToFrontChannel = QStringLiteral("bring_window_to_front");

// How the welcome agreement was answered; only the first answer counts.
struct AgreementAnswer {
    // Unset until a button answers. A dialog that closes without an answer leaves it unset, which
    // ensurePrivacyAgreement reads as a refusal.
    std::optional<bool> agreed;
};

// The strings are taken by value because the coroutine suspends while the window is open, and
// references to the caller's strings could dangle by then.
QCoro::Task<QString> authenticateInWindow(QString url, QString schemeWord) {
    QVariantMap arguments;
    arguments.insert(QStringLiteral("url"), url);
    arguments.insert(QStringLiteral("callbackUrlScheme"), schemeWord);
    arguments.insert(QStringLiteral("timeoutMs"), WebSignInService::windowTimeoutMs);
    const engine::MethodChannel window(webviewChannel, engine::ChannelSide::App);
    const QVariant answer =
        co_await window.invokeMethod(QStringLiteral("authenticate"), std::move(arguments));
    // An answer that holds no string becomes an empty QString, not an error.
    // handleWebSignInCallback then finds no "auth" host in it and throws SignInFailure.
    const QString callback = answer.toString();
    co_return callback;
}

// The sign-in window has gone; the main window comes back in front of whatever the user saw.
QCoro::Task<> bringMainWindowToFront() {
    const engine::MethodChannel bring(bringToFrontChannel, engine::ChannelSide::App);
    // Failing to raise the window costs only a log line, since the sign-in runs on independently
    // of it.
    try {
        co_await bring.invokeMethod(QStringLiteral("bringToFront"));
    } catch (const std::exception &error) {
        printDebugLog(QStringLiteral("bringToFront failed: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> startWebSignInDetached() {
    co_await WebSignInService::instance().startWebSignIn();
}

QCoro::Task<> runWebSignInDetached() {
    co_await WebSignInService::instance().runWebSignIn();
}

} // namespace

// The static object outlives every suspended member coroutine that still holds its this pointer
// during normal running.
WebSignInService &WebSignInService::instance() {
    static WebSignInService service;
    return service;
}

QCoro::Task<> WebSignInService::startWebSignIn() {
    const bool agreed = co_await ensurePrivacyAgreement();
    if (!agreed)
        co_return;
    startDetached(runWebSignInDetached(), QStringLiteral("runWebSignIn"));
}

QCoro::Task<bool> WebSignInService::ensurePrivacyAgreement() {
    // An earlier acceptance skips the dialog, so this path never suspends.
    if (readBoolPreference(preferencekey::agreed_privacy_policy))
        co_return true;
    // With no hook to show the agreement nobody can consent, so the answer is false and nothing is
    // saved.
    const auto &show = accountHooks().showWelcomeAgreement;
    if (!show)
        co_return false;
    // Shared by the two button actions and this coroutine, so the answer stays valid whichever of
    // them is destroyed last.
    auto answer = std::make_shared<AgreementAnswer>();
    const auto closeWith = [answer](bool agreed) {
        if (answer->agreed)
            return;
        // Recorded before the dialog is dismissed: should dismissing run onClose as well, the
        // guard above keeps an earlier true from turning into false.
        answer->agreed = agreed;
        DialogHelper::dismissDialog(QString::fromLatin1(welcomeDialogTag));
    };
    WelcomeAgreementActions actions;
    actions.onAgree = [closeWith] { closeWith(true); };
    actions.onClose = [closeWith] { closeWith(false); };
    const int dialogId = show(std::move(actions));
    co_await DialogService::instance().waitUntilClosed(dialogId);
    if (!answer->agreed.value_or(false))
        co_return false;
    const QString key = QString::fromLatin1(preferencekey::agreed_privacy_policy.name);
    const PreferenceValue agreed(true);
    // Only an acceptance is stored, so a refusal leads to the question again at the next attempt.
    co_await savePreference(key, agreed);
    co_return true;
}

QCoro::Task<> WebSignInService::runWebSignIn() {
    // A completed sign-in is reported twice, here as LoginType::account and in
    // authenticateInBrowser as LoginType::H5. A failure is reported under H5 alone.
    const SignInAttempt attempt = startSignInAttempt(LoginType::account);
    const bool completed = co_await authenticateInBrowser();
    if (completed)
        reportSignInSuccess(attempt);
}

QCoro::Task<bool> WebSignInService::authenticateInBrowser() {
    // One window at a time: a second attempt would share the first one's overlay and close it
    // when it ends.
    if (m_windowOpen) {
        writeInfoLog(QStringLiteral("web sign-in busy"));
        co_return false;
    }
    const SignInAttempt attempt = startSignInAttempt(LoginType::H5);
    SessionState &session = SessionState::instance();
    session.webSignInPending() = true;
    const QString schemeWord = AppContext::instance().config().callbackScheme;
    const QString url = buildWebSignInUrl(schemeWord);
    DialogService::instance().showLoadingOverlay();

    std::exception_ptr error;
    std::optional<QString> callback;
    // Set before the first suspension, so another call arriving while the window is open meets the
    // busy check.
    m_windowOpen = true;
    try {
        callback = co_await authenticateInWindow(url, schemeWord);
    } catch (...) {
        error = std::current_exception();
    }
    m_windowOpen = false;
    // Detached, so that the token exchange does not wait for the host to raise the window. It runs
    // after a failed window too.
    startDetached(bringMainWindowToFront(), QStringLiteral("bringToFront"));

    bool completed = false;
    if (callback) {
        session.webSignInPending() = false;
        try {
            co_await handleWebSignInCallback(*callback);
            reportSignInSuccess(attempt);
            completed = true;
        } catch (...) {
            error = std::current_exception();
        }
    }
    // At most one error can be here: the callback is handled only when the window call did not
    // throw.
    if (error)
        reportSignInFailure(attempt, error);
    DialogService::instance().dismissLoadingOverlay();
    co_return completed;
}

QString WebSignInService::buildWebSignInUrl(const QString &schemeWord) const {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    nlohmann::ordered_json clientCode = nlohmann::ordered_json::object();
    clientCode["scheme"] = (schemeWord + QStringLiteral("://")).toStdString();
    // Integer division turns microseconds into whole milliseconds: 1700000000123456 becomes
    // 1700000000123.
    clientCode["currentDate"] =
        std::chrono::duration_cast<std::chrono::microseconds>(now).count() / 1000;
    clientCode["clientId"] = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
    clientCode["deviceType"] = "windows";
    clientCode["downloadSource"] = "windows_official";
    const QString encrypted = encryptText(QString::fromStdString(clientCode.dump()));
    // A URI component: letters, digits and - _ . ! ~ * ' ( ) stay, "+", "/" and "=" do not.
    const QByteArray encoded = QUrl::toPercentEncoding(encrypted, "!*'()");
    return AppContext::instance().config().webSignInUrl + QStringLiteral("?clientCode=") +
           QString::fromLatin1(encoded);
}

QCoro::Task<> WebSignInService::handleWebSignInCallback(QString callbackText) {
    const QUrl url(callbackText);
    if (url.host() != QLatin1String("auth") || url.path() != QLatin1String("/callback"))
        throw SignInFailure(QStringLiteral("host or path error"));
    const QUrlQuery query(url);
    // FullyDecoded turns percent escapes back into characters, so "a%2Bb" gives "a+b". A literal
    // "+" stays a plus, as QUrlQuery does not read it as a space.
    const QString token = query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
    const QString type = query.queryItemValue(QStringLiteral("type"), QUrl::FullyDecoded);
    // A parameter that is there but empty names nothing either.
    if (token.isEmpty() || type.isEmpty())
        throw SignInFailure(QStringLiteral("baseToken or type is null"));
    // Checked only now because the user may have signed in another way while the window was open.
    // SignInRejected makes the policy show this text instead of the general failure toast.
    if (isSignedIn())
        throw SignInRejected(translateKey(QStringLiteral("pleaseDonotSignInRepeatedly")));
    co_await completeSignIn(token, type);
}

void startWebSignIn() {
    startDetached(startWebSignInDetached(), QStringLiteral("startWebSignIn"));
}

} // namespace app::account
