/*
 * Reports the active connection kinds and the name of the connected wifi network. The kinds come
 * from a connectivity monitor that is made on first use and then kept, while the name comes from
 * running iwgetid for each connected wireless interface until one answers. That lookup blocks the
 * caller while the tool runs.
 */
#include "platform/networkinfo.h"

#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>

namespace platform {

namespace {

bool isConnectedWireless(const QNetworkInterface &interface) {
    const auto flags = interface.flags();
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning))
        return false;
    const QString sys = QStringLiteral("/sys/class/net/") + interface.name();
    return QDir(sys + QStringLiteral("/wireless")).exists() ||
           QFile::exists(sys + QStringLiteral("/phy80211"));
}

class PosixNetworkInformation final : public NetworkInformation {
public:
    QList<ConnectivityKind> connectivity() override {
        if (!m_monitor)
            m_monitor = createConnectivityMonitor();
        return m_monitor->current();
    }

    // No value means that no connected wireless interface gave a name; PlatformError means that
    // the tool did not start or did not finish in time. Without such an interface the tool is not
    // run, so its absence goes unnoticed.
    std::optional<QString> wifiName() override {
        const auto interfaces = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &interface : interfaces) {
            if (!isConnectedWireless(interface))
                continue;
            QProcess process;
            process.start(QStringLiteral("iwgetid"), {QStringLiteral("-r"), interface.name()});
            if (!process.waitForStarted(2000))
                throw PlatformError("the wireless tools are not available");
            if (!process.waitForFinished(2000)) {
                // The child is ended and reaped before the throw destroys the QProcess object.
                process.kill();
                process.waitForFinished(1000);
                throw PlatformError("the wireless tools did not answer");
            }
            const QString ssid = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
            // An interface without a network name is passed over, so the next one still gets its
            // turn.
            if (process.exitCode() == 0 && !ssid.isEmpty())
                return ssid;
        }
        return std::nullopt;
    }

private:
    std::unique_ptr<ConnectivityMonitor> m_monitor;
};

} // namespace

std::unique_ptr<NetworkInformation> createNetworkInformation() {
    return std::make_unique<PosixNetworkInformation>();
}

} // namespace platform
