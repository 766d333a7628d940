#include "platform/tcptable.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QtEndian>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <unistd.h>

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

// The processes that hold the sockets `wanted`, found through their descriptor links. The walk
// runs on the caller's thread over every process of the machine, so it reads the links with the
// system calls themselves and ends as soon as every wanted socket has its owner.
QHash<quint64, std::uint32_t> socketOwners(const QSet<quint64> &wanted) {
    QHash<quint64, std::uint32_t> owners;
    if (wanted.isEmpty())
        return owners;
    DIR *processes = opendir("/proc");
    if (!processes)
        return owners;
    char path[320];
    char target[64];
    while (const dirent *process = readdir(processes)) {
        char *end = nullptr;
        const unsigned long pid = std::strtoul(process->d_name, &end, 10);
        if (end == process->d_name || *end != '\0')
            continue;
        std::snprintf(path, sizeof path, "/proc/%lu/fd", pid);
        DIR *descriptors = opendir(path);
        if (!descriptors)
            continue;
        while (const dirent *descriptor = readdir(descriptors)) {
            if (descriptor->d_name[0] == '.')
                continue;
            std::snprintf(path, sizeof path, "/proc/%lu/fd/%s", pid, descriptor->d_name);
            const ssize_t length = readlink(path, target, sizeof target - 1);
            if (length <= 9 || std::strncmp(target, "socket:[", 8) != 0)
                continue;
            target[length] = '\0';
            const quint64 inode = std::strtoull(target + 8, nullptr, 10);
            if (wanted.contains(inode))
                owners.insert(inode, std::uint32_t(pid));
        }
        closedir(descriptors);
        if (owners.size() == wanted.size())
            break;
    }
    closedir(processes);
    return owners;
}

// The rows of one table, each with the inode of its socket in `inodes`.
void readTable(const QString &path, QList<TcpRowOwnerPid> &rows, QList<quint64> &inodes) {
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
        rows << row;
        inodes << fields[9].toULongLong();
    }
}

class PosixTcpTable final : public TcpTable {
public:
    QList<TcpRowOwnerPid> extendedTcpTable() override {
        QList<TcpRowOwnerPid> rows;
        QList<quint64> inodes;
        readTable(QStringLiteral("/proc/net/tcp"), rows, inodes);
        readTable(QStringLiteral("/proc/net/tcp6"), rows, inodes);
        QSet<quint64> wanted(inodes.cbegin(), inodes.cend());
        // Sockets in TIME_WAIT and the like have no inode and no owner.
        wanted.remove(0);
        const auto owners = socketOwners(wanted);
        for (qsizetype i = 0; i < rows.size(); ++i)
            rows[i].owningPid = owners.value(inodes.at(i), 0);
        return rows;
    }
};

} // namespace

std::unique_ptr<TcpTable> createTcpTable() {
    return std::make_unique<PosixTcpTable>();
}

} // namespace platform
