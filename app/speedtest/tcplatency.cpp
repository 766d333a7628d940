#include "app/speedtest/tcplatency.h"

#include "app/frame/applogger.h"

#include <QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>

#include <algorithm>

namespace app::speedtest {

namespace {

QCoro::Task<std::optional<QString>> connectOnce(QString host, quint16 port,
                                                std::chrono::milliseconds limit) {
    QTcpSocket socket;
    QCoro::Task<bool> connecting = qCoro(socket).connectToHost(
        host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol, limit);
    const bool connected = co_await std::move(connecting);
    if (!connected) {
        const QString reason = socket.error() == QAbstractSocket::UnknownSocketError
                                   ? QStringLiteral("timed out")
                                   : socket.errorString();
        socket.abort();
        co_return reason;
    }
    socket.abort();
    co_return std::nullopt;
}

} // namespace

TcpConnector socketConnector() {
    return &connectOnce;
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
            sum += failedTryMs;
            continue;
        }
        sum += *result;
        smallest = std::min(smallest.value_or(*result), *result);
        largest = std::max(largest.value_or(*result), *result);
    }
    const double count = double(tries.size());
    stats.delay = sum / count;
    stats.jitter = int(largest.value_or(failedTryMs) - smallest.value_or(0));
    stats.packetLoss = double(failed) / count * 100.0;
    return stats;
}

QCoro::Task<std::optional<LatencyStats>> measureTcpLatency(QString host, quint16 port, int tries,
                                                           TcpConnector connector) {
    if (tries <= 0)
        co_return std::nullopt;
    if (!connector)
        connector = socketConnector();
    std::vector<std::optional<double>> results;
    for (int i = 0; i < tries; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const std::optional<QString> failure = co_await connector(host, port, latencyTryLimit);
        const auto end = std::chrono::steady_clock::now();
        if (failure) {
            writeInfoLog(QStringLiteral("TCP ping failed: ") + *failure);
            results.push_back(std::nullopt);
            continue;
        }
        results.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    const LatencyStats stats = latencyStatsOf(results);
    co_return stats;
}

} // namespace app::speedtest
