/*
 * Tells which kinds of network connection the machine has, as strings such as "wifi" or "none". A
 * question goes through currentConnectionKinds() to the one query installed for the process, which
 * is the plain interface scan until another takes its place. The system query collects what
 * QNetworkInformation, the interface scan and, where needed, the default routes say, and leaves
 * the decision to connectionKindsOf(), which works on those values alone. Wherever the service
 * gives no usable answer, the scanned interfaces decide.
 */
#include "app/api/connectivity.h"

#include "platform/routetable.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

#include <memory>
#include <utility>

namespace app {

namespace {

// The loopback is normally up and running even on a machine without a network, so counting it
// would keep "none" from ever being the answer.
bool carriesTraffic(const ScannedInterface &interface) {
    return interface.up && interface.running && !interface.loopback;
}

// Empty for Unknown and also for a number outside the enumeration, which can come in because the
// caller casts a plain integer; the caller then turns to the interfaces.
std::optional<QString> kindOfMedium(QNetworkInformation::TransportMedium medium) {
    using Medium = QNetworkInformation::TransportMedium;
    switch (medium) {
    case Medium::Ethernet:
        return QStringLiteral("ethernet");
    case Medium::WiFi:
        return QStringLiteral("wifi");
    case Medium::Cellular:
        return QStringLiteral("mobile");
    case Medium::Bluetooth:
        return QStringLiteral("bluetooth");
    case Medium::Unknown:
        break;
    }
    return std::nullopt;
}

} // namespace

QList<ScannedInterface> scanInterfaces() {
    QList<ScannedInterface> scanned;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        ScannedInterface entry;
        entry.name = interface.name();
        entry.up = flags.testFlag(QNetworkInterface::IsUp);
        entry.running = flags.testFlag(QNetworkInterface::IsRunning);
        entry.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
        // Tunnels, PPP links and types Qt cannot tell all become "other", which isNoNetwork()
        // still counts as a connection.
        switch (interface.type()) {
        case QNetworkInterface::Ethernet:
            entry.kind = QStringLiteral("ethernet");
            break;
        case QNetworkInterface::Wifi:
            entry.kind = QStringLiteral("wifi");
            break;
        default:
            entry.kind = QStringLiteral("other");
            break;
        }
        scanned << entry;
    }
    return scanned;
}

// Kinds keep the order of the scan and may repeat: two running Ethernet adapters give ["ethernet",
// "ethernet"], and a Wi-Fi adapter that is up but not running adds nothing.
QStringList kindsOfInterfaces(const QList<ScannedInterface> &interfaces) {
    QStringList kinds;
    for (const ScannedInterface &interface : interfaces) {
        if (carriesTraffic(interface))
            kinds << interface.kind;
    }
    // "none" is added only to an empty list, so here it never stands beside a real kind.
    if (kinds.isEmpty())
        kinds << QStringLiteral("none");
    return kinds;
}

QStringList connectionKindsOf(const std::optional<ServiceAnswer> &service,
                              const QList<ScannedInterface> &interfaces,
                              const QStringList &defaultRouteInterfaces) {
    using Reachability = QNetworkInformation::Reachability;
    if (!service)
        return kindsOfInterfaces(interfaces);
    switch (Reachability(service->reachability)) {
    case Reachability::Unknown:
        return kindsOfInterfaces(interfaces);
    case Reachability::Disconnected:
        // One usable interface with a default route is enough to overrule the service, and then
        // the kinds of all usable interfaces are returned, not just that one's. With a default
        // route over a running "eth0" the answer includes "ethernet"; with an empty route list it
        // is ["none"].
        for (const ScannedInterface &interface : interfaces) {
            if (carriesTraffic(interface) && defaultRouteInterfaces.contains(interface.name))
                return kindsOfInterfaces(interfaces);
        }
        return {QStringLiteral("none")};
    // A network without the internet still counts: the backend may lie inside it, and the
    // service's own probe fails behind proxies that pass requests.
    case Reachability::Local:
    case Reachability::Site:
    case Reachability::Online:
        break;
    }
    // A known medium is the whole answer: for WiFi the result is ["wifi"], even if an Ethernet
    // interface is running too.
    if (const std::optional<QString> kind =
            kindOfMedium(QNetworkInformation::TransportMedium(service->transportMedium)))
        return {*kind};
    return kindsOfInterfaces(interfaces);
}

QCoro::Task<QStringList> interfaceConnectionKinds() {
    co_return kindsOfInterfaces(scanInterfaces());
}

namespace {

// A static inside the function is set up on first use, so a query can be installed or asked at any
// point of start-up.
ConnectionKindsQuery &installedQuery() {
    static ConnectionKindsQuery query = interfaceConnectionKinds;
    return query;
}

// The process has one instance of the service, loaded with the first question after an install;
// a backend that failed to load is not tried again.
struct SystemConnectivity {
    QStringList backends;
    bool tried = false;

    QNetworkInformation *information() {
        if (!tried) {
            // Set before loading, so that a failed attempt counts as well.
            tried = true;
            // An instance that already exists is used as it is, and `backends` is then not
            // consulted.
            if (!QNetworkInformation::instance()) {
                if (backends.isEmpty()) {
                    QNetworkInformation::loadBackendByFeatures(
                        QNetworkInformation::Feature::Reachability);
                } else {
                    for (const QString &name : std::as_const(backends)) {
                        if (QNetworkInformation::loadBackendByName(name))
                            break;
                    }
                }
            }
        }
        QNetworkInformation *information = QNetworkInformation::instance();
        // A backend without reachability is treated like no backend: the answer stays empty and
        // the interfaces decide.
        if (!information || !information->supports(QNetworkInformation::Feature::Reachability))
            return nullptr;
        return information;
    }
};

// The shared pointer is taken by value, so the coroutine's frame keeps the state alive even if
// another query is installed meanwhile.
QCoro::Task<QStringList> systemConnectionKinds(std::shared_ptr<SystemConnectivity> system) {
    std::optional<ServiceAnswer> answer;
    if (const QNetworkInformation *information = system->information()) {
        answer = ServiceAnswer{int(information->reachability()),
                               information->supports(QNetworkInformation::Feature::TransportMedium)
                                   ? int(information->transportMedium())
                                   : int(QNetworkInformation::TransportMedium::Unknown)};
    }
    // The route tables matter only against the service's "disconnected".
    const bool weighRoutes =
        answer && answer->reachability == int(QNetworkInformation::Reachability::Disconnected);
    co_return connectionKindsOf(answer, scanInterfaces(),
                                weighRoutes ? platform::defaultRouteInterfaces() : QStringList());
}

} // namespace

// An empty function brings the interface scan back, so the installed query can always be called.
void setConnectionKindsQuery(ConnectionKindsQuery query) {
    installedQuery() = query ? std::move(query) : ConnectionKindsQuery(interfaceConnectionKinds);
}

// The state is held by pointer because currentConnectionKinds() copies the query for each
// question: all copies share one `tried` flag. A new install starts with a fresh one.
void installSystemConnectionKindsQuery(QStringList backends) {
    auto system = std::make_shared<SystemConnectivity>();
    system->backends = std::move(backends);
    setConnectionKindsQuery([system]() { return systemConnectionKinds(system); });
}

bool isNoNetwork(const QStringList &kinds) {
    return kinds.isEmpty() || kinds.contains(QStringLiteral("none"));
}

// Judges by the kinds alone and sends no request: a service that reports Local reachability over
// WiFi still gives true.
QCoro::Task<bool> hasInternetConnection() {
    const QStringList kinds = co_await currentConnectionKinds();
    co_return !isNoNetwork(kinds);
}

QCoro::Task<QStringList> currentConnectionKinds() {
    // A copy, since the query may be replaced while this coroutine is suspended, and a lambda's
    // captures must outlive the task it started.
    const ConnectionKindsQuery query = installedQuery();
    QStringList kinds = co_await query();
    co_return kinds;
}

} // namespace app
