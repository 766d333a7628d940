#pragma once

#include <QByteArrayView>
#include <QStringList>

namespace platform {

// The interfaces the kernel routes the default destination over (0.0.0.0/0 or ::/0), each once,
// from the text of its IPv4 and IPv6 route tables as /proc/net/route and /proc/net/ipv6_route
// print them. Routes that are down or reject their traffic lead nowhere and are left out.
[[nodiscard]] QStringList defaultRouteInterfaces(QByteArrayView ipv4Table,
                                                 QByteArrayView ipv6Table);

// The same for this machine's route tables now; empty when they cannot be read.
[[nodiscard]] QStringList defaultRouteInterfaces();

} // namespace platform
