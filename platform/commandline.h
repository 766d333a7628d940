#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The process's command line split into wide (UTF-16) arguments, the program first, as the
// shell's splitter answers it; none when it cannot be read.
//
// On this machine the arguments arrive as bytes. Bytes that are not valid UTF-8 are carried as
// unpaired low surrogates (U+DC80..U+DCFF), so they stay invalid UTF-16 and are refused by toUtf8.
std::optional<std::vector<std::u16string>> commandLineToArgv();

// Splits bytes the way commandLineToArgv decodes each argument.
std::u16string decodeArgument(std::string_view bytes);

// UTF-16 to UTF-8 with invalid UTF-16 (an unpaired surrogate) refused: the empty text then.
std::string toUtf8(std::u16string_view wide);

// Splits a Windows-style command line (quotes and backslashes as the shell's splitter reads them).
QStringList splitWindowsCommandLine(const QString &commandLine);

} // namespace platform
