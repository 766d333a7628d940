#pragma once

#include "app/api/models/records.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app::account {

// Checks a typed code: none when it was accepted, else the text the dialog shows.
using MfaCodeCheck = std::function<QCoro::Task<std::optional<QString>>(QString code)>;

// What the two-factor code dialog shows and does with a code.
struct MfaCodeDialogConfig {
    QString title;
    std::optional<QString> description;
    // An "otpauth" URI drawn as a QR code, or an "http" address of a QR image.
    std::optional<QString> qrUrl;
    std::optional<QString> secret;
    std::optional<QString> prompt;
    MfaCodeCheck verify;
};

// Between the base token and the session token: asks the backend whether the account wants a
// one-time code, and when it does asks the user for one (binding the secret first when it is not
// bound yet). Returns when the sign-in may go on; throws SignInFailure when the user cancelled or
// the status is incomplete, a plain error when the status request failed.
QCoro::Task<> checkMfa(QString flag, QString token, QString deviceCode);

QCoro::Task<MfaState> fetchMfaStatus(QString token, QString flag, QString deviceCode);
// None when the backend accepted the code; "mfaAuthFailTip" when it refused it, and
// "mfaNetworkErrorTip" when there was no usable answer (both translated).
QCoro::Task<std::optional<QString>> verifyTotpCode(QString code, QString secret);
QCoro::Task<std::optional<QString>> bindTotpCode(QString token, QString flag, QString code,
                                                 QString secret);

// The dialogs; true when a code was accepted, false when the user cancelled.
QCoro::Task<bool> showMfaVerifyDialog(MfaCodeCheck verify);
QCoro::Task<bool> showMfaBindDialog(MfaCodeCheck bind, QString qrUrl, QString secret);

} // namespace app::account
