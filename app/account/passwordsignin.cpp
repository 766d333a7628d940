/*
 * Signs a user in with e-mail and password and keeps or forgets those credentials on the device.
 * The encrypted password is exchanged for a base token, which completeSignIn carries through the
 * rest of the chain. Every exception from that path is caught in signInWithPassword and reported
 * there, so its caller sees only true or false. Remembering runs after success, and the stored
 * values are read back separately to fill the page.
 */
#include "app/account/passwordsignin.h"

#include "app/account/signinchain.h"
#include "app/account/signinerrors.h"
#include "app/api/backendapi.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/dialogservice.h"
#include "app/frame/preferencestore.h"

namespace app::account {

namespace {

constexpr char passwordFlag[] = "password";

QString key(const char *name) {
    return QString::fromLatin1(name);
}

} // namespace

QCoro::Task<QString> requestBaseToken(QString email, QString encryptedPassword) {
    PasswordSignInRequest request;
    request.username = email;
    request.password = encryptedPassword;
    // The qualifier selects the request function of the outer namespace rather than this function,
    // which has the same name.
    const ApiResult result = co_await app::requestBaseToken(std::move(request));
    if (result.isSuccess()) {
        if (!result.data || !result.data->is_object())
            throw SignInFailure(QStringLiteral("SignInV2ResponseEntity is null"));
        const BaseTokenEnvelope envelope = baseTokenEnvelopeFromJson(*result.data);
        if (!envelope.data)
            throw SignInFailure(QStringLiteral("SignInV2ResponseEntity is null"));
        if (!envelope.data->baseToken)
            throw SignInFailure(QStringLiteral("baseToken is null"));
        const QString baseToken = *envelope.data->baseToken;
        co_return baseToken;
    }
    // Tested before the general refusal: SignInRejected puts the backend's message in a toast,
    // while a blocked region shows its own dialog and no toast.
    throwIfRegionBlocked(result);
    throw SignInRejected(result.message);
}

QCoro::Task<bool> signInWithPassword(QString email, QString password, bool remember) {
    // Taken before the first request, so the reported start date is when the attempt began, not
    // when it ended.
    const SignInAttempt attempt = startSignInAttempt(LoginType::account, email);
    auto &dialogs = DialogService::instance();
    dialogs.showLoadingOverlay();
    bool signedIn = false;
    // Carries the exception out of the handler, so success and failure meet again at the single
    // overlay dismissal below.
    std::exception_ptr error;
    try {
        const QString baseToken = co_await requestBaseToken(email, encryptText(password));
        co_await completeSignIn(baseToken, QString::fromLatin1(passwordFlag));
        reportSignInSuccess(attempt);
        signedIn = true;
    } catch (...) {
        error = std::current_exception();
    }
    // Started detached because the user is already signed in by now: a preference that cannot be
    // written does not turn the result into a failure.
    if (signedIn)
        startDetached(rememberCredentials(remember, email, password),
                      QStringLiteral("rememberCredentials"));
    else
        reportSignInFailure(attempt, error);
    dialogs.dismissLoadingOverlay();
    co_return signedIn;
}

QCoro::Task<> rememberCredentials(bool remember, QString email, QString password) {
    const PreferenceValue flag(remember);
    co_await savePreference(key(preferencekey::remember_key.name), flag);
    if (remember) {
        const PreferenceValue account(email);
        co_await savePreference(key(preferencekey::account_key), account);
        const PreferenceValue cipher(encryptText(password));
        co_await savePreference(key(preferencekey::password_key), cipher);
    } else {
        // Signing in with remember off also erases what an earlier sign-in stored, so no old
        // e-mail or password stays behind the cleared flag.
        co_await removeStoredKey(key(preferencekey::account_key));
        co_await removeStoredKey(key(preferencekey::password_key));
    }
}

RememberedCredentials readRememberedCredentials() {
    RememberedCredentials credentials;
    // The two entries are read in separate try blocks, so an unreadable e-mail does not cost the
    // password, nor the other way round.
    try {
        credentials.email = readStringSetting(key(preferencekey::account_key));
    } catch (const PreferenceTypeError &) {
        writeInfoLog(QStringLiteral("account_key unreadable"));
    }
    try {
        const QString stored = readStringSetting(key(preferencekey::password_key));
        // A missing password is not an error: decryption is skipped and the field stays empty
        // without a log line.
        if (!stored.isEmpty())
            credentials.password = decryptStoredText(stored);
    } catch (const std::exception &error) {
        // A damaged entry costs the user one typing of the password, not the page.
        writeInfoLog(QStringLiteral("password_key unreadable: ") + QString::fromUtf8(error.what()));
    }
    return credentials;
}

} // namespace app::account
