#pragma once

#include <QString>

namespace platform {

// The file name of a native library of the given base name ("lokara" is lokara.dll on Windows).
QString sharedLibraryFileName(const QString &baseName);

} // namespace platform
