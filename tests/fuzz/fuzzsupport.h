#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>

// What every fuzz target shares: the process the program's code expects around it, and a way to
// cut one input into several.
namespace fuzz {

// Once per process, from LLVMFuzzerInitialize: a QCoreApplication, every XDG folder in a private
// temporary folder (in memory where /dev/shm exists, as each input may write files), the
// product's settings and app context, and a quiet debug console.
void setUpProcess(int *argc, char ***argv);

// The folder the XDG variables point into.
[[nodiscard]] QString sandboxPath();

// Signs in an account with a uuid, so that the rules key of the encrypted replies exists.
void signInAccount();

// The input as bytes.
[[nodiscard]] inline QByteArrayView bytesOf(const std::uint8_t *data, std::size_t size) {
    return QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size));
}

// The input cut at each `separator`, into at most `maxParts` parts (the last keeps the rest).
[[nodiscard]] QList<QByteArray> splitInput(QByteArrayView input, char separator, int maxParts);

} // namespace fuzz
