// The measuring rules without a network: the sample throttle, the latency statistics, the
// effect and bars, the company settings and the request addresses.
#include "app/frame/userstore.h"
#include "app/speedtest/speedsample.h"
#include "app/speedtest/speedtestsettings.h"
#include "app/speedtest/tcplatency.h"

#include <QtTest>

#include <cmath>

using namespace app::speedtest;
using namespace std::chrono_literals;

// Lets a list of tries serve as a test data column; an empty entry is a try that failed.
Q_DECLARE_METATYPE(std::vector<std::optional<double>>)

namespace {

// A progress event at `atMs` after the start.
struct Event {
    // Counted from the start of the transfer, not from the previous event.
    int atMs;
    qint64 received;
    qint64 total;
};

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template at global
// scope.
Q_DECLARE_METATYPE(QList<Event>)

class TestSpeedEngine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void throttleReportsOnceASecondAndAlwaysTheLast_data();
    void throttleReportsOnceASecondAndAlwaysTheLast();
    void elapsedTimeCountsAtLeastOneMillisecond();
    void latencyStatistics_data();
    void latencyStatistics();
    void effectAndBars_data();
    void effectAndBars();
    void missingSettingsReadAsZero_data();
    void missingSettingsReadAsZero();
    void requestAddressesAreJoinedText();
    void lastSpeedIsThePhaseResult();
};

void TestSpeedEngine::throttleReportsOnceASecondAndAlwaysTheLast_data() {
    QTest::addColumn<QList<Event>>("events");
    // Index of the event reported, its interval and whether it is the last.
    QTest::addColumn<QList<int>>("reported");
    // Milliseconds since the previous report, or since the start for the first one; dropped events
    // do not count.
    QTest::addColumn<QList<int>>("intervals");

    // The last event is reported although only 800 ms have passed; the two before it are dropped.
    QTest::newRow("done within the first second")
        << QList<Event>{{200, 100, 1000}, {500, 600, 1000}, {800, 1000, 1000}} << QList<int>{2}
        << QList<int>{800};
    // 400 and 999 ms come too early, while 1000 is exactly a second and is reported. 1900 is only
    // 900 ms later and is dropped; 2001 is 1001 ms later and is reported. 2100 follows after 99 ms
    // but is reported because all 10 of 10 bytes are there.
    QTest::newRow("events closer than a second dropped")
        << QList<Event>{{400, 1, 10},  {999, 2, 10},  {1000, 3, 10},
                        {1900, 4, 10}, {2001, 5, 10}, {2100, 10, 10}}
        << QList<int>{2, 4, 5} << QList<int>{1000, 1001, 99};
    // Zero of zero bytes counts as complete, so an empty transfer still gives its one final
    // report.
    QTest::newRow("empty body") << QList<Event>{{3, 0, 0}} << QList<int>{0} << QList<int>{3};
}

void TestSpeedEngine::throttleReportsOnceASecondAndAlwaysTheLast() {
    QFETCH(QList<Event>, events);
    QFETCH(QList<int>, reported);
    QFETCH(QList<int>, intervals);
    const SteadyTime start{};
    SampleThrottle throttle(start);
    QList<int> seen;
    QList<int> seenIntervals;
    for (int i = 0; i < events.size(); ++i) {
        const Event &event = events[i];
        // The time is passed in, so the test decides it and need not wait for a real clock.
        const auto sample = throttle.onProgress(event.received, event.total,
                                                start + std::chrono::milliseconds(event.atMs));
        if (!sample)
            continue;
        seen.append(i);
        seenIntervals.append(sample->intervalMs);
        QCOMPARE(sample->done, event.received == event.total);
        // The speed is the average since the start, not since the previous report: the expected
        // value uses all bytes received and the full time.
        QCOMPARE(sample->mbps, megabitsPerSecond(event.received, event.atMs));
    }
    QCOMPARE(seen, reported);
    QCOMPARE(seenIntervals, intervals);
}

// Start and end are the same instant, which would divide by zero. Taken as 1 ms, 125,000 bytes are
// 1 Mbit in a thousandth of a second, hence 1000 Mbit/s.
void TestSpeedEngine::elapsedTimeCountsAtLeastOneMillisecond() {
    SampleThrottle throttle(SteadyTime{});
    const auto sample = throttle.onProgress(125'000, 125'000, SteadyTime{});
    QVERIFY(sample);
    QVERIFY(std::isfinite(sample->mbps));
    QCOMPARE(sample->mbps, 1000.0);
}

void TestSpeedEngine::latencyStatistics_data() {
    QTest::addColumn<std::vector<std::optional<double>>>("tries");
    QTest::addColumn<QString>("delay");
    QTest::addColumn<QString>("jitter");
    QTest::addColumn<QString>("packetLoss");
    using Tries = std::vector<std::optional<double>>;
    // The mean agrees with each failed try counting as 999 ms: (999 + 999 + 20) / 3 = 672.7.
    // Jitter is 0 because only one try was answered, and two of three lost is 66.7 %.
    QTest::newRow("two of three failed") << Tries{std::nullopt, std::nullopt, 20.0} << "672.7"
                                         << "0.0"
                                         << "66.7";
    // Without a single answer, jitter takes the value 999 as well, and not the 0 of the row above.
    QTest::newRow("all failed") << Tries{std::nullopt, std::nullopt, std::nullopt} << "999.0"
                                << "999.0"
                                << "100.0";
    // The mean of 10, 14 and 12 is 12, and the jitter of 4 matches the distance from the fastest
    // to the slowest.
    QTest::newRow("all answered") << Tries{10.0, 14.0, 12.0} << "12.0"
                                  << "4.0"
                                  << "0.0";
}

void TestSpeedEngine::latencyStatistics() {
    QFETCH(std::vector<std::optional<double>>, tries);
    const LatencyStats stats = latencyStatsOf(tries);
    // Compared as text with one decimal, because a value such as 2018 / 3 has no exact form to
    // write in the table.
    QTEST(QString::number(stats.delay, 'f', 1), "delay");
    QTEST(QString::number(double(stats.jitter), 'f', 1), "jitter");
    QTEST(QString::number(stats.packetLoss, 'f', 1), "packetLoss");
}

void TestSpeedEngine::effectAndBars_data() {
    QTest::addColumn<QString>("publicSpeed");
    QTest::addColumn<QString>("acceleratedSpeed");
    QTest::addColumn<QString>("effect");
    QTest::addColumn<double>("publicBar");
    QTest::addColumn<double>("acceleratedBar");
    // The effect is the change relative to the public speed: (25 - 20) / 20 = 25 %. The faster
    // side gets the full bar of 180 and the other its share, 20 / 25 * 180 = 144.
    QTest::newRow("faster through the tunnel") << "20.0"
                                               << "25.0"
                                               << "25" << 144.0 << 180.0;
    // A loss keeps its sign: (24 - 30) / 30 = -20 %, and now the public bar is the full one.
    QTest::newRow("slower through the tunnel") << "30.0"
                                               << "24.0"
                                               << "-20" << 180.0 << 144.0;
    // With a public speed of 0 there is nothing to divide by; the effect is set at 100.
    QTest::newRow("failed public download") << "0.0"
                                            << "12.3"
                                            << "100" << 0.0 << 180.0;
    // A failed accelerated download shows 0 and not the -100 that the formula would give.
    QTest::newRow("failed accelerated download") << "18.0"
                                                 << "0.0"
                                                 << "0" << 180.0 << 0.0;
    // The dash is the text of a phase without a result. It counts as no speed, and with both
    // missing neither bar has a width.
    QTest::newRow("neither measured") << "-"
                                      << "-"
                                      << "0" << 0.0 << 0.0;
    QTest::newRow("twice as fast") << "20.0"
                                   << "40.0"
                                   << "100" << 90.0 << 180.0;
    // A change of -0.1 % must read "0" without a minus sign, while the bar keeps its fraction:
    // 99.9 / 100 * 180 = 179.82.
    QTest::newRow("a hair slower rounds to 0") << "100.0"
                                               << "99.9"
                                               << "0" << 180.0 << 179.82;
}

void TestSpeedEngine::effectAndBars() {
    QFETCH(QString, publicSpeed);
    QFETCH(QString, acceleratedSpeed);
    QFETCH(double, publicBar);
    QFETCH(double, acceleratedBar);
    // The accelerated speed comes first here but second in computeResultBars. Both are strings, so
    // the compiler would not notice a swap.
    QTEST(effectText(accelerationEffect(acceleratedSpeed, publicSpeed)), "effect");
    const ResultBars bars = computeResultBars(publicSpeed, acceleratedSpeed);
    // QCOMPARE allows doubles a tiny rounding error, but an expected 0 has to be met exactly.
    QCOMPARE(bars.publicWidth, publicBar);
    QCOMPARE(bars.acceleratedWidth, acceleratedBar);
}

void TestSpeedEngine::missingSettingsReadAsZero_data() {
    QTest::addColumn<QString>("company"); // empty: no company settings at all
    QTest::addColumn<qint64>("download");
    QTest::addColumn<int>("pings");
    QTest::addColumn<qint64>("upload");
    QTest::newRow("no company settings") << QString() << qint64(0) << 0 << qint64(0);
    QTest::newRow("no speed-test block") << R"({"killSwitch":true})" << qint64(0) << 0 << qint64(0);
    // Values of the wrong kind are not converted: the text "4" does not become 4, nor is 1.5 cut
    // to 1. The download size is absent and reads as 0 too.
    QTest::newRow("keys missing or not integers")
        << R"({"speedTestConfig":{"pingTimes":"4","uploadFileSize":1.5}})" << qint64(0) << 0
        << qint64(0);
    // Negative numbers are raised to 0, so callers need not handle a size or count below it.
    QTest::newRow("negative") << R"({"speedTestConfig":{"downloadFileSize":-5,"pingTimes":-1}})"
                              << qint64(0) << 0 << qint64(0);
    QTest::newRow("all set")
        << R"({"speedTestConfig":{"downloadFileSize":5000000,"pingTimes":3,"uploadFileSize":2500000}})"
        << qint64(5000000) << 3 << qint64(2500000);
}

void TestSpeedEngine::missingSettingsReadAsZero() {
    QFETCH(QString, company);
    app::UserStore store;
    // In the row without settings the store stays as constructed, which must read the same as a
    // record lacking the keys.
    if (!company.isEmpty())
        store.companyConfig() =
            app::CompanyConfigRecord(nlohmann::ordered_json::parse(company.toStdString()));
    const SpeedTestSettings settings = readSpeedTestSettings(store);
    QTEST(settings.downloadFileSize, "download");
    QTEST(settings.pingTimes, "pings");
    QTEST(settings.uploadFileSize, "upload");
}

void TestSpeedEngine::requestAddressesAreJoinedText() {
    // A size of 0 is still written into the query and not left out. The whole text is compared, so
    // the order of the parameters counts as well.
    QCOMPARE(speedTestDownloadUrl(QStringLiteral("127.0.0.1"), QStringLiteral("4443"),
                                  QStringLiteral("tok"), 0, QStringLiteral("null_windows_6.1"))
                 .toString(),
             QStringLiteral("https://127.0.0.1:4443/speedtest/v2?token=tok&download_file_size=0"
                            "&platform=null_windows_6.1"));
    // An upload address carries no size parameter.
    QCOMPARE(speedTestUploadUrl(QStringLiteral("127.0.0.1"), QStringLiteral("4443"),
                                QStringLiteral("tok"), QStringLiteral("p"))
                 .toString(),
             QStringLiteral("https://127.0.0.1:4443/speedtest/v2?token=tok&platform=p"));
}

// The samples are shared by the whole process, so the test empties them before and after. With
// none, the given fallback comes back; otherwise the last one with one decimal, 19.96 as "20.0",
// and not the average of 16.15.
void TestSpeedEngine::lastSpeedIsThePhaseResult() {
    resetSpeedSamples();
    QCOMPARE(lastSpeedText(QStringLiteral("-")), QStringLiteral("-"));
    speedSamples().append(12.34);
    speedSamples().append(19.96);
    QCOMPARE(lastSpeedText(QStringLiteral("-")), QStringLiteral("20.0"));
    resetSpeedSamples();
    QVERIFY(speedSamples().isEmpty());
}

QTEST_GUILESS_MAIN(TestSpeedEngine)
#include "tst_speedengine.moc"
