#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace platform {

// How the machine is connected, one kind per active link type.
enum class ConnectivityKind { bluetooth, wifi, ethernet, mobile, none, vpn, other };

QString connectivityKindName(ConnectivityKind kind);

// Watches the machine's network links and tells when the set of connectivity kinds changes.
class ConnectivityMonitor : public QObject {
    Q_OBJECT
public:
    // The kinds of the links that are up, each once, in the order of ConnectivityKind; [none]
    // when no link is up.
    [[nodiscard]] virtual QList<ConnectivityKind> current() = 0;

Q_SIGNALS:
    // The kinds differ from the ones answered before.
    void changed(const QList<platform::ConnectivityKind> &kinds);
};

// On this machine the links are read from the kernel's network class folder (`sysfsNetRoot`,
// normally /sys/class/net) and changes arrive through the kernel's routing notifications.
std::unique_ptr<ConnectivityMonitor>
createConnectivityMonitor(const QString &sysfsNetRoot = QStringLiteral("/sys/class/net"));

} // namespace platform
