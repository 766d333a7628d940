#pragma once

#include "app/api/apiresult.h"
#include "app/frame/appenums.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>

namespace app::account {

// Every way of signing in ends here: the two-factor check, the base token exchanged for a session
// token, the account record loaded with it and published, the sign state signIn, userInfo.json,
// and back to the main page. Throws SignInFailure, SignInRejected, SignInRegionBlocked or the
// error of a step (the two-factor status request throws a plain error).
QCoro::Task<> completeSignIn(QString baseToken, QString flag);

// POST of the service-token request for the base token.
QCoro::Task<ApiResult> postServiceTokenRequest(QString baseToken, QString flag);
// The session token for the base token. ERR_COUNTRY_BLACKLIST shows the unavailable-region
// dialog and throws SignInRegionBlocked; every other failure throws SignInFailure.
QCoro::Task<QString> exchangeServiceToken(QString baseToken, QString flag);

// A refusal of the user's country (ERR_COUNTRY_BLACKLIST) shows the unavailable-region dialog and
// throws SignInRegionBlocked with the result's message; any other result passes.
void throwIfRegionBlocked(const ApiResult &result);

// The last step: signed in, the record saved, the pages above "/main" gone. A failed save is
// logged and the sign-in stands: the user is signed in already.
QCoro::Task<> finishSignIn();

// One attempt of an entry point as the error policy reports it.
struct SignInAttempt {
    LoginType loginType = LoginType::unknown;
    // The local time at the start of the attempt ("2026-03-01 08:15:30.123" and, when not zero,
    // three digits of microseconds).
    QString startDate;
    // Sent with Login_error; the password sign-in's e-mail, else none.
    std::optional<QString> email;
};

[[nodiscard]] SignInAttempt startSignInAttempt(LoginType loginType,
                                               std::optional<QString> email = std::nullopt);
// Login_success for the attempt.
void reportSignInSuccess(const SignInAttempt &attempt);
// The one error policy: Login_error with the error's message, the toast its class asks for
// ("signFailed", the backend's message, or none after the region dialog) and the log line
// "signInError---" and the message.
void reportSignInFailure(const SignInAttempt &attempt, std::exception_ptr error);

} // namespace app::account
