/*
 * Filters a snapshot of TCP rows down to the owners of listeners that would take a connection to
 * one address and port.
 */
#include "platform/tcptable.h"

namespace platform {

QList<std::uint32_t> listenersAccepting(const QList<TcpRowOwnerPid> &rows,
                                        const QHostAddress &address, quint16 port) {
    QList<std::uint32_t> owners;
    for (const TcpRowOwnerPid &row : rows) {
        if (row.state != TcpState::Listen || row.localPort != port)
            continue;
        const QHostAddress &local = row.localAddress;
        // The conversion makes a row with an IPv4-mapped IPv6 address equal to the plain IPv4 one.
        bool accepts = local.isEqual(address, QHostAddress::ConvertV4MappedToIPv4);
        if (!accepts && address.protocol() == QHostAddress::IPv4Protocol)
            // A dual-stack IPv6 wildcard listener takes IPv4 connections too.
            accepts = local == QHostAddress(QHostAddress::AnyIPv4) ||
                      local == QHostAddress(QHostAddress::AnyIPv6);
        else if (!accepts)
            accepts = local == QHostAddress(QHostAddress::AnyIPv6);
        // A process with two matching rows is listed twice.
        if (accepts)
            owners << row.owningPid;
    }
    return owners;
}

} // namespace platform
