// The speed-test pages' controllers: the start rules, and the acceleration test's tunnel rulings
// against the speed-test stand-in with a scripted tunnel and instant pauses.
#include "app/connection/connectiontimers.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/install.h"
#include "app/pages/speedtest/speedteststart.h"
#include "tests/api/backendfixture.h"
#include "tests/speedtest/speedtesttimers.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QTimer>
#include <QtTest>
#include <qcoro/qcorotimer.h>

using app::pages::speedtest::AccelerationSpeedTestController;
using nlohmann::ordered_json;

namespace {

// The scripted tunnel: a start that waits for the test to release it, and a count of stops.
struct TunnelScript {
    bool startResult = false;
    bool holdStart = false;
    bool released = false;
    int starts = 0;
    int stops = 0;
};
TunnelScript &script() {
    static TunnelScript value;
    return value;
}

QCoro::Task<bool> scriptedStart(ordered_json) {
    ++script().starts;
    while (script().holdStart && !script().released) {
        QTimer wait;
        wait.setSingleShot(true);
        wait.start(10);
        co_await wait;
    }
    if (script().startResult)
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::connected);
    co_return script().startResult;
}

QCoro::Task<> scriptedStop() {
    ++script().stops;
    app::SessionState::instance().connectionState() =
        app::ConnectionState(app::ConnectionState::disconnected);
    co_return;
}

} // namespace

class TestSpeedTestPages : public QObject {
    Q_OBJECT

    std::unique_ptr<vendorsim::SpeedTestServer> m_server;

    AccelerationSpeedTestController *openUrlTest(const QString &url) {
        ordered_json argument = ordered_json::object();
        argument["type"] = "url";
        argument["location"] = ordered_json::object({{"QNodeCode", "de-fra-1"}});
        argument["url"] = url.toStdString();
        app::Navigator::instance().open(QStringLiteral("/speedTestAccelerateResult"),
                                        QString::fromStdString(argument.dump()));
        return app::ControllerRegistry::instance().find<AccelerationSpeedTestController>();
    }

private Q_SLOTS:
    void initTestCase() {
        // The URL test asks the preferences whether proxy mode is on.
        QCoro::waitFor(app::loadPreferenceStore());
        const vendorsim::TestAuthority &authority = BackendFixture::instance().trustedAuthority();
        vendorsim::SpeedTestServer::Options options;
        options.certificatePath = authority.serverCertificatePath;
        options.privateKeyPath = authority.serverKeyPath;
        m_server = std::make_unique<vendorsim::SpeedTestServer>(options);
        QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
        // Every pause runs out at once; the tunnel's limit after a moment.
        app::connection::replaceTimerSource(
            std::make_unique<speedtesttest::ScaledTimers>([](std::chrono::milliseconds interval) {
                return interval >= std::chrono::seconds(30) ? std::chrono::milliseconds(200)
                                                            : std::chrono::milliseconds(0);
            }));
        app::pages::speedtest::speedTestTunnel() = {&scriptedStart, &scriptedStop};
        app::RouteEntry first;
        first.name = QStringLiteral("/main");
        app::Navigator::instance().addRoute(first);
        app::pages::speedtest::install();
        app::Navigator::instance().start(QStringLiteral("/main"));
    }

    void init() {
        script() = {};
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::disconnected);
    }

    void cleanup() {
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
        app::DialogService::instance().reset();
    }

    void theDefaultProxyIsTheFirstMarkedOne() {
        app::RemoteCoreConfig config;
        QVERIFY(!app::pages::speedtest::pickDefaultProxy(config));
        app::RemoteProxy plain, marked, later;
        plain.name = QStringLiteral("a");
        marked.name = QStringLiteral("b");
        marked.isDefault = true;
        later.name = QStringLiteral("c");
        later.isDefault = true;
        config.proxies = QList<app::RemoteProxy>{plain, marked, later};
        QCOMPARE(app::pages::speedtest::pickDefaultProxy(config)->name, QStringLiteral("b"));
        config.proxies = QList<app::RemoteProxy>{plain};
        QVERIFY(!app::pages::speedtest::pickDefaultProxy(config));
    }

    // Only a disconnected line is measured; every other state shows the notice.
    void aTestStartsOnlyWhileDisconnected() {
        for (int state = 0; state <= 4; ++state) {
            app::DialogService::instance().reset();
            app::SessionState::instance().connectionState() = app::ConnectionState(state);
            QCOMPARE(app::pages::speedtest::mayStartSpeedTest(), state == 0);
            QCOMPARE(app::DialogService::instance().dialogCount(), state == 0 ? 0 : 1);
        }
    }

    // A tunnel that does not start ends the accelerated phase with 0.0, and the test finishes.
    void aFailedTunnelStartGivesZeroAndFinishes() {
        script().startResult = false;
        auto *test = openUrlTest(m_server->url(QStringLiteral("/files/10485760")).toString());
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 20000);
        QCOMPARE(script().starts, 1);
        QCOMPARE(test->acceleratedSpeed(), QStringLiteral("0.0"));
        QVERIFY(test->publicSpeed() != QLatin1String("0.0"));
        QCOMPARE(test->effect(), QStringLiteral("0"));
        QCOMPARE(test->delay(), QString(QChar(0x2014)));
    }

    // A tunnel that comes up: the download through it, then the tunnel stops and the test ends.
    void theTunnelIsStartedAndStopped() {
        script().startResult = true;
        auto *test = openUrlTest(m_server->url(QStringLiteral("/files/10485760")).toString());
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 20000);
        QCOMPARE(script().starts, 1);
        QVERIFY(script().stops >= 1);
        QVERIFY(test->acceleratedSpeed() != QLatin1String("0.0"));
        QCOMPARE(app::SessionState::instance().connectionState().value().state(), 0);
    }

    // Leaving while the tunnel starts: the start that completes later is stopped at once.
    void aStartThatCompletesAfterLeavingIsStopped() {
        script().startResult = true;
        script().holdStart = true;
        openUrlTest(m_server->url(QStringLiteral("/files/10485760")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(script().starts, 1, 20000);
        app::Navigator::instance().goBack();
        const int stopsAtLeave = script().stops;
        script().released = true;
        QTRY_COMPARE(script().stops, stopsAtLeave + 1);
        QCOMPARE(app::SessionState::instance().connectionState().value().state(), 0);
    }

    // No state 2 within the limit: the phase ends empty, and the late start is stopped.
    void noTunnelWithinTheLimitEndsThePhase() {
        script().startResult = true;
        script().holdStart = true;
        auto *test = openUrlTest(m_server->url(QStringLiteral("/files/10485760")).toString());
        QTRY_VERIFY_WITH_TIMEOUT(test->finished(), 20000);
        QCOMPARE(test->acceleratedSpeed(), QStringLiteral("0.0"));
        const int stops = script().stops;
        script().released = true;
        QTRY_COMPARE(script().stops, stops + 1);
    }

    // A file below 10 MiB: the notice, which only its button closes, and nothing further.
    void aSmallUrlShowsTheSizeNotice() {
        auto *test = openUrlTest(m_server->url(QStringLiteral("/files/5242880")).toString());
        QTRY_COMPARE_WITH_TIMEOUT(app::DialogService::instance().dialogCount(), 1, 20000);
        const auto &entry = app::DialogService::instance().model().entries().back();
        QVERIFY(entry.options.properties.value(QStringLiteral("content"))
                    .toString()
                    .contains(QStringLiteral("5120.00KB")));
        QVERIFY(!entry.options.closesOnBack);
        QTest::qWait(300);
        QVERIFY(!test->finished());
        QCOMPARE(script().starts, 0);
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestSpeedTestPages test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_speedtestpages.moc"
