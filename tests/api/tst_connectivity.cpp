// Which answer the connectivity check takes: the system's connectivity service where one of its
// backends loads on this machine, the interface scan where none does or it cannot tell.
#include "app/api/connectivity.h"

#include <QCoreApplication>
#include <QNetworkInformation>
#include <QTest>

#include <qcoro/qcorotask.h>

using Reachability = QNetworkInformation::Reachability;
using Medium = QNetworkInformation::TransportMedium;

Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestConnectivity : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void reachabilityDecidesTheKinds_data() {
        QTest::addColumn<Reachability>("reachability");
        QTest::addColumn<Medium>("medium");
        QTest::addColumn<std::optional<QStringList>>("kinds");
        const auto kinds = [](const char *kind) {
            return std::optional<QStringList>(QStringList{QString::fromLatin1(kind)});
        };
        QTest::newRow("disconnected, whatever adapter is up")
            << Reachability::Disconnected << Medium::Ethernet << kinds("none");
        QTest::newRow("online over wi-fi") << Reachability::Online << Medium::WiFi << kinds("wifi");
        QTest::newRow("online, medium untold")
            << Reachability::Online << Medium::Unknown << kinds("other");
        QTest::newRow("local network only still counts")
            << Reachability::Local << Medium::Ethernet << kinds("ethernet");
        QTest::newRow("cellular") << Reachability::Site << Medium::Cellular << kinds("mobile");
        QTest::newRow("the service cannot tell")
            << Reachability::Unknown << Medium::Ethernet << std::optional<QStringList>();
    }
    void reachabilityDecidesTheKinds() {
        QFETCH(Reachability, reachability);
        QFETCH(Medium, medium);
        QFETCH(std::optional<QStringList>, kinds);
        QCOMPARE(app::connectionKindsOfReachability(int(reachability), int(medium)), kinds);
    }

    // Runs before any backend is loaded: the process keeps the first one that loads.
    void theScanAnswersWhenNoBackendLoads() {
        app::installSystemConnectionKindsQuery({QStringLiteral("not-a-backend")});
        const QStringList kinds = QCoro::waitFor(app::currentConnectionKinds());
        QVERIFY(!QNetworkInformation::instance());
        QCOMPARE(kinds, QCoro::waitFor(app::interfaceConnectionKinds()));
    }

    void theSystemServiceAnswersWhenABackendLoads() {
        if (QNetworkInformation::availableBackends().isEmpty())
            QSKIP("no connectivity backend on this machine");
        app::installSystemConnectionKindsQuery();
        const QStringList kinds = QCoro::waitFor(app::currentConnectionKinds());
        const QNetworkInformation *information = QNetworkInformation::instance();
        QVERIFY(information);
        const int medium = information->supports(QNetworkInformation::Feature::TransportMedium)
                               ? int(information->transportMedium())
                               : int(Medium::Unknown);
        const std::optional<QStringList> told =
            app::connectionKindsOfReachability(int(information->reachability()), medium);
        QCOMPARE(kinds, told.value_or(QCoro::waitFor(app::interfaceConnectionKinds())));
        QCOMPARE(QCoro::waitFor(app::hasInternetConnection()), !app::isNoNetwork(kinds));
    }
};

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    TestConnectivity test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectivity.moc"
