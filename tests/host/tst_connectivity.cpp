/*
 * Checks which connection kinds the monitor reports for a set of network links. The table-driven
 * test turns each word of a layout into a link folder under a temporary root, through addLink, and
 * gives that root to the monitor in place of the system's folder. The last test instead runs a
 * separate probe program in its own network namespace, where real kernel notifications arrive, and
 * compares what it prints.
 */
#include "platform/connectivity.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using platform::ConnectivityKind;

namespace {

// One link of a fake network class folder: its files and folders as the kernel lays them out.
void addLink(const QString &root, const QString &name, const QByteArray &operstate, int type,
             const QStringList &folders = {}, const QByteArray &uevent = {}, bool carrier = true) {
    const QString link = root + QLatin1Char('/') + name;
    QDir().mkpath(link);
    for (const QString &folder : folders)
        QDir().mkpath(link + QLatin1Char('/') + folder);
    // A failed open records the failure but leaves just this lambda, so addLink goes on to the
    // remaining files.
    const auto write = [&link](const char *file, const QByteArray &value) {
        QFile f(link + QLatin1Char('/') + QLatin1String(file));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(value + "\n");
    };
    write("operstate", operstate);
    write("type", QByteArray::number(type));
    write("carrier", carrier ? "1" : "0");
    write("uevent", "INTERFACE=" + name.toUtf8() + "\n" + uevent);
}

} // namespace

// Makes the list known to Qt's meta-type system, through which addColumn and QFETCH store and read
// the "kinds" column.
Q_DECLARE_METATYPE(QList<ConnectivityKind>)

class TestConnectivity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kindsOfTheLinksThatAreUp_data() {
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QList<ConnectivityKind>>("kinds");
        // No usable link is reported as a list holding the single entry none, not as an empty
        // list.
        QTest::newRow("nothing but loopback") << "lo" << QList{ConnectivityKind::none};
        QTest::newRow("wired card") << "lo eth" << QList{ConnectivityKind::ethernet};
        QTest::newRow("wired card down") << "lo ethdown" << QList{ConnectivityKind::none};
        // The result follows the order of the kinds, not of the links: the tunnel is created
        // first, yet wifi comes before vpn.
        QTest::newRow("wi-fi and a tunnel, in kind order")
            << "tun wlan lo" << QList{ConnectivityKind::wifi, ConnectivityKind::vpn};
        // Both tunnel words write the operstate "unknown", so the carrier file is what separates
        // vpn from none here.
        QTest::newRow("tunnel without carrier") << "tunidle" << QList{ConnectivityKind::none};
        // The bridge has the same type number and state as the wired card. They differ in name,
        // subfolder and DEVTYPE.
        QTest::newRow("bridge counts as other")
            << "bridge eth" << QList{ConnectivityKind::ethernet, ConnectivityKind::other};
        QTest::newRow("two wired cards, one kind")
            << "eth eth2" << QList{ConnectivityKind::ethernet};
        QTest::newRow("mobile broadband") << "wwan" << QList{ConnectivityKind::mobile};
    }

    void kindsOfTheLinksThatAreUp() {
        QFETCH(QString, layout);
        QFETCH(QList<ConnectivityKind>, kinds);
        QTemporaryDir root;
        // A word without a branch below adds no link, so a new word in the table needs its own
        // branch.
        for (const QString &link : layout.split(QLatin1Char(' '))) {
            if (link == QLatin1String("lo"))
                addLink(root.path(), "lo", "unknown", 772);
            else if (link == QLatin1String("eth"))
                addLink(root.path(), "enp3s0", "up", 1, {"device"});
            else if (link == QLatin1String("eth2"))
                addLink(root.path(), "enp4s0", "up", 1, {"device"});
            else if (link == QLatin1String("ethdown"))
                addLink(root.path(), "enp3s0", "down", 1, {"device"}, {}, false);
            else if (link == QLatin1String("wlan"))
                addLink(root.path(), "wlp2s0", "up", 1, {"device", "wireless"}, "DEVTYPE=wlan\n");
            else if (link == QLatin1String("tun"))
                addLink(root.path(), "tun0", "unknown", 65534);
            else if (link == QLatin1String("tunidle"))
                addLink(root.path(), "tun1", "unknown", 65534, {}, {}, false);
            else if (link == QLatin1String("bridge"))
                addLink(root.path(), "br0", "up", 1, {"bridge"}, "DEVTYPE=bridge\n");
            else if (link == QLatin1String("wwan"))
                addLink(root.path(), "wwan0", "up", 519, {"device"}, "DEVTYPE=wwan\n");
        }
        QCOMPARE(platform::createConnectivityMonitor(root.path())->current(), kinds);
    }

    void aLinkComingUpIsReportedFromTheKernelsNotifications() {
        // Needs a network namespace of its own, so the machine's own links stay untouched.
        if (QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty())
            QSKIP("unshare or ip is not available");
        QProcess probe;
        // The first argument after the sh -c script becomes $0, here the probe's path. Sysfs is
        // mounted again because a mount shows the links of the network namespace it was made in,
        // and the separate mount namespace keeps that from the rest of the system. With exec the
        // probe replaces the shell, so the exit code read below is its own.
        probe.start(QStringLiteral("unshare"),
                    {QStringLiteral("--net"), QStringLiteral("--mount"), QStringLiteral("sh"),
                     QStringLiteral("-c"),
                     QStringLiteral("mount -t sysfs sysfs /sys && exec \"$0\""),
                     QStringLiteral(CONNECTIVITY_PROBE)});
        QVERIFY(probe.waitForFinished(20000));
        const QByteArray output = probe.readAllStandardOutput();
        // A failure before the first line of output means the namespace could not be set up, which
        // skips the test. Once "before" was printed, a bad exit code counts as a real failure.
        if (probe.exitCode() != 0 && !output.contains("before"))
            QSKIP("network namespaces are not available here");
        QCOMPARE(probe.exitCode(), 0);
        QCOMPARE(output, QByteArray("before none\nchanged other\n"));
    }
};

QTEST_GUILESS_MAIN(TestConnectivity)
#include "tst_connectivity.moc"
