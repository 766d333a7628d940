#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace vendorsim {

// Time-based one-time codes as authenticator apps make them: HMAC-SHA1 over the count of 30 s
// steps since the epoch, six decimal digits, the secret shared as Base32 text.

// The bytes of RFC 4648 Base32 text (upper or lower case, "=" padding and blanks allowed); none
// for any other character or a length no encoder makes.
[[nodiscard]] std::optional<QByteArray> decodeBase32(const QString &text);

// The six-digit code of `secret` for the step that holds `time`.
[[nodiscard]] QString totpCode(const QByteArray &secret,
                               std::chrono::system_clock::time_point time);
// The same for a Base32 secret; "" when the secret does not decode.
[[nodiscard]] QString totpCode(const QString &base32Secret,
                               std::chrono::system_clock::time_point time);

// Whether `code` is the code of the step of `time` or of the step before or after it, so that a
// code typed at the turn of a step and a clock a little off still count.
[[nodiscard]] bool
isValidTotpCode(const QString &base32Secret, const QString &code,
                std::chrono::system_clock::time_point time = std::chrono::system_clock::now());

// "otpauth://totp/<issuer>:<account>?secret=<secret>&issuer=<issuer>".
[[nodiscard]] QString otpauthUri(const QString &issuer, const QString &account,
                                 const QString &base32Secret);

} // namespace vendorsim
