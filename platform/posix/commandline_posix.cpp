/*
 * Reads the process's own arguments from procfs, cuts them at the NUL bytes and has decodeArgument
 * turn each piece into UTF-16.
 */
#include "platform/commandline.h"

#include <QFile>

namespace platform {

std::optional<std::vector<std::u16string>> commandLineToArgv() {
    // The kernel keeps the arguments exactly as they were passed, NUL-separated.
    QFile file(QStringLiteral("/proc/self/cmdline"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    std::vector<std::u16string> arguments;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            // Two NULs in a row give an empty argument, which keeps its place: "a", NUL, NUL, "b",
            // NUL gives three.
            arguments.push_back(decodeArgument(
                std::string_view(bytes.constData() + start, std::size_t(i - start))));
            start = i + 1;
        }
    }
    // Bytes after the last NUL still count as an argument.
    if (start < bytes.size())
        arguments.push_back(decodeArgument(
            std::string_view(bytes.constData() + start, std::size_t(bytes.size() - start))));
    if (arguments.empty())
        return std::nullopt;
    return arguments;
}

} // namespace platform
