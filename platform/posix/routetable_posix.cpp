#include "platform/routetable.h"

#include <QFile>

namespace platform {

namespace {

// A machine that carries a full internet table holds hundreds of thousands of routes; the
// default ones come first, so the start of each table is enough.
constexpr qint64 kTableReadLimit = 1024 * 1024;

QByteArray readTable(const char *path) {
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kTableReadLimit);
}

} // namespace

QStringList defaultRouteInterfaces() {
    // A cut at the limit may leave half a line, which matches nothing.
    return defaultRouteInterfaces(readTable("/proc/net/route"), readTable("/proc/net/ipv6_route"));
}

} // namespace platform
