/*
 * Measures latency by timing TCP connections to a host, made one after another, and reduces the
 * tries to a mean, a jitter and a loss. measureTcpLatency publishes its series as the current one
 * and runs each try through a connector, which returns no value for success and a text for
 * failure. The default connector carries the series along, so that cancelTcpLatency can wake the
 * waiting try through its timer.
 */
#include "app/speedtest/tcplatency.h"

#include "app/frame/applogger.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <memory>

namespace app::speedtest {

namespace {

// The series that runs; a cancel ends it between tries and wakes the try in flight.
struct LatencySeries {
    bool cancelled = false;
    // The timer lives in the frame of connectOnce. Once that try is over the pointer reads null,
    // and a cancel only sets the flag.
    QPointer<QTimer> tryInFlight;

    void cancel() {
        cancelled = true;
        if (tryInFlight)
            tryInFlight->start(0);
    }
};

// Holds the latest series only. A running measurement keeps its own reference, so replacing this
// one neither ends nor frees it.
std::shared_ptr<LatencySeries> &currentSeries() {
    static std::shared_ptr<LatencySeries> series;
    return series;
}

// One try: woken by the connection, its failure, its limit or the series' cancel.
QCoro::Task<std::optional<QString>> connectOnce(QString host, quint16 port,
                                                std::chrono::milliseconds limit,
                                                std::shared_ptr<LatencySeries> series) {
    QTcpSocket socket;
    QTimer wake;
    wake.setSingleShot(true);
    // A target may close at once; the try counts when the connection was made.
    bool connected = false;
    QObject::connect(&socket, &QAbstractSocket::connected, &wake, [&] {
        connected = true;
        wake.start(0);
    });
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &wake, [&wake] { wake.start(0); });
    // One timer serves every way of waking: it starts with the limit, and a later start(0)
    // replaces the time left, so the coroutine has a single thing to await.
    wake.start(limit);
    if (series)
        series->tryInFlight = &wake;
    socket.connectToHost(host, port);
    co_await wake;
    std::optional<QString> failure;
    // The cancel is tested first, so it wins over a connection made meanwhile. An error still at
    // UnknownSocketError, the socket's initial value, is taken to mean that the limit ran out.
    if (series && series->cancelled)
        failure = QStringLiteral("cancelled");
    else if (!connected)
        failure = socket.error() == QAbstractSocket::UnknownSocketError
                      ? QStringLiteral("timed out")
                      : socket.errorString();
    socket.abort();
    co_return failure;
}

} // namespace

TcpConnector socketConnector() {
    // No series is passed, so a cancel does not cut short a try made through this connector.
    return [](QString host, quint16 port, std::chrono::milliseconds limit) {
        return connectOnce(std::move(host), port, limit, nullptr);
    };
}

LatencyStats latencyStatsOf(const std::vector<std::optional<double>> &tries) {
    LatencyStats stats;
    if (tries.empty())
        return stats;
    double sum = 0;
    int failed = 0;
    std::optional<double> smallest;
    std::optional<double> largest;
    for (const std::optional<double> &result : tries) {
        if (!result) {
            ++failed;
            // A failure adds a fixed cost to the mean but stays out of the smallest and largest
            // times.
            sum += failedTryMs;
            continue;
        }
        sum += *result;
        smallest = std::min(smallest.value_or(*result), *result);
        largest = std::max(largest.value_or(*result), *result);
    }
    const double count = double(tries.size());
    stats.delay = sum / count;
    // Tries of 20 ms, 40 ms and one failure give a jitter of 20 and a loss of about 33.3. With no
    // success at all the jitter is failedTryMs.
    stats.jitter = int(largest.value_or(failedTryMs) - smallest.value_or(0));
    stats.packetLoss = double(failed) / count * 100.0;
    return stats;
}

QCoro::Task<std::optional<LatencyStats>> measureTcpLatency(QString host, quint16 port, int tries,
                                                           TcpConnector connector) {
    if (tries <= 0)
        co_return std::nullopt;
    const auto series = std::make_shared<LatencySeries>();
    currentSeries() = series;
    if (!connector) {
        connector = [series](QString target, quint16 targetPort, std::chrono::milliseconds limit) {
            return connectOnce(std::move(target), targetPort, limit, series);
        };
    }
    std::vector<std::optional<double>> results;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QString> failure = co_await connector(host, port, latencyTryLimit);
        const auto end = std::chrono::steady_clock::now();
        // Tested after each try and before its failure, so a cancelled try is not recorded, even
        // with a connector that knows nothing of the series.
        if (series->cancelled) {
            writeInfoLog(QStringLiteral("TCP ping series ended after %1 of %2 tries")
                             .arg(results.size())
                             .arg(tries));
            co_return std::nullopt;
        }
        if (failure) {
            writeInfoLog(QStringLiteral("TCP ping failed: ") + *failure);
            // The empty entry keeps the failed try in the count that the mean and loss are divided
            // by.
            results.push_back(std::nullopt);
            continue;
        }
        results.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const LatencyStats stats = latencyStatsOf(results);
    co_return stats;
}

void cancelTcpLatency() {
    if (const std::shared_ptr<LatencySeries> series = currentSeries())
        series->cancel();
}

} // namespace app::speedtest
