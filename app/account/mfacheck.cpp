/*
 * Decides whether a sign-in may continue past the two-factor step. checkMfa reads the account's
 * status and then passes, asks for a code against the bound secret, or has the user bind a new
 * one. Either dialog receives a callback that sends the typed code to the backend and maps the
 * reply to an error text or to none, so refused codes are dealt with inside the dialog. Only its
 * final true or false comes back here, and false becomes a SignInFailure that stops the sign-in.
 */
#include "app/account/mfacheck.h"

#include "app/account/accounthooks.h"
#include "app/account/signinerrors.h"
#include "app/api/backendapi.h"
#include "app/frame/applogger.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"

#include <stdexcept>

namespace app::account {

namespace {

// The answer of the code requests: accepted, refused, or no usable answer.
std::optional<QString> codeAnswer(const ApiResult &result) {
    // An empty optional means accepted, so a returned text is the failure. A reply with success
    // set to false gives the refusal text; a failed request, a body that is not an object or a
    // reply without the flag falls through to the network text.
    if (result.isSuccess() && result.data && result.data->is_object()) {
        const SuccessFlagEnvelope envelope = successFlagEnvelopeFromJson(*result.data);
        if (envelope.data && envelope.data->success) {
            if (*envelope.data->success)
                return std::nullopt;
            return translateKey(QStringLiteral("mfaAuthFailTip"));
        }
    }
    return translateKey(QStringLiteral("mfaNetworkErrorTip"));
}

QCoro::Task<bool> showMfaCodeDialog(MfaCodeDialogConfig config) {
    // Without an installed dialog the answer is false, which checkMfa treats as a cancelled check:
    // an account that needs a code does not get through unasked.
    const auto &show = accountHooks().showMfaCodeDialog;
    if (!show)
        co_return false;
    const bool accepted = co_await show(std::move(config));
    co_return accepted;
}

// The parameters are taken by value so that the coroutine frame owns them across the request. The
// lambda in checkMfa only forwards to this function and is no coroutine itself, so no capture is
// read after a suspension.
QCoro::Task<std::optional<QString>> verifyWithSecret(QString secret, QString code) {
    // Secret and code swap places here. Both are QString, so the compiler would not notice a wrong
    // order.
    co_return co_await verifyTotpCode(std::move(code), std::move(secret));
}

QCoro::Task<std::optional<QString>> bindWith(QString token, QString flag, QString secret,
                                             QString code) {
    co_return co_await bindTotpCode(std::move(token), std::move(flag), std::move(code),
                                    std::move(secret));
}

} // namespace

QCoro::Task<MfaState> fetchMfaStatus(QString token, QString flag, QString deviceCode) {
    const ApiResult result = co_await checkMfaState(token, flag, deviceCode);
    if (!result.isSuccess())
        throw std::runtime_error(
            (QStringLiteral("MFA status request failed, ") + result.message).toStdString());
    if (!result.data || !result.data->is_object())
        throw std::runtime_error("MFA data is null");
    const MfaStateEnvelope envelope = mfaStateEnvelopeFromJson(*result.data);
    if (!envelope.data)
        throw std::runtime_error("MFA data is null");
    MfaState state = *envelope.data;
    co_return state;
}

QCoro::Task<> checkMfa(QString flag, QString token, QString deviceCode) {
    const MfaState state = co_await fetchMfaStatus(token, flag, deviceCode);
    // The flag has three states: absent fails the sign-in, false lets it pass, true goes on to the
    // code. Reading absent as false would skip the check on an incomplete reply.
    if (!state.enable_mfa)
        throw SignInFailure(QStringLiteral("MFA enableMfa is null"));
    if (!*state.enable_mfa) {
        writeInfoLog(QStringLiteral("MFA not enabled, login pass"));
        co_return;
    }
    if (!state.first_bind)
        throw SignInFailure(QStringLiteral("MFA firstBind is null"));
    // Null and empty are folded into one case. Both branches below need the secret, so it is
    // tested before either dialog opens.
    const QString secret = state.totp_secret.value_or(QString());
    if (secret.isEmpty())
        throw SignInFailure(QStringLiteral("MFA totpSecret is null"));

    auto &dialogs = DialogService::instance();
    if (*state.first_bind) {
        // Bound already: only a code is asked.
        MfaCodeCheck verify = [secret](QString code) {
            return verifyWithSecret(secret, std::move(code));
        };
        dialogs.dismissLoadingOverlay();
        const bool accepted = co_await showMfaVerifyDialog(std::move(verify));
        // The rest of the chain runs under the overlay again, which also keeps a second attempt
        // out.
        dialogs.showLoadingOverlay();
        if (!accepted)
            throw SignInFailure(QStringLiteral("MFA auth cancel or fail"));
        co_return;
    }

    // Only binding needs the QR address, so a missing one does not disturb an account that is
    // already bound.
    const QString qrUrl = state.qrCode_url.value_or(QString());
    if (qrUrl.isEmpty())
        throw SignInFailure(QStringLiteral("MFA qrcodeUrl is null"));
    // Binding sends the base token and the flag along with the secret and the code; the check of a
    // bound secret sends only the last two.
    MfaCodeCheck bind = [token, flag, secret](QString code) {
        return bindWith(token, flag, secret, std::move(code));
    };
    dialogs.dismissLoadingOverlay();
    const bool bound = co_await showMfaBindDialog(std::move(bind), qrUrl, secret);
    // Shown again before the answer is tested, so accepted and cancelled both leave with the
    // overlay up, and the one dismissal in signInWithPassword ends it.
    dialogs.showLoadingOverlay();
    if (!bound)
        throw SignInFailure(QStringLiteral("MFA auth bind"));
}

QCoro::Task<std::optional<QString>> verifyTotpCode(QString code, QString secret) {
    const ApiResult result = co_await validateTotpCode(code, secret);
    co_return codeAnswer(result);
}

QCoro::Task<std::optional<QString>> bindTotpCode(QString token, QString flag, QString code,
                                                 QString secret) {
    const ApiResult result = co_await bindTotpSecret(token, flag, code, secret);
    co_return codeAnswer(result);
}

// The optional fields stay unset: this dialog gets no QR address, secret or prompt, unlike the
// binding one.
QCoro::Task<bool> showMfaVerifyDialog(MfaCodeCheck verify) {
    MfaCodeDialogConfig config;
    config.title = translateKey(QStringLiteral("mfaDialogTitle"));
    config.verify = std::move(verify);
    co_return co_await showMfaCodeDialog(std::move(config));
}

QCoro::Task<bool> showMfaBindDialog(MfaCodeCheck bind, QString qrUrl, QString secret) {
    MfaCodeDialogConfig config;
    config.title = translateKey(QStringLiteral("mfaDialogTitle"));
    config.description = translateKey(QStringLiteral("mfaDialogBindDescription"));
    config.qrUrl = qrUrl;
    config.secret = secret;
    config.prompt = translateKey(QStringLiteral("mfaDialogBindPrompt"));
    config.verify = std::move(bind);
    co_return co_await showMfaCodeDialog(std::move(config));
}

} // namespace app::account
