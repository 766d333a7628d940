/*
 * Appends ".so" to a library's base name: "core" gives "core.so".
 */
#include "platform/sharedlibrary.h"

namespace platform {

QString sharedLibraryFileName(const QString &baseName) {
    return baseName + QStringLiteral(".so");
}

} // namespace platform
