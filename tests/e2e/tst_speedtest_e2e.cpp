// The speed tests as a user runs them: from the mine page to the speed-test home, the line test
// against the paced speed-test stand-in (download, upload and latency), then the acceleration
// test of an exit location (the public and the accelerated download, the effect and the delay
// with the entry router's upstream time), with the real program and the service stand-in on a
// private X server.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include "vendor-sim/backend/speedtestserver.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <cmath>
#include <memory>

using e2e::contents;
using e2e::isDark;

namespace {

// The stand-in's paces in megabits per second, the upstream time its probe reports, and the
// company's speed-test settings: transfers of several seconds, so the set-up of a connection
// weighs little in the measured speed.
constexpr double publicMbps = 20;
constexpr double acceleratedMbps = 40;
constexpr double uploadMbps = 10;
constexpr double probeRttMs = 30;
// How far a measured line may be from its pace. A sanitizer build runs the client several times
// slower and measures the paced line some 15 % low; a wrong unit or window is off by far more.
#if defined(__SANITIZE_ADDRESS__)
constexpr double lineTolerance = 0.25;
#else
constexpr double lineTolerance = 0.10;
#endif
constexpr int downloadBytes = 10485760;
constexpr int uploadBytes = 5242880;
constexpr int pingTimes = 3;

// Points of the main window, from the page layouts (window coordinates; the title bar is 56
// high): the mine page's first menu row "Internet Test" under the user card; the speed-test
// home's two cards (16 from the sides, 72 high, 12 apart, from 16 under the title bar); a point
// of the gauge's value arc just after its start at the lower left (the 200 x 200 dial 50 under
// the title bar, its ring 15 wide); the target page's "Go" button at the bottom.
constexpr QPoint mineTabPoint = e2e::settingsTabPoint;
constexpr QPoint internetTestRowPoint(187, 196);
constexpr QPoint accessTestCardPoint(187, 107);
constexpr QPoint accelerateTestCardPoint(187, 191);
constexpr QPoint gaugeArcPoint(111, 259);
constexpr QPoint goButtonPoint(187, 664);
constexpr QPoint backArrowPoint(20, 28);
// Where the back arrow of a page's title bar is drawn, and where the home's "Local IP" value
// shows once the page has loaded.
constexpr QRect backArrowBox(14, 22, 14, 12);
constexpr QRect localIpValueBox(260, 348, 90, 18);

// The gauge's value arc is a cyan to blue gradient; its track and the page are light grey.
bool isGaugeArc(std::optional<quint32> colour) {
    return colour && int((*colour >> 16) & 0xff) < 0xa0 && int(*colour & 0xff) > 0xc0;
}

} // namespace

class TestSpeedTestEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);

        // The speed-test hosts behind the stand-ins' authority, their addresses in the seeded
        // exit locations and entry proxies, the probe's port in the program's settings.
        const QString authority = m_walk.homePath(QStringLiteral("authority"));
        vendorsim::SpeedTestServer::Options options;
        options.certificatePath = authority + QStringLiteral("/server.pem");
        options.privateKeyPath = authority + QStringLiteral("/server.key");
        m_speed = std::make_unique<vendorsim::SpeedTestServer>(options);
        QVERIFY2(m_speed->listen(), qPrintable(m_speed->errorString()));
        m_speed->setDownloadRate(publicMbps);
        m_speed->setAcceleratedDownloadRate(acceleratedMbps);
        m_speed->setUploadRate(uploadMbps);
        m_speed->setProbeRtt(probeRttMs);
        vendorsim::BackendServer &backend = m_walk.standIns().backend();
        backend.setSpeedTestPorts(m_speed->port(), m_speed->pingPort());
        backend.companyConfig()["speedTestConfig"] = {{"downloadFileSize", downloadBytes},
                                                      {"pingTimes", pingTimes},
                                                      {"uploadFileSize", uploadBytes}};
        QFile settings(m_walk.homePath(QStringLiteral("settings.json")));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        QJsonObject overrides = QJsonDocument::fromJson(settings.readAll()).object();
        settings.close();
        overrides.insert(QStringLiteral("upstreamProbePort"), int(m_speed->probePort()));
        QVERIFY(settings.open(QIODevice::WriteOnly | QIODevice::Truncate));
        settings.write(QJsonDocument(overrides).toJson());
        settings.close();

        E2E_START_TO_HOME(m_walk);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void theMinePageOpensTheSpeedTestHome() {
        QVERIFY(click(mineTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open mine page"), 10000);
        QTest::qWait(500);
        QVERIFY(click(internetTestRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open speed test main"), 10000);
        // In place once its title bar's back arrow is (the mine page has none), and loaded once
        // the address the backend saw shows in place of the placeholder.
        QTRY_VERIFY2_WITH_TIMEOUT(anyPixelIn(backArrowBox, isDark) &&
                                      anyPixelIn(localIpValueBox, isDark),
                                  "the home did not load", 10000);
        // The stack takes no taps until the slide's last frames are done.
        QTest::qWait(600);
        screenshot(QStringLiteral("e2e-speedtest-home.png"));
    }

    // Download and upload at the stand-in's paces, then the latency of the loopback target.
    void theLineTestMeasuresThePacedLine() {
        QVERIFY(click(accessTestCardPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO 开始下载"), 15000);
        QTRY_VERIFY2_WITH_TIMEOUT(isGaugeArc(m_walk.window().pixel(gaugeArcPoint)),
                                  "the gauge does not move", 5000);
        screenshot(QStringLiteral("e2e-speedtest-gauge.png"));

        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO packetLoss : "), 30000);
        const double download = loggedNumber("downloadSpeed");
        const double upload = loggedNumber("uploadSpeed");
        // Within a tenth of the paces: a loaded machine slows the transfers a little, a wrong
        // unit or window would be off by far more.
        QVERIFY2(std::abs(download - publicMbps) <= publicMbps * lineTolerance,
                 qPrintable(QString::number(download)));
        QVERIFY2(std::abs(upload - uploadMbps) <= uploadMbps * lineTolerance,
                 qPrintable(QString::number(upload)));
        // Every try reached the stand-in's latency target, the one listener on its port. (How
        // many it accepted is no measure: a try that resets before the accept leaves no trace.)
        QVERIFY(loggedNumber("delay") >= 0 && loggedNumber("delay") < 20);
        QCOMPARE(loggedNumber("packetLoss"), 0.0);
        QVERIFY(m_speed->lastUploadBytes() > uploadBytes);
        QTest::qWait(800);
        screenshot(QStringLiteral("e2e-speedtest-line.png"));
    }

    // A location test: the public download, the accelerated one through the entry host, the
    // router's upstream time in the delay; it never brings the tunnel up.
    void theAccelerationTestComparesBothDownloads() {
        const qsizetype before = transcript().size();
        QVERIFY(click(backArrowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO close speed test access"), 10000);
        QTest::qWait(500);
        QVERIFY(click(accelerateTestCardPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open speed test accelerate"), 10000);
        QTest::qWait(800);
        QVERIFY(click(goButtonPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open speed test accelerate result"), 10000);

        // The test's last log line is its packet loss, the second one of the walk.
        QTRY_COMPARE_WITH_TIMEOUT(log().count(" INFO packetLoss : "), 2, 40000);
        const double plain = loggedNumber("publicDownloadSpeed");
        const double accelerated = loggedNumber("vantoDownloadSpeed");
        QVERIFY2(std::abs(plain - publicMbps) <= publicMbps * 0.05,
                 qPrintable(QString::number(plain)));
        QVERIFY2(std::abs(accelerated - acceleratedMbps) <= acceleratedMbps * 0.05,
                 qPrintable(QString::number(accelerated)));
        QVERIFY2(std::abs(loggedNumber("effect") - 100) <= 10,
                 qPrintable(QString::number(loggedNumber("effect"))));
        const double delay = loggedNumber("delay");
        QVERIFY2(delay >= probeRttMs && delay < probeRttMs + 10,
                 qPrintable(QString::number(delay)));
        QCOMPARE(m_speed->requestCount(QStringLiteral("/upstreams")), 1);
        QVERIFY(!transcript().mid(before).contains(QStringLiteral("control 128")));
        QTest::qWait(800);
        screenshot(QStringLiteral("e2e-speedtest-acceleration.png"));
    }

private:
    [[nodiscard]] QStringList transcript() const { return m_walk.transcript(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    bool click(QPoint point) { return m_walk.window().click(point); }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }
    [[nodiscard]] bool anyPixelIn(QRect box, bool (*wanted)(std::optional<quint32>)) {
        const QImage image = m_walk.window().grab();
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                if (wanted(image.pixel(x, y)))
                    return true;
            }
        }
        return false;
    }
    // The number of the newest log line "<name> : <number>", NaN when there is none.
    [[nodiscard]] double loggedNumber(const char *name) const {
        const QRegularExpression line(
            QStringLiteral(" INFO %1 : ([0-9.-]+)\\n").arg(QString::fromLatin1(name)));
        double value = std::nan("");
        for (auto match = line.globalMatch(QString::fromUtf8(log())); match.hasNext();)
            value = match.next().captured(1).toDouble();
        return value;
    }

    e2e::Walk m_walk;
    std::unique_ptr<vendorsim::SpeedTestServer> m_speed;
};

QTEST_GUILESS_MAIN(TestSpeedTestEndToEnd)
#include "tst_speedtest_e2e.moc"
