// The speed-test pages' controllers: the start rules, how the line test ends, and the
// acceleration test's tunnel rulings, against the speed-test stand-in with a scripted tunnel and
// instant pauses.
#include "app/connection/connectiontimers.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/pages/speedtest/accelerationspeedtest.h"
#include "app/pages/speedtest/install.h"
#include "app/pages/speedtest/linespeedtest.h"
#include "app/pages/speedtest/speedteststart.h"
#include "app/speedtest/speedtestsettings.h"
#include "tests/api/backendfixture.h"
#include "tests/speedtest/speedtestguards.h"
#include "tests/speedtest/speedtesttimers.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QTimer>
#include <QtTest>
#include <qcoro/qcorotimer.h>

using app::pages::speedtest::AccelerationSpeedTestController;
using app::pages::speedtest::LineSpeedTestController;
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

    // The line test against the stand-in, with these company settings and this ping port.
    LineSpeedTestController *openLineTest(const char *settings, const QString &pingPort) {
        app::UserStore::instance().companyConfig() = app::CompanyConfigRecord(
            ordered_json::parse(std::string(R"({"speedTestConfig":)") + settings + "}"));
        ordered_json proxy = ordered_json::object();
        proxy["server"] = "127.0.0.1";
        proxy["port"] = std::to_string(m_server->port());
        proxy["pingPort"] = pingPort.toStdString();
        app::Navigator::instance().open(QStringLiteral("/speedTestAccess"),
                                        QString::fromStdString(proxy.dump()));
        return app::ControllerRegistry::instance().find<LineSpeedTestController>();
    }
    [[nodiscard]] bool requestReachedTheStandIn(const char *method) const {
        const QList<vendorsim::JournalEntry> &journal = m_server->journal();
        return std::any_of(journal.cbegin(), journal.cend(),
                           [method](const vendorsim::JournalEntry &e) { return e.method == method; });
    }
    [[nodiscard]] bool uploadReachedTheStandIn() const { return requestReachedTheStandIn("POST"); }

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
        app::UserStore::instance().companyConfig() = std::nullopt;
        m_server->setUploadRate(0);
        m_server->clearJournal();
    }

    // Leaving the line test while it uploads 4e9 bytes: the window was never held, the upload's
    // connection ends at once, nothing went to the disk and nothing stays there.
    void leavingTheLineTestEndsItsUploadAtOnce() {
        const QString path = QCoro::waitFor(app::speedtest::speedTestUploadFilePath());
        {
            QFile stale(path);
            QVERIFY(stale.open(QIODevice::WriteOnly));
            stale.write(QByteArray(4096, '\0'));
        }
        const speedtesttest::FileSizeLimit diskBound(64 * 1024 * 1024);
        m_server->setUploadRate(8);
        const int pingsBefore = m_server->pingConnections();
        auto *test =
            openLineTest(R"({"downloadFileSize":100000,"pingTimes":3,"uploadFileSize":4000000000})",
                         QString::number(m_server->pingPort()));
        QVERIFY(test);
        // Watched from the download's arrival to the leave: the first secure connection's set-up
        // (the system certificates are read once) is not the upload's.
        QTRY_VERIFY_WITH_TIMEOUT(requestReachedTheStandIn("GET"), 10000);
        const speedtesttest::LoopWatch loop;
        QTRY_VERIFY_WITH_TIMEOUT(uploadReachedTheStandIn(), 10000);
        QVERIFY(speedtesttest::establishedConnectionsTo(m_server->port()) > 0);
        const qint64 longestGapMs = loop.longestGapMs();
        app::Navigator::instance().goBack();
        QTRY_COMPARE_WITH_TIMEOUT(speedtesttest::establishedConnectionsTo(m_server->port()), 0,
                                  2000);
        QVERIFY(!QFileInfo::exists(path));
        QTest::qWait(300);
        QCOMPARE(m_server->pingConnections(), pingsBefore);
        QVERIFY2(longestGapMs < 300, qPrintable(QString::number(longestGapMs)));
    }

    // The latency series stops with its page: no socket is opened after the page has gone.
    void theLatencySeriesEndsWithItsPage() {
        const int before = m_server->pingConnections();
        auto *test = openLineTest(R"({"downloadFileSize":100000,"pingTimes":1000,)"
                                  R"("uploadFileSize":100000})",
                                  QString::number(m_server->pingPort()));
        QVERIFY(test);
        QTRY_VERIFY_WITH_TIMEOUT(m_server->pingConnections() >= before + 3, 10000);
        app::Navigator::instance().goBack();
        const int atLeave = m_server->pingConnections();
        QTest::qWait(500);
        QVERIFY2(m_server->pingConnections() <= atLeave + 1,
                 qPrintable(QStringLiteral("%1 tries after leaving")
                                .arg(m_server->pingConnections() - atLeave)));
        QVERIFY(m_server->pingConnections() - before < 1000);
    }

    // A ping port of 0 names no target: the toast, and the test goes no further.
    void aPingPortOfZeroCannotBeUsed() {
        const int before = m_server->pingConnections();
        auto *test = openLineTest(R"({"downloadFileSize":100000,"pingTimes":3,)"
                                  R"("uploadFileSize":100000})",
                                  QStringLiteral("0"));
        QVERIFY(test);
        QTRY_COMPARE_WITH_TIMEOUT(app::DialogService::instance().toastMessage(),
                                  QStringLiteral("serverCannotBeUsedSpeed"), 10000);
        QTest::qWait(300);
        QVERIFY(!test->finished());
        QVERIFY(test->upload() != QLatin1String("-"));
        QCOMPARE(test->delay(), QStringLiteral("-"));
        QCOMPARE(m_server->pingConnections(), before);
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
