#include "platform/routetable.h"

#include <QByteArray>
#include <QList>

namespace platform {

namespace {

// Route flags of the kernel (route.h, ipv6_route.h).
constexpr quint32 kRouteUp = 0x0001;
constexpr quint32 kRouteReject = 0x0200;

QList<QByteArray> fieldsOf(QByteArrayView line) {
    return QByteArray(line.data(), line.size()).simplified().split(' ');
}

bool isZeroHex(const QByteArray &field) {
    if (field.isEmpty())
        return false;
    for (const char c : field) {
        if (c != '0')
            return false;
    }
    return true;
}

bool leadsSomewhere(const QByteArray &flagsField) {
    bool numeric = false;
    const quint32 flags = flagsField.toUInt(&numeric, 16);
    return numeric && (flags & kRouteUp) && !(flags & kRouteReject);
}

void add(QStringList &names, const QByteArray &name) {
    const QString text = QString::fromUtf8(name);
    if (!text.isEmpty() && !names.contains(text))
        names << text;
}

template <typename Each> void forEachLine(QByteArrayView text, Each each) {
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        if (end < 0)
            end = text.size();
        each(text.sliced(start, end - start));
        start = end + 1;
    }
}

} // namespace

QStringList defaultRouteInterfaces(QByteArrayView ipv4Table, QByteArrayView ipv6Table) {
    QStringList names;
    // Iface Destination Gateway Flags RefCnt Use Metric Mask MTU Window IRTT, after a heading.
    forEachLine(ipv4Table, [&names](QByteArrayView line) {
        const QList<QByteArray> fields = fieldsOf(line);
        if (fields.size() >= 8 && isZeroHex(fields[1]) && isZeroHex(fields[7]) &&
            leadsSomewhere(fields[3]))
            add(names, fields[0]);
    });
    // Destination, its prefix length, source, its prefix length, next hop, metric, reference
    // count, use, flags, device; no heading.
    forEachLine(ipv6Table, [&names](QByteArrayView line) {
        const QList<QByteArray> fields = fieldsOf(line);
        if (fields.size() >= 10 && fields[0].size() == 32 && isZeroHex(fields[0]) &&
            isZeroHex(fields[1]) && leadsSomewhere(fields[8]))
            add(names, fields[9]);
    });
    return names;
}

} // namespace platform
