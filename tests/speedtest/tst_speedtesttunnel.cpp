// The URL test's tunnel through the real service stand-in: the test brings the core up for the
// accelerated download and takes it down again, and a start the service refuses still ends the
// test, with nothing accelerated. (The target page refuses loopback addresses, so the walk
// through the program runs a location test; this one drives the URL test's controller.)
#include "tests/api/backendfixture.h"
#include "tests/core/coretestenv.h"
#include "tests/speedtest/speedtesttimers.h"

#include "app/connection/connectiontimers.h"
#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/navigator.h"
#include "app/frame/sessionstate.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/install.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QTimer>
#include <QtTest>

using app::pages::speedtest::AccelerationSpeedTestController;
using nlohmann::ordered_json;

namespace {

// What the configuration generation answers for the exit location: the core's document.
ordered_json coreConfig() {
    ordered_json config;
    config["interface_name"] = "";
    config["port"] = 7890;
    config["socks_port"] = 7891;
    config["tunnel_ipv4_address"] = "10.66.66.1/24";
    config["ipv6"] = false;
    config["tunnel_ipv6_address"] = "fd00::1/64";
    return config;
}

QCoro::Task<QString> generateForLocation(ordered_json) {
    co_return QString::fromStdString(coreConfig().dump());
}

// The transcript's events without their time stamps.
QStringList events(const QByteArray &transcript) {
    QStringList lines;
    for (const QString &line : QString::fromUtf8(transcript).split(u'\n')) {
        const qsizetype blank = line.indexOf(u' ');
        if (blank > 0)
            lines << line.mid(blank + 1);
    }
    return lines;
}

qsizetype indexOf(const QStringList &lines, const QString &wanted, qsizetype from = 0) {
    for (qsizetype i = from; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(wanted))
            return i;
    }
    return -1;
}

} // namespace

class TestSpeedTestTunnel : public QObject {
    Q_OBJECT

    std::unique_ptr<vendorsim::SpeedTestServer> m_speed;
    std::unique_ptr<coretest::StandInService> m_service;

    // A fresh service program, with `failing` replies answered "fail", and the client on it.
    void startService(const QByteArray &failing) {
        m_service.reset();
        if (!failing.isEmpty())
            qputenv("PLIMOX_QUENDRAL_FAIL", failing);
        m_service = std::make_unique<coretest::StandInService>(
            QStringLiteral("PlimoXQuendral"),
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/PlimoX"),
            coretest::freePort());
        qunsetenv("PLIMOX_QUENDRAL_FAIL");
        QVERIFY(m_service->started());
        app::CoreServiceClient &client = app::CoreServiceClient::instance();
        client.setServicePort(m_service->port());
        QCoro::waitFor(client.connectServiceSocket());
        QTRY_VERIFY(client.isSocketReady());
    }

    AccelerationSpeedTestController *openUrlTest() {
        ordered_json argument = ordered_json::object();
        argument["type"] = "url";
        for (const ordered_json &point : BackendFixture::instance().server().dropOffPoints()) {
            if (point.value("QNodeCode", std::string()) == "de-fra-1")
                argument["location"] = point;
        }
        argument["url"] = m_speed->url(QStringLiteral("/files/10485760")).toString().toStdString();
        app::Navigator::instance().open(QStringLiteral("/speedTestAccelerateResult"),
                                        QString::fromStdString(argument.dump()));
        return app::ControllerRegistry::instance().find<AccelerationSpeedTestController>();
    }

private Q_SLOTS:
    void initTestCase() {
        app::replacePlatformFacilities(app::PlatformFacilities::createSystem());
        qputenv("LOKARA_STUB_LIST", "eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");
        QCoro::waitFor(app::loadPreferenceStore());
        BackendFixture::instance().signInDemoAccount();
        app::setConnectionStateReporter([](int state) {
            app::SessionState::instance().connectionState() = app::ConnectionState(state);
        });
        app::setLastCoreConfigProvider([] { return std::optional<ordered_json>(coreConfig()); });
        app::setLocationConfigGenerator(&generateForLocation);
        app::replaceCorePlatform(std::make_unique<app::WindowsCorePlatform>());
        app::CoreServiceClient::instance().configure(
            QStringLiteral("PlimoXQuendral"), QStringLiteral("PlimoX"),
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/PlimoX/Core"), {});

        const vendorsim::TestAuthority &authority = BackendFixture::instance().trustedAuthority();
        vendorsim::SpeedTestServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        m_speed = std::make_unique<vendorsim::SpeedTestServer>(options);
        QVERIFY2(m_speed->listen(), qPrintable(m_speed->errorString()));
        m_speed->setDownloadRate(80);

        app::connection::replaceTimerSource(speedtesttest::ScaledTimers::tenfold());
        app::RouteEntry first;
        first.name = QStringLiteral("/main");
        app::Navigator::instance().addRoute(first);
        app::pages::speedtest::install();
        app::Navigator::instance().start(QStringLiteral("/main"));
    }

    void cleanupTestCase() {
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        m_service.reset();
    }

    void init() {
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnected);
        m_speed->clearJournal();
    }

    void cleanup() { app::Navigator::instance().popUntilRoute(app::isMainRoute); }

    // The core comes up after the public download, the accelerated download runs through it,
    // and the core stops before the test finishes.
    void theTunnelRunsForTheAcceleratedDownloadOnly() {
        startService({});
        // The downloads asked for by the time each state came.
        QList<QPair<int, int>> downloadsAtState;
        const auto subscription = app::SessionState::instance().connectionState().listen(
            [this, &downloadsAtState](const app::ConnectionState &state) {
                downloadsAtState.append(
                    {state.state(), m_speed->requestCount(QStringLiteral("/files/10485760"))});
            });
        auto *test = openUrlTest();
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        const QList<QPair<int, int>> expected{{app::ConnectionState::connected, 1},
                                              {app::ConnectionState::disconnected, 2}};
        QCOMPARE(downloadsAtState, expected);
        const QStringList lines = events(m_service->transcript());
        const qsizetype start = indexOf(lines, QStringLiteral("control 128"));
        const qsizetype stop = indexOf(lines, QStringLiteral("control 129"), start + 1);
        QVERIFY2(start >= 0 && stop > start, qPrintable(lines.join(u'\n')));
        QCOMPARE(m_speed->requestCount(QStringLiteral("/files/10485760")), 2);
        QVERIFY(test->publicSpeed() != QLatin1String("0.0"));
        QVERIFY(test->acceleratedSpeed() != QLatin1String("0.0"));
        QCOMPARE(app::SessionState::instance().connectionState().value().state(),
                 app::ConnectionState::disconnected);
    }

    // Leaving while the core is up stops it.
    void leavingMidTunnelStopsTheCore() {
        startService({});
        auto *test = openUrlTest();
        QVERIFY(test);
        QTRY_COMPARE_WITH_TIMEOUT(app::SessionState::instance().connectionState().value().state(),
                                  app::ConnectionState::connected, 30000);
        app::Navigator::instance().goBack();
        QTRY_VERIFY_WITH_TIMEOUT(
            indexOf(events(m_service->transcript()), QStringLiteral("control 129")) >= 0, 10000);
        QTRY_COMPARE(app::SessionState::instance().connectionState().value().state(),
                     app::ConnectionState::disconnected);
    }

    // A start the service refuses: nothing accelerated, and the test still finishes.
    void aRefusedStartStillFinishes() {
        startService("128");
        auto *test = openUrlTest();
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 30000);
        QVERIFY(indexOf(events(m_service->transcript()), QStringLiteral("control 128")) >= 0);
        QCOMPARE(test->acceleratedSpeed(), QStringLiteral("0.0"));
        QCOMPARE(m_speed->requestCount(QStringLiteral("/files/10485760")), 1);
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestSpeedTestTunnel test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speedtesttunnel.moc"
