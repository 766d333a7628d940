/*
 * Takes a base token to a running session and turns the outcome of an attempt into events, toasts
 * and log lines. completeSignIn runs its steps strictly in order: two-factor check, exchange for a
 * session token, account load, then the switch to signed in. Each step signals failure by
 * throwing, which skips the later ones, so the sign state changes only once an account is
 * published. The exception type then decides in reportSignInFailure what the user sees.
 */
#include "app/account/signinchain.h"

#include "app/account/accountfetch.h"
#include "app/account/accounthooks.h"
#include "app/account/mfacheck.h"
#include "app/account/signinerrors.h"
#include "app/api/backendapi.h"
#include "app/frame/accountrecord.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/rootview.h"
#include "app/frame/sessionstate.h"

namespace app::account {

namespace {

constexpr char regionBlockedCode[] = "ERR_COUNTRY_BLACKLIST";

} // namespace

QCoro::Task<> completeSignIn(QString baseToken, QString flag) {
    const QString deviceCode = co_await getDeviceCode();
    // Must come before the exchange: a cancelled or failed check throws here, so no session token
    // is requested for that attempt.
    co_await checkMfa(flag, baseToken, deviceCode);
    writeInfoLog(QStringLiteral("MFA auth success"));
    const QString sessionToken = co_await exchangeServiceToken(baseToken, flag);
    co_await loadAccountWithToken(sessionToken);
    co_await finishSignIn();
}

QCoro::Task<ApiResult> postServiceTokenRequest(QString baseToken, QString flag) {
    ServiceTokenRequest request;
    request.deviceName = co_await cachedDeviceName();
    request.deviceOs = co_await deviceOsLabel();
    request.deviceCode = co_await getDeviceCode();
    request.flag = flag;
    request.token = baseToken;
    co_return co_await TokenServiceApi::instance().requestServiceToken(std::move(request));
}

QCoro::Task<QString> exchangeServiceToken(QString baseToken, QString flag) {
    const ApiResult result = co_await postServiceTokenRequest(baseToken, flag);
    if (result.isSuccess()) {
        if (!result.data || !result.data->is_object())
            throw SignInFailure(QStringLiteral("GetTokenResponseEntity is null"));
        const ServiceTokenEnvelope envelope = serviceTokenEnvelopeFromJson(*result.data);
        if (!envelope.data)
            throw SignInFailure(QStringLiteral("GetTokenResponseEntity is null"));
        const std::optional<QString> token = envelope.data->token;
        // Absence is tested before the refusal check, which reads the token's value. Both run
        // before the token reaches the account load.
        if (!token)
            throw SignInFailure(QStringLiteral("token is null"));
        // The message reaches the log and the error event: the refusal names no token.
        if (const std::optional<QString> refusal = sessionTokenRefusal(*token))
            throw SignInFailure(QStringLiteral("token refused: ") + *refusal);
        const QString sessionToken = *token;
        co_return sessionToken;
    }
    throwIfRegionBlocked(result);
    throw SignInFailure(result.message);
}

// Returns normally for any other status, so callers must follow it with a throw of their own, as
// exchangeServiceToken does.
void throwIfRegionBlocked(const ApiResult &result) {
    if (result.status != QLatin1String(regionBlockedCode))
        return;
    // The dialog hook is not awaited and may be unset; the throw below ends the attempt in both
    // cases.
    if (const auto &show = accountHooks().showUnavailableRegionDialog)
        show();
    throw SignInRegionBlocked(result.message);
}

QCoro::Task<> finishSignIn() {
    // The account was published by loadAccountWithToken before this point, so whatever reacts to
    // the new state finds the current account in place.
    SessionState::instance().signState() = SignState::signIn();
    // A failed save has been logged: the account is published and the session runs; only the
    // restore at the next start is lost.
    (void)co_await saveUserInfoFile();
    // Closes the pages above the main one, last of all, when the state and the save are settled.
    Navigator::instance().popUntilRoute(isMainRoute);
}

SignInAttempt startSignInAttempt(LoginType loginType, std::optional<QString> email) {
    return SignInAttempt{loginType, localDateTimeText(), std::move(email)};
}

void reportSignInSuccess(const SignInAttempt &attempt) {
    if (const auto &log = accountHooks().logLoginSuccessEvent)
        log(attempt.loginType, attempt.startDate);
}

// The error must not be null, since rethrowing a null exception_ptr is undefined;
// signInWithPassword calls this only after its handler has stored one.
void reportSignInFailure(const SignInAttempt &attempt, std::exception_ptr error) {
    QString message;
    // The general text is the default, and two handlers change it. A rejected password shows the
    // backend's own message, a blocked region shows no toast, and a SignInFailure such as "token
    // is null" keeps the general text while its message goes to the event and the log.
    std::optional<QString> toast = translateKey(QStringLiteral("signFailed"));
    try {
        std::rethrow_exception(error);
    } catch (const SignInRegionBlocked &blocked) {
        message = blocked.message();
        toast.reset();
    } catch (const SignInRejected &rejected) {
        message = rejected.message();
        toast = message;
    } catch (const SignInError &failure) {
        message = failure.message();
    } catch (const std::exception &other) {
        message = QString::fromUtf8(other.what());
    } catch (...) {
        message = QStringLiteral("unknown error");
    }
    if (const auto &log = accountHooks().logLoginErrorEvent)
        log(attempt.loginType, message, attempt.startDate, attempt.email);
    // The event and the log line are written for every failure; only the toast can be left out.
    if (toast)
        DialogHelper::showToast(*toast);
    writeInfoLog(QStringLiteral("signInError---") + message);
}

} // namespace app::account
