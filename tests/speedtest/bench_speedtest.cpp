// How close the measured speeds and latency come to what the stand-in is set to: downloads paced
// at 5, 20 and 50 Mbit/s, an upload paced at 10 Mbit/s, and a latency try with an injected
// delay. Prints its figures and exits 1 when one falls outside its bound.
#include "app/speedtest/speedsample.h"
#include "app/speedtest/speedtransfers.h"
#include "app/speedtest/tcplatency.h"
#include "tests/api/backendfixture.h"
#include "vendor-sim/backend/speedtestserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <cmath>
#include <cstdio>

using namespace app::speedtest;
using namespace std::chrono_literals;

namespace {

// What one transfer reported. The final sample is left out of shortIntervals because it may follow
// the previous one at any distance.
struct Measured {
    double mbps = 0;
    int samples = 0;
    int done = 0;
    int shortIntervals = 0;
};

SampleHandler recordInto(Measured &measured) {
    // Holds a reference, so the Measured must outlive the transfer; main declares each one before
    // the task that fills it.
    return [&measured](SpeedSample sample) {
        ++measured.samples;
        if (sample.done)
            ++measured.done;
        else if (sample.intervalMs < 1000)
            ++measured.shortIntervals;
        // The last sample without an error wins, so after a complete transfer this is the final
        // speed. A failed sample leaves the earlier figure in place.
        if (!sample.error)
            measured.mbps = sample.mbps;
    };
}

// Runs the event loop until `flag` is set, without the pauses of a test wait that would add
// their own latency to every round trip.
bool waitFor(const bool &flag, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (flag)
            loop.quit();
    });
    // The loop is the timer's context object, so a limit still pending when the flag is set early
    // dies with the loop.
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start();
    if (!flag)
        loop.exec();
    // Returns the flag and not the reason for leaving the loop, so a transfer that ends right at
    // the limit still counts.
    return flag;
}

// The address is taken by value because the coroutine keeps using it after the caller has moved
// on. If the transfer throws, `finished` stays false and waitFor runs to its limit.
QCoro::Task<> downloadOnce(QUrl url, Measured *measured, bool *finished) {
    co_await timedDownload(url, recordInto(*measured));
    *finished = true;
}

QCoro::Task<> uploadOnce(QUrl url, qint64 size, QString path, Measured *measured, bool *finished) {
    co_await timedUpload(url, size, path, recordInto(*measured));
    *finished = true;
}

// Takes the place of a connection attempt: it ignores host and port, waits 20 ms and returns no
// error text. The latency measured should therefore be 20 ms plus the overhead of the measuring
// code.
QCoro::Task<std::optional<QString>> injectedDelay(QString, quint16, std::chrono::milliseconds) {
    QTimer timer;
    // A coarse timer may be off by 5 %, which for 20 ms is 1 ms and would use up the whole bound
    // checked in main.
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    timer.start(20ms);
    co_await timer;
    co_return std::nullopt;
}

// Nothing connects to this address, since injectedDelay opens no socket.
QCoro::Task<> latencyOnce(std::optional<LatencyStats> *stats, bool *finished) {
    *stats = co_await measureTcpLatency(QStringLiteral("127.0.0.1"), 1, 10, &injectedDelay);
    *finished = true;
}

// The deviation is relative to `expected`, which must not be zero. With 20 set and 19.5 measured
// it is 0.5 / 20 = 2.5 %, inside a bound of 3 %.
bool report(const char *what, double expected, double measured, double tolerance) {
    const double deviation = std::abs(measured - expected) / expected;
    const bool within = deviation <= tolerance;
    std::printf("%-28s set %7.2f  measured %7.2f  deviation %5.2f %%  (bound %.0f %%) %s\n", what,
                expected, measured, deviation * 100, tolerance * 100, within ? "ok" : "OUT");
    return within;
}

} // namespace

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    const vendorsim::TestAuthority &authority = BackendFixture::instance().trustedAuthority();
    vendorsim::SpeedTestServer::Options options;
    options.certificatePath = authority.serverCertificatePath;
    options.privateKeyPath = authority.serverKeyPath;
    vendorsim::SpeedTestServer server(options);
    if (!server.listen()) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(server.errorString()));
        return 1;
    }

    {
        // What a transfer costs before its first byte: a fresh client, the handshake, the head.
        QUrl url = server.url(QStringLiteral("/speedtest/v2"));
        url.setQuery(QStringLiteral("token=t&download_file_size=0&platform=bench"));
        // These three figures are printed for reading beside the speeds and are not held to a
        // bound; only a transfer that does not finish fails the run.
        for (int i = 0; i < 3; ++i) {
            Measured measured;
            bool finished = false;
            const auto start = std::chrono::steady_clock::now();
            auto task = downloadOnce(url, &measured, &finished);
            if (!waitFor(finished, 10s))
                return 1;
            std::printf(
                "set-up of an empty transfer: %.1f ms\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
        }
    }

    bool allWithin = true;
    for (double rate : {5.0, 20.0, 50.0}) {
        server.setDownloadRate(rate);
        QUrl url = server.url(QStringLiteral("/speedtest/v2"));
        // 10485760 bytes are about 83.9 Mbit: some 16.8 s at 5 Mbit/s and 1.7 s at 50. Even the
        // fastest run lasts over a second, long enough for an interim sample, and the slowest
        // stays well inside the 60 s limit.
        url.setQuery(QStringLiteral("token=t&download_file_size=10485760&platform=bench"));
        Measured measured;
        bool finished = false;
        auto task = downloadOnce(url, &measured, &finished);
        if (!waitFor(finished, 60s)) {
            std::printf("download at %.0f Mbit/s did not finish\n", rate);
            return 1;
        }
        const QByteArray label = "download 10 MiB, Mbit/s";
        // Combined with &= so that a figure out of bounds is remembered while the remaining
        // measurements still run and print.
        allWithin &= report(label.constData(), rate, measured.mbps, 0.03);
        std::printf("    samples %d, done %d, closer than 1000 ms apart %d\n", measured.samples,
                    measured.done, measured.shortIntervals);
        // Besides the speed, the throttle must hold: exactly one final sample, and no interim
        // sample less than a second after the one before.
        allWithin &= measured.done == 1 && measured.shortIntervals == 0;
    }

    server.setUploadRate(10);
    const QString path = QDir(BackendFixture::instance().dataPath(QString()))
                             .filePath(QStringLiteral("speedTest.text"));
    {
        Measured measured;
        bool finished = false;
        // 5,000,000 bytes are 40 Mbit, so about 4 s at the 10 Mbit/s set above.
        auto task = uploadOnce(server.url(QStringLiteral("/speedtest/v2")), 5'000'000, path,
                               &measured, &finished);
        if (!waitFor(finished, 60s)) {
            std::printf("the upload did not finish\n");
            return 1;
        }
        allWithin &= report("upload 5 MB, Mbit/s", 10, measured.mbps, 0.10);
        allWithin &= measured.done == 1;
    }

    {
        std::optional<LatencyStats> stats;
        bool finished = false;
        auto task = latencyOnce(&stats, &finished);
        if (!waitFor(finished, 30s) || !stats) {
            std::printf("the latency series did not finish\n");
            return 1;
        }
        // An absolute bound, unlike the relative one in report: 20.8 ms passes and 21.3 ms does
        // not.
        const bool within = std::abs(stats->delay - 20) <= 1;
        std::printf("%-28s set   20.00  measured %7.2f  (bound 1 ms) %s; jitter %d, loss %.1f\n",
                    "latency, ms", stats->delay, within ? "ok" : "OUT", stats->jitter,
                    stats->packetLoss);
        allWithin &= within;
    }
    return allWithin ? 0 : 1;
}
