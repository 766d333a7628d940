/*
 * Encrypts and decrypts texts with AES-128-CBC through OpenSSL and derives the account-bound key
 * for backend replies. Encryption goes from UTF-8 bytes through runCipher to Base64; decryption
 * checks the Base64 strictly, decodes it, runs the same cipher backwards and reads the bytes as
 * UTF-8. Failures surface as CipherError. The variants differ in where the key comes from: the
 * settings, the caller, or the current account's uuid hashed with the configured key. Overloads
 * taking a CipherKey read no shared state, while the others read the settings, and those using the
 * rules key the user store too.
 */
#include "app/frame/aeshelpers.h"

#include "app/frame/appsettings.h"
#include "app/frame/userstore.h"

#include <QCryptographicHash>

#include <openssl/evp.h>

#include <array>
#include <memory>

namespace app {

namespace {

constexpr int blockSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX *context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// OpenSSL takes both as bare pointers and reads 16 bytes from each, so a shorter array would be
// read past its end. An empty rules key, as when nobody is signed in, is stopped here.
void checkKeyAndIv(const QByteArray &key, const QByteArray &iv) {
    if (key.size() != blockSize)
        throw CipherError("AES key must be 16 bytes, got " + std::to_string(key.size()));
    if (iv.size() != blockSize)
        throw CipherError("AES initialisation vector must be 16 bytes, got " +
                          std::to_string(iv.size()));
}

QByteArray runCipher(bool encrypt, const QByteArray &input, const QByteArray &key,
                     const QByteArray &iv) {
    checkKeyAndIv(key, iv);
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throw CipherError("cannot create an AES context");
    const auto *keyBytes = reinterpret_cast<const unsigned char *>(key.constData());
    const auto *ivBytes = reinterpret_cast<const unsigned char *>(iv.constData());
    if (EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, ivBytes,
                          encrypt ? 1 : 0) != 1)
        throw CipherError("cannot initialise AES-128-CBC");

    // Padding adds 1 to 16 bytes, so one extra block is the most the output can need: 5 bytes
    // encrypt to 16, and 16 bytes to 32.
    QByteArray output(input.size() + blockSize, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(output.data());
    int written = 0;
    if (EVP_CipherUpdate(context.get(), out, &written,
                         reinterpret_cast<const unsigned char *>(input.constData()),
                         int(input.size())) != 1)
        throw CipherError("AES-128-CBC failed");
    int finalWritten = 0;
    // The final call writes the padded last block when encrypting; when decrypting it checks and
    // strips the padding, which is where a wrong key usually shows.
    if (EVP_CipherFinal_ex(context.get(), out + written, &finalWritten) != 1)
        throw CipherError(encrypt ? "AES-128-CBC failed"
                                  : "cipher text does not decrypt to correctly padded blocks");
    // Only now is the real length known; the uninitialised rest of the buffer is cut off.
    output.truncate(written + finalWritten);
    return output;
}

// The alphabet's values; 64 for "=" and every byte outside it.
constexpr std::array<unsigned char, 256> base64Values = [] {
    std::array<unsigned char, 256> values{};
    values.fill(64);
    const char *alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned char i = 0; i < 64; ++i)
        values[static_cast<unsigned char>(alphabet[i])] = i;
    return values;
}();

// The bytes of a text that isStrictBase64 accepted.
QByteArray decodeStrictBase64(QByteArrayView text) {
    // Each "=" stands for one byte missing from the last group: "TQ==" gives 4 / 4 * 3 - 2 = 1
    // byte.
    const qsizetype padding = text.endsWith("==") ? 2 : text.endsWith('=') ? 1 : 0;
    QByteArray bytes(text.size() / 4 * 3 - padding, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(bytes.data());
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    // A padded last group is left for the branch below, because "=" has the value 64 and would
    // spill into the neighbouring bits.
    const qsizetype whole = padding ? text.size() - 4 : text.size();
    qsizetype i = 0;
    for (; i < whole; i += 4) {
        // Four 6-bit values make 24 bits: "TWFu" is 19, 22, 5 and 46, which join to 0x4D616E, the
        // bytes of "Man".
        const unsigned value = unsigned(base64Values[in[i]]) << 18 |
                               unsigned(base64Values[in[i + 1]]) << 12 |
                               unsigned(base64Values[in[i + 2]]) << 6 | base64Values[in[i + 3]];
        *out++ = static_cast<unsigned char>(value >> 16);
        *out++ = static_cast<unsigned char>(value >> 8);
        *out++ = static_cast<unsigned char>(value);
    }
    if (padding) {
        // With one "=" three characters carry two bytes ("TWE=" is "Ma"); with two, two characters
        // carry one ("TQ==" is "M").
        const unsigned value = unsigned(base64Values[in[i]]) << 18 |
                               unsigned(base64Values[in[i + 1]]) << 12 |
                               (padding == 1 ? unsigned(base64Values[in[i + 2]]) << 6 : 0);
        *out++ = static_cast<unsigned char>(value >> 16);
        if (padding == 1)
            *out++ = static_cast<unsigned char>(value >> 8);
    }
    return bytes;
}

QByteArray decryptToBytes(const QString &cipherText, const QByteArray &key, const QByteArray &iv) {
    const QByteArray base64 = cipherText.toLatin1();
    if (!isStrictBase64(base64))
        throw CipherError("cipher text is not Base64");
    return runCipher(false, decodeStrictBase64(base64), key, iv);
}

QByteArray configuredKey() {
    return AppSettings::instance().aesKey().toUtf8();
}
QByteArray configuredIv() {
    return AppSettings::instance().aesIv().toUtf8();
}

} // namespace

// The empty text passes, having length 0 and no bad byte; decrypting it still fails, as the cipher
// finds no final block.
bool isStrictBase64(QByteArrayView text) {
    if (text.size() % 4 != 0)
        return false;
    qsizetype end = text.size();
    // At most two "=" are skipped, so in "A===" one remains and is refused by the scan below.
    for (int padding = 0; padding < 2 && end > 0 && text[end - 1] == '='; ++padding)
        --end;
    // Any byte outside the alphabet, "=" among them, has the value 64; the alphabet's are below.
    unsigned values = 0;
    // Values below 64 use the low six bits only, so the OR reaches 64 exactly when some byte is
    // outside the alphabet.
    for (qsizetype i = 0; i < end; ++i)
        values |= base64Values[static_cast<unsigned char>(text[i])];
    return values < 64;
}

// An empty plain text still gives one full block of padding, so the result is never empty.
QByteArray encryptBytes(const QByteArray &plain, const QByteArray &key, const QByteArray &iv) {
    return runCipher(true, plain, key, iv);
}

QString decryptWithIv(const QString &cipherText, const QByteArray &key, const QByteArray &iv) {
    return QString::fromUtf8(decryptToBytes(cipherText, key, iv));
}

QString encryptText(const QString &plainText) {
    return encryptText(plainText, configuredCipherKey());
}

QString encryptToBase64(const QString &plainText) {
    return encryptText(plainText);
}

QString decryptStoredText(const QString &cipherText) {
    return decryptWithIv(cipherText, configuredKey(), configuredIv());
}

// The length that counts is in UTF-8 bytes: 16 characters with one "é" among them make 17 bytes
// and throw CipherError.
QString encryptWithKey(const QString &keyText, const QString &plainText) {
    return QString::fromLatin1(
        encryptBytes(plainText.toUtf8(), keyText.toUtf8(), configuredIv()).toBase64());
}

QString decryptWithKey(const QString &keyText, const QString &cipherText) {
    return decryptWithIv(cipherText, keyText.toUtf8(), configuredIv());
}

QString decryptText(const QString &cipherText) {
    return decryptWithKey(rulesKey(), cipherText);
}

QByteArray decryptTextToUtf8(const QString &cipherText) {
    return decryptTextToUtf8(cipherText, rulesCipherKey());
}

// The result owns its bytes, so a later change of account does not alter a key already taken.
CipherKey rulesCipherKey() {
    return CipherKey{rulesKey().toUtf8(), configuredIv()};
}

CipherKey configuredCipherKey() {
    return CipherKey{configuredKey(), configuredIv()};
}

QString encryptText(const QString &plainText, const CipherKey &key) {
    return QString::fromLatin1(encryptBytes(plainText.toUtf8(), key.key, key.iv).toBase64());
}

QByteArray decryptTextToUtf8(const QString &cipherText, const CipherKey &key) {
    QByteArray plain = decryptToBytes(cipherText, key.key, key.iv);
    // Malformed sequences and a leading byte-order mark take the way through QString, which
    // replaces the one and keeps the other as decryptText does.
    if (QByteArrayView(plain).isValidUtf8() && !plain.startsWith("\xEF\xBB\xBF"))
        return plain;
    return QString::fromUtf8(plain).toUtf8();
}

QString md5Hex(const QString &text) {
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

QString rulesKey() {
    return rulesKey(UserStore::instance());
}

QString rulesKey(const UserStore &store) {
    const auto &account = store.currentAccount().value();
    if (!account)
        return {};
    const auto uuid = account->uuid();
    if (!uuid)
        return {};
    // MD5 gives 32 hexadecimal digits; the first 16 are ASCII, so their UTF-8 form is exactly the
    // 16 bytes the cipher demands.
    return md5Hex(AppSettings::instance().aesKey() + *uuid).left(16);
}

} // namespace app
