// Timed transfers and the TCP latency series against the speed-test stand-in on 127.0.0.1.
#include "app/speedtest/speedsample.h"
#include "app/speedtest/speedtransfers.h"
#include "app/speedtest/tcplatency.h"
#include "tests/api/backendfixture.h"
#include "tests/speedtest/speedtestguards.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace app::speedtest;
using namespace std::chrono_literals;

namespace {

// Runs a task to its end on the event loop, bounded in time.
template <typename T> T runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 20s) {
    // The flag and the result live in this frame and the wrapper reaches them by reference, so the
    // function may not return while the task still runs. That is why a timeout ends the process
    // through qFatal instead of returning early.
    bool finished = false;
    // T can itself be an optional, as with the latency series. A task that yields nullopt still
    // fills the outer optional, so "finished without a value" stays distinct from "not finished".
    std::optional<T> result;
    // The closure has to be a named local: a coroutine lambda keeps its captures in the closure
    // object, not in the coroutine's own frame, so calling a temporary would leave them dangling
    // after the first suspension.
    auto wrapper = [&]() -> QCoro::Task<> {
        result = co_await std::move(task);
        finished = true;
    };
    // A QCoro task starts as soon as it is called. One that never suspends has already set the
    // flag here, and the wait below then returns at once.
    auto running = wrapper();
    if (!QTest::qWaitFor([&] { return finished; }, int(limit.count())))
        qFatal("the task did not finish in time");
    // The result is present at this point, since the flag turns true only after the assignment.
    return std::move(*result);
}

// The counterpart for tasks without a value: there is nothing to store, so the flag alone tells
// the end.
void runVoid(QCoro::Task<> task, std::chrono::milliseconds limit = 20s) {
    bool finished = false;
    auto wrapper = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        finished = true;
    };
    auto running = wrapper();
    if (!QTest::qWaitFor([&] { return finished; }, int(limit.count())))
        qFatal("the transfer did not end in time");
}

// Keeps the samples in the order they arrive, so the last entry is the one that closed the
// transfer.
struct Recorder {
    QList<SpeedSample> samples;
    QList<std::chrono::steady_clock::time_point> times;
    // The returned handler holds a pointer to this recorder, so the recorder must outlive the
    // transfer. The tests meet this by declaring it before runVoid, which blocks until the task
    // has ended.
    SampleHandler handler() {
        return [this](SpeedSample sample) {
            samples.append(sample);
            times.append(std::chrono::steady_clock::now());
        };
    }
};

// Stands in for a real connect: it ignores host, port and time limit, opens no socket, and answers
// nullopt after 20 ms, which the series counts as a connection made.
QCoro::Task<std::optional<QString>> delayedConnector(QString, quint16, std::chrono::milliseconds) {
    QTimer timer;
    // A coarse timer may fire up to 5 % early, which at 20 ms is a whole millisecond and would
    // break the lower bound of 20 in the latency test.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    // Started before it is awaited, because QCoro takes an inactive timer as already due and would
    // not wait at all.
    timer.start(20ms);
    co_await timer;
    co_return std::nullopt;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init before each test
// function and each data row. They share one server, so a test sets only the pace, fault or limit
// it needs and leaves the resetting to init.
class TestSpeedTransfers : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void downloadWithinASecondGivesOneDoneSample();
    void pacedDownloadReportsOnceASecondAndEndsOnce();
    void failedDownloadsEndOnceWithoutASpeed_data();
    void failedDownloadsEndOnceWithoutASpeed();
    void tooSmallCancelsWithOneReport();
    void unannouncedBodyEndsWithAFinalSample();
    void cancelledDownloadReportsNothingMore();
    void stalledDownloadTimesOut();
    void endlessBodiesEndAtThePhaseBoundWithTheSpeedSoFar_data();
    void endlessBodiesEndAtThePhaseBoundWithTheSpeedSoFar();
    void uploadSendsItsBytesAndEndsOnceWithTheAnswer();
    void anOversizedUploadIsBoundedAndMadeAsItIsSent();
    void rejectedUploadIsOneError();
    void failedTransfersLogNoSessionToken();
    void latencyThroughAnInjectedDelay();
    void latencyOfALoopbackTargetAndAClosedPort();
    void latencyTryIsBoundedInTime();

private:
    QUrl downloadUrl(qint64 size) const;

    // Created in initTestCase and destroyed with the test object, which main declares after the
    // application, so the server goes while the application still exists.
    std::unique_ptr<vendorsim::SpeedTestServer> m_server;
};

void TestSpeedTransfers::initTestCase() {
    const vendorsim::TestAuthority &authority = BackendFixture::instance().trustedAuthority();
    vendorsim::SpeedTestServer::Options options;
    options.certificatePath = authority.serverCertificatePath;
    options.privateKeyPath = authority.serverKeyPath;
    m_server = std::make_unique<vendorsim::SpeedTestServer>(options);
    // A failure here makes Qt Test skip the test functions, so none of them runs without a
    // listening server.
    QVERIFY2(m_server->listen(), qPrintable(m_server->errorString()));
}

// Puts the shared server back to plain behaviour, so that what one test sets cannot reach the
// next. A rate of 0 stands for no pacing and a drop point of -1 for no drop.
void TestSpeedTransfers::init() {
    m_server->clearFaults();
    m_server->clearJournal();
    m_server->setDownloadRate(0);
    m_server->setUploadRate(0);
    m_server->setDropAfterBytes(-1);
    m_server->setEndlessBodies(false);
    // The samples' own state lies outside the server, so it needs its own reset.
    resetSpeedSamples();
}

QUrl TestSpeedTransfers::downloadUrl(qint64 size) const {
    QUrl url = m_server->url(QStringLiteral("/speedtest/v2"));
    // The size goes in as plain digits, so 1024 * 1024 reads download_file_size=1048576 in the
    // server's journal.
    url.setQuery(QStringLiteral("token=t&download_file_size=%1&platform=p").arg(size));
    return url;
}

void TestSpeedTransfers::downloadWithinASecondGivesOneDoneSample() {
    Recorder recorder;
    // 1 MiB without pacing crosses the loopback well within a second, before a periodic report is
    // due, so the closing sample is the only one.
    runVoid(timedDownload(downloadUrl(1024 * 1024), recorder.handler()));
    QCOMPARE(recorder.samples.size(), 1);
    QVERIFY(recorder.samples[0].done);
    QVERIFY(!recorder.samples[0].error);
    QVERIFY(recorder.samples[0].mbps > 0);
    // value(0) gives an empty entry when no request arrived, so the comparison fails instead of
    // reading past the end of the list.
    QCOMPARE(m_server->journal().value(0).queryValue(QStringLiteral("download_file_size")),
             std::optional<QString>(QStringLiteral("1048576")));
}

void TestSpeedTransfers::pacedDownloadReportsOnceASecondAndEndsOnce() {
    m_server->setDownloadRate(8); // 1 MB a second
    Recorder recorder;
    // At 1,000,000 bytes a second this takes about 2.6 s: reports near 1 s and 2 s, then the
    // closing sample, three in all.
    runVoid(timedDownload(downloadUrl(2'600'000), recorder.handler()));
    // Only a lower bound, since a loaded machine takes longer and reports more often.
    QVERIFY2(recorder.samples.size() >= 3, qPrintable(QString::number(recorder.samples.size())));
    for (qsizetype i = 0; i < recorder.samples.size(); ++i) {
        const SpeedSample &sample = recorder.samples[i];
        QCOMPARE(sample.done, i == recorder.samples.size() - 1);
        QVERIFY(!sample.error);
        // The closing sample covers what is left after the last full second, here about 600 ms, so
        // it is exempt from the one-second minimum.
        if (!sample.done)
            QVERIFY2(sample.intervalMs >= 1000, qPrintable(QString::number(sample.intervalMs)));
    }
}

void TestSpeedTransfers::failedDownloadsEndOnceWithoutASpeed_data() {
    QTest::addColumn<int>("status"); // 0: dropped part-way
    QTest::newRow("server error with a body") << 500;
    QTest::newRow("not found") << 404;
    QTest::newRow("dropped part-way") << 0;
}

void TestSpeedTransfers::failedDownloadsEndOnceWithoutASpeed() {
    QFETCH(int, status);
    // Zero is no HTTP status and picks the other way to fail: a success answer that breaks off
    // after 300,000 of its 1,048,576 bytes.
    if (status) {
        vendorsim::Fault fault;
        fault.status = status;
        // A large error body, so bytes do arrive although the request failed. They must not turn
        // into a speed.
        fault.body = QByteArray(200'000, 'x');
        m_server->setFault(QStringLiteral("/speedtest/v2"), fault);
    } else {
        m_server->setDropAfterBytes(300'000);
    }
    Recorder recorder;
    runVoid(timedDownload(downloadUrl(1024 * 1024), recorder.handler()));
    QCOMPARE(recorder.samples.size(), 1);
    QVERIFY(recorder.samples[0].done);
    QVERIFY(recorder.samples[0].error);
    QCOMPARE(recorder.samples[0].mbps, 0.0);
}

void TestSpeedTransfers::tooSmallCancelsWithOneReport() {
    Recorder recorder;
    // The path names a file of 5,242,880 bytes and the minimum asked for is 10,485,760, so the
    // transfer has to give up on the size alone.
    runVoid(timedDownload(m_server->url(QStringLiteral("/files/5242880")), recorder.handler(),
                          10 * 1024 * 1024));
    QCOMPARE(recorder.samples.size(), 1);
    // Too small is an outcome of its own, apart from an error, and the sample carries the size
    // that was found.
    QVERIFY(recorder.samples[0].tooSmall);
    QVERIFY(!recorder.samples[0].error);
    QCOMPARE(recorder.samples[0].totalBytes, qint64(5242880));
}

void TestSpeedTransfers::unannouncedBodyEndsWithAFinalSample() {
    Recorder recorder;
    // With no announced length there is no total to count towards, so the end of the stream itself
    // has to bring the closing sample.
    runVoid(timedDownload(m_server->url(QLatin1String(vendorsim::SpeedTestServer::unsizedFilePath)),
                          recorder.handler()));
    QCOMPARE(recorder.samples.size(), 1);
    QVERIFY(recorder.samples[0].done);
    QVERIFY(!recorder.samples[0].error);
    QVERIFY(recorder.samples[0].mbps > 0);
}

void TestSpeedTransfers::cancelledDownloadReportsNothingMore() {
    m_server->setDownloadRate(4);
    Recorder recorder;
    // Armed before the transfer, because runVoid holds this function until the end. At 4 Mbit/s
    // the 5,000,000 bytes would need 10 s, and 300 ms lies before the first one-second report. An
    // empty list therefore means that cancelling sends no closing sample either, while the task
    // still finishes.
    QTimer::singleShot(300ms, [] { cancelSpeedTestTransfers(); });
    runVoid(timedDownload(downloadUrl(5'000'000), recorder.handler()));
    QVERIFY(recorder.samples.isEmpty());
}

void TestSpeedTransfers::stalledDownloadTimesOut() {
    vendorsim::Fault fault;
    // The answer begins but its body never comes, so connecting succeeds and only the receive
    // limit can end the transfer.
    fault.stallAfterHeaders = true;
    m_server->setFault(QStringLiteral("/speedtest/v2"), fault);
    SpeedTestTimeouts timeouts;
    timeouts.receive = 300ms;
    Recorder recorder;
    // The 0 asks for no minimum size; it is spelled out only to reach the timeouts behind it.
    runVoid(timedDownload(downloadUrl(1000), recorder.handler(), 0, timeouts));
    QCOMPARE(recorder.samples.size(), 1);
    QVERIFY(recorder.samples[0].error);
}

void TestSpeedTransfers::endlessBodiesEndAtThePhaseBoundWithTheSpeedSoFar_data() {
    QTest::addColumn<bool>("upload");
    QTest::newRow("a download that never ends") << false;
    QTest::newRow("an upload whose answer never ends") << true;
}

// A host that never stops sending: the transfer still ends at its bound, once, with the speed
// measured until then, and not as a failure.
void TestSpeedTransfers::endlessBodiesEndAtThePhaseBoundWithTheSpeedSoFar() {
    QFETCH(bool, upload);
    m_server->setEndlessBodies(true);
    // Gives the endless stream a known speed of 8 Mbit/s to compare with.
    m_server->setDownloadRate(8);
    SpeedTestTimeouts timeouts;
    // Far below the 20 s that runVoid allows, so a transfer that ignored its bound would stop the
    // run there.
    timeouts.phase = 2500ms;
    Recorder recorder;
    if (upload) {
        const QString path = QDir(BackendFixture::instance().dataPath(QString()))
                                 .filePath(QStringLiteral("speedTest.text"));
        runVoid(timedUpload(m_server->url(QStringLiteral("/speedtest/v2")), 500'000, path,
                            recorder.handler(), timeouts));
    } else {
        runVoid(timedDownload(downloadUrl(1000), recorder.handler(), 0, timeouts));
    }
    QVERIFY(!recorder.samples.isEmpty());
    // Periodic samples may come first, so the closing ones are counted instead of expecting a
    // single sample.
    QCOMPARE(std::count_if(recorder.samples.cbegin(), recorder.samples.cend(),
                           [](const SpeedSample &sample) { return sample.done; }),
             1);
    const SpeedSample last = recorder.samples.last();
    QVERIFY(last.done);
    QVERIFY(!last.error);
    // The download's speed is the paced stream's; the upload's counts the time its body took,
    // not the answer that kept coming after it.
    const double mbps = last.mbps;
    // The upload's 500,000 bytes are 4,000,000 bits. Spread over the whole 2.5 s phase they would
    // give 1.6 Mbit/s, so a result above 3 shows that the wait for the answer was left out. The
    // download's range lies widely around its 8 Mbit/s.
    if (upload)
        QVERIFY2(mbps > 3, qPrintable(QString::number(mbps)));
    else
        QVERIFY2(mbps > 0.5 && mbps < 16, qPrintable(QString::number(mbps)));
}

void TestSpeedTransfers::uploadSendsItsBytesAndEndsOnceWithTheAnswer() {
    m_server->setUploadRate(16); // 2 MB a second
    const QString path = QDir(BackendFixture::instance().dataPath(QString()))
                             .filePath(QStringLiteral("speedTest.text"));
    Recorder recorder;
    // 3,000,000 bytes at 2 MB a second take about 1.5 s, which makes the nominal speed 16 Mbit/s.
    runVoid(timedUpload(m_server->url(QStringLiteral("/speedtest/v2")), 3'000'000, path,
                        recorder.handler()));
    QVERIFY(!recorder.samples.isEmpty());
    QCOMPARE(std::count_if(recorder.samples.cbegin(), recorder.samples.cend(),
                           [](const SpeedSample &sample) { return sample.done; }),
             1);
    QVERIFY(recorder.samples.last().done);
    QVERIFY(!recorder.samples.last().error);
    // No payload file may be left behind once the upload has ended.
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(m_server->lastUploadBytes() > 3'000'000); // the bytes and the multipart framing
    // The part's header stands at the start of the body, and the cut keeps a failure message from
    // printing three megabytes.
    const QByteArray head = m_server->journal().value(0).body.left(400);
    QVERIFY2(head.contains("name=\"files\"; filename=\"speedTest.text\""), head.constData());
    // The speed is that of the paced reading, not of the local queue (a loaded machine reads
    // slower than the pace).
    const double mbps = recorder.samples.last().mbps;
    QVERIFY2(mbps > 5 && mbps < 24, qPrintable(QString::number(mbps)));
}

// A company setting of 4e9 bytes: 1 GiB is announced and sent as it is made, while the loop goes
// on; nothing reaches the disk (a write past 64 MiB would fail here) and a file an earlier run
// left goes.
void TestSpeedTransfers::anOversizedUploadIsBoundedAndMadeAsItIsSent() {
    const QString path = QDir(BackendFixture::instance().dataPath(QString()))
                             .filePath(QStringLiteral("speedTest.text"));
    // The process's first transfer reads the system's authorities and sets up TLS, once, which
    // takes the loop for a second under the sanitizers; the app does that at its start, long
    // before a speed test. A small upload does it here, before the loop is watched.
    {
        Recorder first;
        runVoid(timedUpload(m_server->url(QStringLiteral("/speedtest/v2")), 1000, path,
                            first.handler()));
        QVERIFY(!first.samples.isEmpty() && !first.samples.last().error);
        // Without this, entry 0 of the journal would be the small upload and the announced length
        // below would be read from the wrong request.
        m_server->clearJournal();
    }
    {
        // The inner scope closes the file, so its 4096 bytes are on disk before the upload starts.
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write(QByteArray(4096, '\0'));
    }
    const speedtesttest::FileSizeLimit diskBound(64 * 1024 * 1024);
    // 40 Mbit/s is 5 MB a second, so the 2 s phase carries roughly 10 MB of the 1 GiB and the
    // transfer ends at its bound, not at the end of the body.
    m_server->setUploadRate(40);
    BackendFixture::instance().clearLog();
    SpeedTestTimeouts timeouts;
    timeouts.phase = 2000ms;
    // Created after the warm-up and the file work, so that the gaps it measures belong to the
    // upload alone.
    const speedtesttest::LoopWatch loop;
    Recorder recorder;
    runVoid(timedUpload(m_server->url(QStringLiteral("/speedtest/v2")), 4'000'000'000, path,
                        recorder.handler(), timeouts));

    QVERIFY(!recorder.samples.isEmpty());
    QVERIFY(recorder.samples.last().done);
    QVERIFY2(!recorder.samples.last().error,
             qPrintable(BackendFixture::instance().logEntries().join(u'\n')));
    // A missing request or header becomes 0 here, which fails the range check below.
    const qint64 announced =
        m_server->journal().value(0).header("content-length").value_or("0").toLongLong();
    // The announced length is the 1,073,741,824 bytes of content plus the multipart framing, for
    // which less than 1 KiB is allowed.
    QVERIFY2(announced > maxUploadBytes && announced < maxUploadBytes + 1024,
             qPrintable(QString::number(announced)));
    // Covers both the file planted above and one this upload might have written.
    QVERIFY(!QFileInfo::exists(path));
    const QString log = BackendFixture::instance().logEntries().join(u'\n');
    QVERIFY2(log.contains(QStringLiteral("speed test upload size 4000000000 is above 1073741824")),
             qPrintable(log));
    // Made as it is sent: a body made ahead would hold the loop for seconds. The bound leaves room
    // for a machine that runs the sanitizers and other tests besides.
    QVERIFY2(loop.longestGapMs() < 300, qPrintable(QString::number(loop.longestGapMs())));
}

void TestSpeedTransfers::rejectedUploadIsOneError() {
    vendorsim::Fault fault;
    fault.status = 503;
    m_server->setFault(QStringLiteral("/speedtest/v2"), fault);
    const QString path = QDir(BackendFixture::instance().dataPath(QString()))
                             .filePath(QStringLiteral("speedTest.text"));
    Recorder recorder;
    runVoid(timedUpload(m_server->url(QStringLiteral("/speedtest/v2")), 200'000, path,
                        recorder.handler()));
    // Samples sent before the answer came are allowed; just one may be the closing one, and it
    // must carry the error.
    QVERIFY(!recorder.samples.isEmpty());
    QCOMPARE(std::count_if(recorder.samples.cbegin(), recorder.samples.cend(),
                           [](const SpeedSample &sample) { return sample.done; }),
             1);
    QVERIFY(recorder.samples.last().error);
}

void TestSpeedTransfers::failedTransfersLogNoSessionToken() {
    // The network stack names the whole request URL, query included, in its error text.
    const QString token = QStringLiteral("sessionTokenNeverLogged");
    vendorsim::Fault fault;
    fault.status = 502;
    m_server->setFault(QStringLiteral("/speedtest/v2"), fault);
    BackendFixture::instance().clearLog();

    QUrl url = m_server->url(QStringLiteral("/speedtest/v2"));
    // The token stands between two other parameters, so the masking has to find it inside the
    // query and not merely at its start.
    url.setQuery(QStringLiteral("platform=p&token=%1&download_file_size=1048576").arg(token));
    Recorder download;
    runVoid(timedDownload(url, download.handler()));
    const QString path = QDir(BackendFixture::instance().dataPath(QString()))
                             .filePath(QStringLiteral("speedTest.text"));
    Recorder upload;
    runVoid(timedUpload(url, 100'000, path, upload.handler()));
    QVERIFY(download.samples.value(0).error);
    QVERIFY(upload.samples.last().error);

    // An empty log would also be free of the token, so the two failure lines and the masked form
    // are required along with its absence.
    const QString log = BackendFixture::instance().logEntries().join(u'\n');
    QVERIFY2(log.contains(QStringLiteral("speed test download failed")), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("speed test upload failed")), qPrintable(log));
    QVERIFY2(!log.contains(token), qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("token=***")), qPrintable(log));
    // What is no secret stays readable.
    QVERIFY2(log.contains(QStringLiteral("platform=p")), qPrintable(log));
}

void TestSpeedTransfers::latencyThroughAnInjectedDelay() {
    // Three tries of 20 ms each must give a delay near 20. A sum would be 60 and fail the upper
    // limit of 40.
    const std::optional<LatencyStats> stats =
        runTask(measureTcpLatency(QStringLiteral("127.0.0.1"), 1, 3, &delayedConnector));
    QVERIFY(stats);
    QVERIFY2(stats->delay >= 20 && stats->delay < 40, qPrintable(QString::number(stats->delay)));
    QCOMPARE(stats->packetLoss, 0.0);
    // No tries means nothing to average, so the result is empty instead of a row of zeros.
    QVERIFY(!runTask(measureTcpLatency(QStringLiteral("127.0.0.1"), 1, 0, &delayedConnector)));
}

void TestSpeedTransfers::latencyOfALoopbackTargetAndAClosedPort() {
    // Taken first, so that the check below counts only the connections this test adds.
    const int before = m_server->pingConnections();
    const std::optional<LatencyStats> reached =
        runTask(measureTcpLatency(QStringLiteral("127.0.0.1"), m_server->pingPort(), 3));
    QVERIFY(reached);
    QCOMPARE(reached->packetLoss, 0.0);
    QVERIFY(reached->delay < 999);
    // The client's connect completes in the kernel, before the server's event loop has accepted
    // the connection, so the count may lag behind the result.
    QVERIFY(QTest::qWaitFor([&] { return m_server->pingConnections() >= before + 3; }, 5000));

    quint16 closedPort = 0;
    {
        // The system picks a free port and the scope's end closes it again, which leaves a port
        // number where nobody listens and connects are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const std::optional<LatencyStats> refused =
        runTask(measureTcpLatency(QStringLiteral("127.0.0.1"), closedPort, 3));
    QVERIFY(refused);
    // A target that refuses every try still gives statistics: 999 in place of a time and 100 %
    // loss, not an empty result.
    QCOMPARE(*refused, (LatencyStats{999, 999, 100}));
}

void TestSpeedTransfers::latencyTryIsBoundedInTime() {
    // A listener that never accepts, with its backlog full: further connects get no answer.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    QVERIFY(listener >= 0);
    // Zeroed, so the port is 0 and bind picks a free one, which getsockname reads back below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    std::vector<int> fillers;
    // Linux admits one connection with a backlog of 0, so four are enough to fill the queue. They
    // are non-blocking, or the connects that get no answer would hold the test itself.
    for (int i = 0; i < 4; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr *>(&address), sizeof address);
        fillers.push_back(filler);
    }
    // Gives the fillers' handshakes time to take the queue before the measured try.
    QTest::qWait(100);
    const auto start = std::chrono::steady_clock::now();
    // The outer limit of 10 s lies above the 6 s checked below, so a try that is merely too slow
    // shows as a failed check and does not stop the run.
    const std::optional<LatencyStats> stats =
        runTask(measureTcpLatency(QStringLiteral("127.0.0.1"), port, 1), 10s);
    const auto took = std::chrono::steady_clock::now() - start;
    // Closed before the checks, because a failed check returns from the function and would leave
    // the sockets open.
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
    QVERIFY(stats);
    QCOMPARE(stats->packetLoss, 100.0);
    QVERIFY(took < 6s);
}

// The environment is prepared before the application object exists, so Qt already finds it in
// place when it starts.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestSpeedTransfers test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_speedtransfers.moc"
