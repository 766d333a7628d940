#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// What every fuzz target shares: the process the program's code expects around it, a way to cut
// one input into several, the end of a run whose property does not hold, and a second cipher to
// check the client's against.
namespace fuzz {

// Once per process, from LLVMFuzzerInitialize: a QCoreApplication, every XDG folder in a private
// temporary folder (in memory where /dev/shm exists, as each input may write files), the
// product's settings and app context, and a quiet debug console.
void setUpProcess(int *argc, char ***argv);

// The folder the XDG variables point into.
[[nodiscard]] QString sandboxPath();

// Signs in an account with a uuid, so that the rules key of the encrypted replies exists.
void signInAccount();
// The uuid of that account.
[[nodiscard]] QString signedInUuid();

// The input as bytes.
[[nodiscard]] inline QByteArrayView bytesOf(const std::uint8_t *data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

// Ends the run as a fault that libFuzzer reports and the replay fails on: a property of the code
// under test does not hold.
[[noreturn]] void fail(const std::string &what);

// The cipher as the backend and the client's files use it (AES-128-CBC, PKCS7), built here on
// OpenSSL alone, so that a target checks the client's cipher against another one. The key and
// initialisation vector are 16 bytes each.
[[nodiscard]] QByteArray referenceEncrypt(const QByteArray &plain, const QByteArray &key,
                                          const QByteArray &iv);
// None when the bytes are not whole blocks with correct padding.
[[nodiscard]] std::optional<QByteArray>
referenceDecrypt(const QByteArray &cipher, const QByteArray &key, const QByteArray &iv);

// The configured key and initialisation vector of the settings, as bytes.
[[nodiscard]] QByteArray configuredKey();
[[nodiscard]] QByteArray configuredIv();

// The input cut at each `separator`, into at most `maxParts` parts (the last keeps the rest).
[[nodiscard]] QList<QByteArray> splitInput(QByteArrayView input, char separator, int maxParts);

} // namespace fuzz
