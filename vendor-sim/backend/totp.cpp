/*
 * Computes and checks time-based codes without keeping any state; the time is passed in by the
 * caller. A time becomes a step number, the step is hashed with the secret, and six digits are cut
 * from the hash. The functions that take Base32 text decode it first and treat an undecodable or
 * empty secret as having no code.
 */
#include "vendor-sim/backend/totp.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QUrl>

namespace vendorsim {

namespace {

constexpr qint64 stepSeconds = 30;

// Whole steps only: second 59 is in step 1, second 60 in step 2.
qint64 stepOf(std::chrono::system_clock::time_point time) {
    const qint64 seconds =
        std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
    return seconds / stepSeconds;
}

QString codeForStep(const QByteArray &secret, qint64 step) {
    QByteArray counter(8, '\0');
    // Writes the step as eight bytes, highest first, as HOTP requires; step 1 becomes seven zero
    // bytes and a 1.
    for (int i = 7; i >= 0; --i) {
        counter[i] = char(step & 0xFF);
        step >>= 8;
    }
    const QByteArray mac =
        QMessageAuthenticationCode::hash(counter, secret, QCryptographicHash::Sha1);
    // RFC 4226 dynamic truncation.
    const int offset = mac.at(mac.size() - 1) & 0x0F;
    // The offset is at most 15, so the four bytes end at index 18 of the 20-byte hash. The mask
    // clears the top bit and keeps the number within 31 bits.
    const quint32 binary = (quint32(quint8(mac.at(offset)) & 0x7F) << 24) |
                           (quint32(quint8(mac.at(offset + 1))) << 16) |
                           (quint32(quint8(mac.at(offset + 2))) << 8) |
                           quint32(quint8(mac.at(offset + 3)));
    // Leading zeros are part of the code: 42 becomes "000042".
    return QStringLiteral("%1").arg(binary % 1000000, 6, 10, QLatin1Char('0'));
}

} // namespace

// Gathers five bits per symbol and emits a byte whenever eight are there. "MY" is 12 and 24, bits
// 01100 11000, which gives the byte 0x66 and two left-over zero bits.
std::optional<QByteArray> decodeBase32(const QString &text) {
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    int symbols = 0;
    bool padding = false;
    for (const QChar c : text) {
        if (c == u' ')
            continue;
        if (c == u'=') {
            padding = true;
            continue;
        }
        // After the first "=" only more padding or blanks may follow.
        if (padding)
            return std::nullopt;
        const char16_t u = c.toUpper().unicode();
        int value = -1;
        if (u >= u'A' && u <= u'Z')
            value = u - u'A';
        else if (u >= u'2' && u <= u'7')
            value = 26 + (u - u'2');
        if (value < 0)
            return std::nullopt;
        // Old bits shifted out at the top are already in the output; only the lowest `bits` bits
        // still matter.
        buffer = (buffer << 5) | quint32(value);
        bits += 5;
        ++symbols;
        if (bits >= 8) {
            bits -= 8;
            bytes.append(char((buffer >> bits) & 0xFF));
        }
    }
    // A group of eight symbols ends after 2, 4, 5, 7 or 8 of them; other remainders are not
    // Base32, and the left-over bits must be zero.
    const int rest = symbols % 8;
    if (rest == 1 || rest == 3 || rest == 6)
        return std::nullopt;
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::nullopt;
    return bytes;
}

QString totpCode(const QByteArray &secret, std::chrono::system_clock::time_point time) {
    return codeForStep(secret, stepOf(time));
}

QString totpCode(const QString &base32Secret, std::chrono::system_clock::time_point time) {
    const std::optional<QByteArray> secret = decodeBase32(base32Secret);
    return secret && !secret->isEmpty() ? totpCode(*secret, time) : QString();
}

bool isValidTotpCode(const QString &base32Secret, const QString &code,
                     std::chrono::system_clock::time_point time) {
    const std::optional<QByteArray> secret = decodeBase32(base32Secret);
    if (!secret || secret->isEmpty() || code.size() != 6)
        return false;
    const qint64 step = stepOf(time);
    // At second 60 the step is 2, so codes of steps 1 to 3 pass, those of seconds 30 to 119.
    for (qint64 candidate = step - 1; candidate <= step + 1; ++candidate) {
        if (codeForStep(*secret, candidate) == code)
            return true;
    }
    return false;
}

// A colon inside issuer or account is percent-encoded, so the bare one is the separator. The
// secret is inserted as given.
QString otpauthUri(const QString &issuer, const QString &account, const QString &base32Secret) {
    const QString label = QString::fromLatin1(QUrl::toPercentEncoding(issuer)) + u':' +
                          QString::fromLatin1(QUrl::toPercentEncoding(account, "@"));
    return QStringLiteral("otpauth://totp/") + label + QStringLiteral("?secret=") + base32Secret +
           QStringLiteral("&issuer=") + QString::fromLatin1(QUrl::toPercentEncoding(issuer));
}

} // namespace vendorsim
