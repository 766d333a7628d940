#pragma once

#include <QByteArray>
#include <QString>

#include <stdexcept>

namespace app {

class UserStore;

// A cipher text that is not Base64, a key of the wrong length, or a block that does not decrypt to
// correct padding.
class CipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// All symmetric encryption of the application: AES-128-CBC with PKCS7 padding, the cipher text as
// standard Base64 with padding. The initialisation vector is always the configured one, whichever
// key is used, so equal plain texts give equal cipher texts. Plain texts are UTF-8; malformed
// UTF-8 in a decrypted text becomes U+FFFD.

// With the configured key.
[[nodiscard]] QString encryptText(const QString &plainText);
// The account file's writer uses this name; it is the same operation as encryptText.
[[nodiscard]] QString encryptToBase64(const QString &plainText);
[[nodiscard]] QString decryptStoredText(const QString &cipherText);

// With the given key text (its UTF-8 bytes, which must be 16).
[[nodiscard]] QString encryptWithKey(const QString &keyText, const QString &plainText);
[[nodiscard]] QString decryptWithKey(const QString &keyText, const QString &cipherText);

// With the rules key: the encrypted replies of the backend. Without an account the key is empty
// and the call fails.
[[nodiscard]] QString decryptText(const QString &cipherText);
// decryptText's plain text as its UTF-8 bytes, without a round trip through UTF-16 when the
// decrypted bytes are well-formed.
[[nodiscard]] QByteArray decryptTextToUtf8(const QString &cipherText);

// The rules key and the initialisation vector as the cipher takes them. Taken on the loop, they
// let a worker decrypt a reply without reading the account or the settings.
struct CipherKey {
    QByteArray key;
    QByteArray iv;
};
[[nodiscard]] CipherKey rulesCipherKey();
// The configured key and initialisation vector, likewise.
[[nodiscard]] CipherKey configuredCipherKey();
// encryptText with a key taken before.
[[nodiscard]] QString encryptText(const QString &plainText, const CipherKey &key);
// decryptTextToUtf8 with a key taken before.
[[nodiscard]] QByteArray decryptTextToUtf8(const QString &cipherText, const CipherKey &key);

// The first 16 characters of md5Hex(configured key + the account's uuid), built on every use;
// "" when nobody is signed in or the account has no uuid.
[[nodiscard]] QString rulesKey();
[[nodiscard]] QString rulesKey(const UserStore &store);

// 32 lowercase hexadecimal characters.
[[nodiscard]] QString md5Hex(const QString &text);

// The cipher itself over raw bytes, for the helpers above and their tests.
[[nodiscard]] QByteArray encryptBytes(const QByteArray &plain, const QByteArray &key,
                                      const QByteArray &iv);
[[nodiscard]] QString decryptWithIv(const QString &cipherText, const QByteArray &key,
                                    const QByteArray &iv);

// Whether `text` is strict standard Base64 (alphabet, length a multiple of 4, "=" only as the last
// one or two characters).
[[nodiscard]] bool isStrictBase64(QByteArrayView text);

} // namespace app
