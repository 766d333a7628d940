#include "app/api/connectivity.h"

#include <QNetworkInterface>

namespace app {

namespace {

QCoro::Task<QStringList> interfaceKinds() {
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

ConnectionKindsQuery &installedQuery() {
    static ConnectionKindsQuery query = interfaceKinds;
    return query;
}

} // namespace

void setConnectionKindsQuery(ConnectionKindsQuery query) {
    installedQuery() = query ? std::move(query) : ConnectionKindsQuery(interfaceKinds);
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
