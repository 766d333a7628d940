#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace app::speedtest {

struct LatencyStats {
    double delay = 0;      // milliseconds
    int jitter = 0;        // milliseconds
    double packetLoss = 0; // percent

    bool operator==(const LatencyStats &) const = default;
};

// What a failed try counts in the delay, and the jitter when no try succeeded.
inline constexpr double failedTryMs = 999;
// How long one try may take before it counts as lost.
inline constexpr std::chrono::milliseconds latencyTryLimit{3000};

// Opens one TCP connection to host and port within `limit` and closes it; none on success,
// the reason on failure.
using TcpConnector = std::function<QCoro::Task<std::optional<QString>>(
    QString host, quint16 port, std::chrono::milliseconds limit)>;

// The default connector: a real socket.
[[nodiscard]] TcpConnector socketConnector();

// The statistics of a series: each try's milliseconds, none for a failed one.
[[nodiscard]] LatencyStats latencyStatsOf(const std::vector<std::optional<double>> &tries);

// `tries` connections one after the other, each timed on a monotonic clock; none for 0 tries
// and for a series that was cancelled. A new series becomes the current one.
QCoro::Task<std::optional<LatencyStats>> measureTcpLatency(QString host, quint16 port, int tries,
                                                           TcpConnector connector = {});

// Ends the current series, as its page closes: no further try starts and the socket of the try
// that runs is closed at once.
void cancelTcpLatency();

} // namespace app::speedtest
