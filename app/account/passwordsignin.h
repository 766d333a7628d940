#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

namespace app::account {

// The base token of an e-mail and its password (encrypted with encryptText). ERR_COUNTRY_BLACKLIST
// shows the unavailable-region dialog and throws SignInRegionBlocked; a refusal throws
// SignInRejected with the backend's message (a wrong password, an unknown account); a reply
// without the token throws SignInFailure.
QCoro::Task<QString> requestBaseToken(QString email, QString encryptedPassword);

// The password sign-in with the loading overlay and the sign-in error policy; on success the
// account is remembered on this device or forgotten, as `remember` says. Answers whether the user
// is signed in.
QCoro::Task<bool> signInWithPassword(QString email, QString password, bool remember);

// "remember_key", and with it the e-mail and the encrypted password, or neither.
QCoro::Task<> rememberCredentials(bool remember, QString email, QString password);

// What the sign-in page fills its fields with while "remember_key" is on.
struct RememberedCredentials {
    QString email;
    // Empty when the stored text does not decrypt.
    QString password;
};
[[nodiscard]] RememberedCredentials readRememberedCredentials();

} // namespace app::account
