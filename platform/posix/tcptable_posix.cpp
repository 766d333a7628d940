#include "platform/tcptable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QtEndian>

#include <cstring>

namespace platform {

namespace {

// /proc/net/tcp prints each 32-bit word of the address as the machine's integer, so the word's
// memory holds the address bytes in network order.
QHostAddress parseAddress(const QByteArray &hex) {
    if (hex.size() != 8 && hex.size() != 32)
        return {};
    quint8 bytes[16] = {};
    for (int word = 0; word < hex.size() / 8; ++word) {
        bool ok = false;
        const quint32 value = hex.mid(word * 8, 8).toUInt(&ok, 16);
        if (!ok)
            return {};
        std::memcpy(bytes + word * 4, &value, 4);
    }
    if (hex.size() == 8)
        return QHostAddress(qFromBigEndian<quint32>(bytes));
    return QHostAddress(bytes);
}

std::uint32_t windowsState(int linuxState) {
    switch (linuxState) {
    case 0x01:
        return TcpState::Established;
    case 0x02:
        return 3; // SYN_SENT
    case 0x03:
        return 4; // SYN_RCVD
    case 0x04:
        return 6; // FIN_WAIT1
    case 0x05:
        return 7; // FIN_WAIT2
    case 0x06:
        return 11; // TIME_WAIT
    case 0x07:
        return TcpState::Closed;
    case 0x08:
        return 8; // CLOSE_WAIT
    case 0x09:
        return 10; // LAST_ACK
    case 0x0A:
        return TcpState::Listen;
    case 0x0B:
        return 9; // CLOSING
    default:
        return 0;
    }
}

QHash<quint64, std::uint32_t> socketOwners() {
    QHash<quint64, std::uint32_t> owners;
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &pidText : pids) {
        bool ok = false;
        const uint pid = pidText.toUInt(&ok);
        if (!ok)
            continue;
        const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
        const QStringList entries =
            fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        for (const QString &entry : entries) {
            const QString target = QFile::symLinkTarget(fds.filePath(entry));
            const QString name = QFileInfo(target).fileName();
            if (!name.startsWith(QLatin1String("socket:[")))
                continue;
            const quint64 inode = QStringView(name).mid(8, name.size() - 9).toULongLong(&ok);
            if (ok)
                owners.insert(inode, pid);
        }
    }
    return owners;
}

void readTable(const QString &path, const QHash<quint64, std::uint32_t> &owners,
               QList<TcpRowOwnerPid> &rows) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    file.readLine(); // header
    while (!file.atEnd()) {
        const QList<QByteArray> fields = file.readLine().simplified().split(' ');
        // sl local remote st tx:rx tr:when retrnsmt uid timeout inode ...
        if (fields.size() < 10)
            continue;
        const QList<QByteArray> local = fields[1].split(':');
        const QList<QByteArray> remote = fields[2].split(':');
        if (local.size() != 2 || remote.size() != 2)
            continue;
        TcpRowOwnerPid row;
        row.localAddress = parseAddress(local[0]);
        row.localPort = quint16(local[1].toUInt(nullptr, 16));
        row.remoteAddress = parseAddress(remote[0]);
        row.remotePort = quint16(remote[1].toUInt(nullptr, 16));
        row.state = windowsState(fields[3].toInt(nullptr, 16));
        row.owningPid = owners.value(fields[9].toULongLong(), 0);
        rows << row;
    }
}

class PosixTcpTable final : public TcpTable {
public:
    QList<TcpRowOwnerPid> extendedTcpTable() override {
        const auto owners = socketOwners();
        QList<TcpRowOwnerPid> rows;
        readTable(QStringLiteral("/proc/net/tcp"), owners, rows);
        readTable(QStringLiteral("/proc/net/tcp6"), owners, rows);
        return rows;
    }
};

} // namespace

std::unique_ptr<TcpTable> createTcpTable() {
    return std::make_unique<PosixTcpTable>();
}

} // namespace platform
