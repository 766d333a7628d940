// Which answer the connectivity check takes: the system's connectivity service weighed against the
// kernel's default routes and the interface scan.
#include "app/api/connectivity.h"
#include "platform/routetable.h"
#include "tests/e2e/privatenetwork.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QTest>

#include <qcoro/qcorotask.h>

using Reachability = QNetworkInformation::Reachability;
using Medium = QNetworkInformation::TransportMedium;
using app::ScannedInterface;

// Both types travel through QTest's data columns as Qt meta types, which addColumn and QFETCH rely
// on below. An empty optional is a value in its own right: no service answered.
Q_DECLARE_METATYPE(std::optional<app::ServiceAnswer>)
Q_DECLARE_METATYPE(QList<app::ScannedInterface>)

namespace {

// The tables as the kernel prints them, padding included.
const QByteArray ipv4Heading =
    "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU"
    "\tWindow\tIRTT                                                  \n";
const QByteArray ipv4Subnet =
    "eth0\t0000A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0                          \n";
const QByteArray ipv4Default =
    "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0                          \n";
// A default route the administrator took down: its flags lack "up".
const QByteArray ipv4DefaultDown =
    "eth0\t00000000\t0100A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0                          \n";
// The kernel's own "unreachable" ::/0 on the loopback, in every IPv6 table.
const QByteArray ipv6Unreachable =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo\n";
// The prefix length is hex as well: 40 means /64, so fe80::/64 is an ordinary on-link route.
const QByteArray ipv6LinkLocal =
    "fe800000000000000000000000000000 40 00000000000000000000000000000000 00 "
    "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0\n";
// Destination and prefix length are zero, as in the unreachable entry. What sets this one apart is
// the gateway fe80::1, the flags ending in 3 (up and gateway) and the eth0 device.
const QByteArray ipv6Default =
    "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
    "fe800000000000000000000000000001 00000400 00000002 00000000 00000003     eth0\n";

// Each link built here is administratively up, and only "running" varies. A row models a missing
// carrier by passing false for it.
ScannedInterface scannedLink(const char *name, const char *kind, bool running = true) {
    ScannedInterface interface;
    interface.name = QString::fromLatin1(name);
    interface.kind = QString::fromLatin1(kind);
    interface.up = true;
    interface.running = running;
    return interface;
}

ScannedInterface loopback() {
    ScannedInterface interface = scannedLink("lo", "other");
    interface.loopback = true;
    return interface;
}

// ServiceAnswer holds plain integers, hence the casts. The medium defaults to Unknown, so a row
// that names none also tests what happens when the service tells no medium.
std::optional<app::ServiceAnswer> told(Reachability reachability, Medium medium = Medium::Unknown) {
    return app::ServiceAnswer{int(reachability), int(medium)};
}

} // namespace

class TestConnectivity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The columns hold raw kernel text instead of interface names, so each row covers the table
    // parser together with the decision. Rows without a Disconnected answer leave both tables
    // empty: their kinds can come only from the service's medium or from the scanned links.
    void serviceAndRoutesDecideTheKinds_data() {
        QTest::addColumn<std::optional<app::ServiceAnswer>>("service");
        QTest::addColumn<QList<ScannedInterface>>("interfaces");
        QTest::addColumn<QByteArray>("ipv4");
        QTest::addColumn<QByteArray>("ipv6");
        QTest::addColumn<QStringList>("kinds");
        const QList<ScannedInterface> wired{loopback(), scannedLink("eth0", "ethernet")};
        // A host without an IPv6 uplink still lists ::/0 on lo. Keeping that line in the
        // Disconnected rows shows that it is never mistaken for a way out.
        const QByteArray noIpv6 = ipv6Unreachable + ipv6LinkLocal;
        const QStringList ethernet{QStringLiteral("ethernet")};
        const QStringList none{QStringLiteral("none")};

        // The service manages no link it would call the uplink.
        QTest::newRow("disconnected, IPv4 default route over the wired link")
            << told(Reachability::Disconnected) << wired << ipv4Heading + ipv4Subnet + ipv4Default
            << noIpv6 << ethernet;
        // The IPv4 table has the subnet route alone, so eth0 can be found only through the IPv6
        // table.
        QTest::newRow("disconnected, IPv6 default route only")
            << told(Reachability::Disconnected) << wired << ipv4Heading + ipv4Subnet
            << noIpv6 + ipv6Default << ethernet;
        QTest::newRow("disconnected, no default route")
            << told(Reachability::Disconnected) << wired << ipv4Heading + ipv4Subnet << noIpv6
            << none;
        // The route names eth0 and eth0 is scanned, but running is false, so the route does not
        // count.
        QTest::newRow("disconnected, the default route's link has no carrier")
            << told(Reachability::Disconnected)
            << QList<ScannedInterface>{loopback(), scannedLink("eth0", "ethernet", false)}
            << ipv4Heading + ipv4Default << noIpv6 << none;
        QTest::newRow("disconnected, the default route is down")
            << told(Reachability::Disconnected) << wired << ipv4Heading + ipv4DefaultDown << noIpv6
            << none;
        QTest::newRow("disconnected, the default route leads over a link the scan lacks")
            << told(Reachability::Disconnected) << QList<ScannedInterface>{loopback()}
            << ipv4Heading + ipv4Default << noIpv6 << none;

        // docker0 is up but not running, so it adds nothing. The expected list is compared in
        // order: ethernet first, then wifi.
        QTest::newRow("online, medium untold: the links tell")
            << told(Reachability::Online)
            << QList<ScannedInterface>{loopback(), scannedLink("eth0", "ethernet"),
                                       scannedLink("wlan0", "wifi"),
                                       scannedLink("docker0", "ethernet", false)}
            << QByteArray() << QByteArray()
            << QStringList{QStringLiteral("ethernet"), QStringLiteral("wifi")};
        // The scan knows a wired link only, so the expected wifi proves that a medium told by the
        // service wins over the links.
        QTest::newRow("online over wi-fi")
            << told(Reachability::Online, Medium::WiFi) << wired << QByteArray() << QByteArray()
            << QStringList{QStringLiteral("wifi")};
        QTest::newRow("local network only still counts")
            << told(Reachability::Local, Medium::Ethernet) << wired << QByteArray() << QByteArray()
            << ethernet;
        QTest::newRow("cellular") << told(Reachability::Site, Medium::Cellular) << wired
                                  << QByteArray() << QByteArray()
                                  << QStringList{QStringLiteral("mobile")};
        QTest::newRow("the service cannot tell")
            << told(Reachability::Unknown, Medium::Ethernet) << wired << QByteArray()
            << QByteArray() << ethernet;
        QTest::newRow("no service") << std::optional<app::ServiceAnswer>() << wired << QByteArray()
                                    << QByteArray() << ethernet;
        QTest::newRow("no service, nothing but the loopback")
            << std::optional<app::ServiceAnswer>() << QList<ScannedInterface>{loopback()}
            << QByteArray() << QByteArray() << none;
    }
    void serviceAndRoutesDecideTheKinds() {
        QFETCH(std::optional<app::ServiceAnswer>, service);
        QFETCH(QList<ScannedInterface>, interfaces);
        QFETCH(QByteArray, ipv4);
        QFETCH(QByteArray, ipv6);
        QFETCH(QStringList, kinds);
        QCOMPARE(app::connectionKindsOf(service, interfaces,
                                        platform::defaultRouteInterfaces(ipv4, ipv6)),
                 kinds);
    }

    // eth0 appears in three default routes, two IPv4 and one IPv6, and is listed once. In the
    // second check left(20) keeps "eth0", the zero destination and "0100A8" of the gateway. The
    // flags and mask are missing, so the line cannot be judged and is dropped.
    void defaultRoutesAreNamedOnce() {
        QCOMPARE(platform::defaultRouteInterfaces(ipv4Heading + ipv4Default + ipv4Default,
                                                  ipv6Unreachable + ipv6Default),
                 QStringList{QStringLiteral("eth0")});
        // A table cut inside its last line names nothing from that line.
        QCOMPARE(platform::defaultRouteInterfaces(ipv4Heading + ipv4Default.left(20), {}),
                 QStringList());
    }

    // Runs before any backend is loaded: the process keeps the first one that loads.
    void theScanAnswersWhenNoBackendLoads() {
        // No plugin carries this name, so no instance comes into being and the query has to fall
        // back on the interface scan.
        app::installSystemConnectionKindsQuery({QStringLiteral("not-a-backend")});
        const QStringList kinds = QCoro::waitFor(app::currentConnectionKinds());
        QVERIFY(!QNetworkInformation::instance());
        // The kinds depend on the machine running the test, so the expected value is the scan's
        // own answer.
        QCOMPARE(kinds, QCoro::waitFor(app::interfaceConnectionKinds()));
    }

    // The system's own service, routes and links: a default route over a link that is up makes a
    // usable network, whatever medium the service can tell. The test has a network of its own, a
    // wired link with a default route, where this machine allows one.
    void aDefaultRouteOverALinkThatIsUpIsAUsableNetwork() {
        if (QNetworkInformation::availableBackends().isEmpty())
            QSKIP("no connectivity backend on this machine");
        const QStringList routed = platform::defaultRouteInterfaces();
        const QList<ScannedInterface> links = app::scanInterfaces();
        // The service's answer can be judged only if a default route really leads over a wired
        // link with a carrier. The route table and the scan are read directly here, apart from the
        // query under test.
        const bool overAWiredLink =
            std::any_of(links.cbegin(), links.cend(), [&routed](const ScannedInterface &link) {
                return routed.contains(link.name) && link.up && link.running && !link.loopback &&
                       link.kind == QLatin1String("ethernet");
            });
        // main has already tried to enter the private network. The returned record is read here
        // for the reason shown with the skip: the card's if the network is private, otherwise the
        // network's.
        if (!overAWiredLink) {
            const e2e::WalkNetwork &network = e2e::enterPrivateNetwork();
            QSKIP(qPrintable(QStringLiteral("no default route over a wired link that is up here: ") +
                             QString::fromStdString(network.isPrivate ? network.cardReason
                                                                      : network.reason)));
        }
        // The previous slot verified that no instance exists, so this call can still load a real
        // backend.
        app::installSystemConnectionKindsQuery();
        const QStringList kinds = QCoro::waitFor(app::currentConnectionKinds());
        QVERIFY(QNetworkInformation::instance());
        // Either kind passes, because a medium told by the service takes precedence over the kind
        // found by the scan.
        QVERIFY2(kinds.contains(QStringLiteral("ethernet")) ||
                     kinds.contains(QStringLiteral("wifi")),
                 qPrintable(kinds.join(QLatin1Char(','))));
        QVERIFY(QCoro::waitFor(app::hasInternetConnection()));
    }
};

// A hand-written main allows the network to be entered before QCoreApplication is constructed,
// which a QTest main macro would not.
int main(int argc, char **argv) {
    // Before any thread starts: a namespace taken later would hold the calling thread alone.
    e2e::enterPrivateNetwork();
    QCoreApplication application(argc, argv);
    TestConnectivity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectivity.moc"
