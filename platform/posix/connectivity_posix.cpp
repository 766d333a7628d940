/*
 * Reports which kinds of network connection are up by reading one folder per link below a sysfs
 * root, and signals when that set changes. The netlink socket only tells that something moved: its
 * messages are discarded, a short timer starts, and a fresh scan is compared with the last list.
 * The timer and current() both replace that list, so whichever scanned last sets the base for the
 * next comparison. Change signals need a running Qt event loop, while current() scans directly.
 */
#include "platform/connectivity.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

QString connectivityKindName(ConnectivityKind kind) {
    switch (kind) {
    case ConnectivityKind::bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectivityKind::wifi:
        return QStringLiteral("wifi");
    case ConnectivityKind::ethernet:
        return QStringLiteral("ethernet");
    case ConnectivityKind::mobile:
        return QStringLiteral("mobile");
    case ConnectivityKind::none:
        return QStringLiteral("none");
    case ConnectivityKind::vpn:
        return QStringLiteral("vpn");
    case ConnectivityKind::other:
        return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

namespace {

// A file that cannot be opened gives an empty array, so callers treat it as an attribute without a
// value. Trimming drops the line end that sysfs adds, which lets "up\n" compare equal to "up".
QByteArray readValue(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().trimmed();
}

// Kernel link types (if_arp.h) that matter here.
constexpr int kArpEther = 1;
constexpr int kArpPpp = 512;
constexpr int kArpNone = 65534; // tun devices
constexpr int kArpIpGre = 778;

// Answers nothing for loopback and for links that carry no traffic. The order of the tests
// matters: a wifi card also reports link type 1 and has a device folder, so it must be recognised
// before the Ethernet test. A tap link reports type 1 too and is picked out by its name.
std::optional<ConnectivityKind> linkKind(const QDir &link) {
    const QString name = link.dirName();
    if (name == QLatin1String("lo"))
        return std::nullopt;
    const QByteArray state = readValue(link.filePath(QStringLiteral("operstate")));
    // The kernel refuses to read carrier on an interface that is switched off; the empty result
    // counts as no carrier.
    const bool carrier = readValue(link.filePath(QStringLiteral("carrier"))) == "1";
    // Tunnels report "unknown" while they carry traffic.
    if (state != "up" && !(state == "unknown" && carrier))
        return std::nullopt;
    const int type = readValue(link.filePath(QStringLiteral("type"))).toInt();
    const QByteArray uevent = readValue(link.filePath(QStringLiteral("uevent")));
    if (link.exists(QStringLiteral("wireless")) || link.exists(QStringLiteral("phy80211")) ||
        uevent.contains("DEVTYPE=wlan"))
        return ConnectivityKind::wifi;
    if (uevent.contains("DEVTYPE=wwan") || name.startsWith(QLatin1String("wwan")))
        return ConnectivityKind::mobile;
    if (uevent.contains("DEVTYPE=bluetooth") || name.startsWith(QLatin1String("bnep")))
        return ConnectivityKind::bluetooth;
    if (type == kArpNone || type == kArpPpp || type == kArpIpGre ||
        name.startsWith(QLatin1String("tun")) || name.startsWith(QLatin1String("wg")) ||
        name.startsWith(QLatin1String("tap")))
        return ConnectivityKind::vpn;
    // A physical Ethernet card has a device behind it; bridges and dummies do not.
    if (type == kArpEther && link.exists(QStringLiteral("device")))
        return ConnectivityKind::ethernet;
    return ConnectivityKind::other;
}

class PosixConnectivityMonitor final : public ConnectivityMonitor {
public:
    explicit PosixConnectivityMonitor(QString root) : m_root(std::move(root)) {
        m_last = scan();
        m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
        if (m_socket >= 0) {
            sockaddr_nl address{};
            address.nl_family = AF_NETLINK;
            address.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
            // Without a bound socket there is no notifier, so changed() is not emitted, but
            // current() still works.
            if (::bind(m_socket, reinterpret_cast<sockaddr *>(&address), sizeof(address)) == 0) {
                m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
                connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
            }
        }
        // Sysfs settles a moment after the notification; a short pause reads the new state.
        m_settle.setSingleShot(true);
        m_settle.setInterval(200);
        connect(&m_settle, &QTimer::timeout, this, [this] { recheck(); });
    }

    ~PosixConnectivityMonitor() override {
        // The notifier watches the descriptor, so it has to go before the descriptor is closed.
        m_notifier.reset();
        if (m_socket >= 0)
            ::close(m_socket);
    }

    QList<ConnectivityKind> current() override {
        // A change first seen here becomes the new base, so a later recheck() does not signal it
        // again.
        m_last = scan();
        return m_last;
    }

private:
    QList<ConnectivityKind> scan() const {
        QList<ConnectivityKind> kinds;
        const QDir root(m_root);
        const QStringList links = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
        for (const QString &name : links) {
            if (const auto kind = linkKind(QDir(root.filePath(name)));
                kind && !kinds.contains(*kind))
                kinds << *kind;
        }
        // Folder order can differ between scans; sorting lets recheck() compare two lists
        // directly.
        std::sort(kinds.begin(), kinds.end());
        if (kinds.isEmpty())
            kinds << ConnectivityKind::none;
        return kinds;
    }

    void drain() {
        char buffer[8192];
        // The socket does not block, so recv() fails once the queue is empty and ends the loop.
        // Unread messages would make the notifier fire again at once.
        while (::recv(m_socket, buffer, sizeof(buffer), 0) > 0) {
        }
        // Starting a running timer begins its 200 ms anew: messages at 0, 50 and 120 ms lead to
        // one scan at about 320 ms.
        m_settle.start();
    }

    void recheck() {
        const QList<ConnectivityKind> kinds = scan();
        if (kinds == m_last)
            return;
        m_last = kinds;
        Q_EMIT changed(kinds);
    }

    QString m_root;
    int m_socket = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_settle;
    QList<ConnectivityKind> m_last;
};

} // namespace

std::unique_ptr<ConnectivityMonitor> createConnectivityMonitor(const QString &sysfsNetRoot) {
    return std::make_unique<PosixConnectivityMonitor>(sysfsNetRoot);
}

} // namespace platform
