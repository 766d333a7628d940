#include "app/api/connectivity.h"

#include <QNetworkInformation>
#include <QNetworkInterface>

#include <memory>
#include <utility>

namespace app {

QCoro::Task<QStringList> interfaceConnectionKinds() {
    QStringList kinds;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const auto flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        switch (interface.type()) {
        case QNetworkInterface::Ethernet:
            kinds.append(QStringLiteral("ethernet"));
            break;
        case QNetworkInterface::Wifi:
            kinds.append(QStringLiteral("wifi"));
            break;
        default:
            kinds.append(QStringLiteral("other"));
            break;
        }
    }
    if (kinds.isEmpty())
        kinds.append(QStringLiteral("none"));
    co_return kinds;
}

namespace {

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
            tried = true;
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
        if (!information || !information->supports(QNetworkInformation::Feature::Reachability))
            return nullptr;
        return information;
    }
};

QCoro::Task<QStringList> systemConnectionKinds(std::shared_ptr<SystemConnectivity> system) {
    if (const QNetworkInformation *information = system->information()) {
        const int medium = information->supports(QNetworkInformation::Feature::TransportMedium)
                               ? int(information->transportMedium())
                               : int(QNetworkInformation::TransportMedium::Unknown);
        if (std::optional<QStringList> kinds =
                connectionKindsOfReachability(int(information->reachability()), medium))
            co_return *kinds;
    }
    co_return co_await interfaceConnectionKinds();
}

} // namespace

void setConnectionKindsQuery(ConnectionKindsQuery query) {
    installedQuery() = query ? std::move(query) : ConnectionKindsQuery(interfaceConnectionKinds);
}

void installSystemConnectionKindsQuery(QStringList backends) {
    auto system = std::make_shared<SystemConnectivity>();
    system->backends = std::move(backends);
    setConnectionKindsQuery([system]() { return systemConnectionKinds(system); });
}

std::optional<QStringList> connectionKindsOfReachability(int reachability, int transportMedium) {
    using Reachability = QNetworkInformation::Reachability;
    using Medium = QNetworkInformation::TransportMedium;
    switch (Reachability(reachability)) {
    case Reachability::Unknown:
        return std::nullopt;
    case Reachability::Disconnected:
        return QStringList{QStringLiteral("none")};
    // A network without the internet still counts: the backend may lie inside it, and the
    // service's own probe fails behind proxies that pass requests.
    case Reachability::Local:
    case Reachability::Site:
    case Reachability::Online:
        break;
    }
    switch (Medium(transportMedium)) {
    case Medium::Ethernet:
        return QStringList{QStringLiteral("ethernet")};
    case Medium::WiFi:
        return QStringList{QStringLiteral("wifi")};
    case Medium::Cellular:
        return QStringList{QStringLiteral("mobile")};
    case Medium::Bluetooth:
        return QStringList{QStringLiteral("bluetooth")};
    case Medium::Unknown:
        break;
    }
    return QStringList{QStringLiteral("other")};
}

bool isNoNetwork(const QStringList &kinds) {
    return kinds.isEmpty() || kinds.contains(QStringLiteral("none"));
}

QCoro::Task<bool> hasInternetConnection() {
    const QStringList kinds = co_await currentConnectionKinds();
    co_return !isNoNetwork(kinds);
}

QCoro::Task<QStringList> currentConnectionKinds() {
    const ConnectionKindsQuery query = installedQuery();
    QStringList kinds = co_await query();
    co_return kinds;
}

} // namespace app
