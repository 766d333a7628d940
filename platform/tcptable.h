#pragma once

#include <QHostAddress>
#include <QList>

#include <cstdint>
#include <memory>

namespace platform {

namespace TcpState {
inline constexpr std::uint32_t Closed = 1;
inline constexpr std::uint32_t Listen = 2;
inline constexpr std::uint32_t Established = 5;
} // namespace TcpState

// One row of the extended TCP table at the owner-process level.
struct TcpRowOwnerPid {
    std::uint32_t state = 0;
    QHostAddress localAddress;
    quint16 localPort = 0;
    QHostAddress remoteAddress;
    quint16 remotePort = 0;
    // 0 when the owning process cannot be seen by the caller.
    std::uint32_t owningPid = 0;
};

class TcpTable {
public:
    virtual ~TcpTable() = default;

    // Every IPv4 and IPv6 TCP endpoint of the machine with its owning process.
    virtual QList<TcpRowOwnerPid> extendedTcpTable() = 0;
};

// On this machine the rows come from /proc/net/tcp and /proc/net/tcp6, their owners from the
// socket descriptors under /proc/<pid>/fd.
std::unique_ptr<TcpTable> createTcpTable();

// The processes that listen on `port` at an address that accepts connections to `address`
// (the address itself or the wildcard of its family).
QList<std::uint32_t> listenersAccepting(const QList<TcpRowOwnerPid> &rows,
                                        const QHostAddress &address, quint16 port);

} // namespace platform
