#pragma once

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app {

// The connection kinds the connectivity service reports ("ethernet", "wifi", "other", or "none").
using ConnectionKindsQuery = std::function<QCoro::Task<QStringList>()>;

// The device layer installs the platform's query at start-up; until then the machine's network
// interfaces answer.
void setConnectionKindsQuery(ConnectionKindsQuery query);

// Installs the system's connectivity service (QNetworkInformation), weighed against the kernel's
// default routes and the interface scan (connectionKindsOf), as the query. Its backend, the first
// of `backends` that loads and reports reachability (any such backend when the list is empty), is
// loaded with the first question.
void installSystemConnectionKindsQuery(QStringList backends = {});

// What the system's connectivity service tells: QNetworkInformation's enumerations, as integers.
struct ServiceAnswer {
    int reachability = 0;
    int transportMedium = 0;
};

// One network interface as the scan finds it.
struct ScannedInterface {
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    // "ethernet", "wifi" or "other".
    QString kind;
};

// The kinds, from the service's answer (none where no backend loads), the interfaces and the
// names of the interfaces the kernel has a default route over. The service's "disconnected" is
// taken only where no default route leads over an interface that is up, running and not the
// loopback: a service that does not manage the uplink reports it disconnected. Where the service
// cannot tell the medium, or cannot tell at all, the interfaces answer.
[[nodiscard]] QStringList connectionKindsOf(const std::optional<ServiceAnswer> &service,
                                            const QList<ScannedInterface> &interfaces,
                                            const QStringList &defaultRouteInterfaces);

// The machine's network interfaces now.
[[nodiscard]] QList<ScannedInterface> scanInterfaces();

// One kind for each interface that is up and running, the loopback aside: ["none"] when there is
// no such interface.
[[nodiscard]] QStringList kindsOfInterfaces(const QList<ScannedInterface> &interfaces);

// The kinds of the machine's network interfaces.
QCoro::Task<QStringList> interfaceConnectionKinds();

// No kind at all, or the kind "none".
[[nodiscard]] bool isNoNetwork(const QStringList &kinds);

QCoro::Task<bool> hasInternetConnection();

// The kinds the installed query answers now.
QCoro::Task<QStringList> currentConnectionKinds();

} // namespace app
