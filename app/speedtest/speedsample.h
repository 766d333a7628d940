#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <optional>

namespace app::speedtest {

// One progress report of a timed transfer.
struct SpeedSample {
    bool done = false;
    bool error = false;
    // The announced size is below the caller's minimum; the transfer was cancelled.
    bool tooSmall = false;
    qint64 totalBytes = 0;
    double mbps = 0;
    int intervalMs = 0;

    bool operator==(const SpeedSample &) const = default;
};

using SteadyTime = std::chrono::steady_clock::time_point;

// Turns a transfer's progress events into samples: at most one a second, the one that completes
// the transfer always, the speed over the whole transfer so far. Times are monotonic.
class SampleThrottle {
public:
    explicit SampleThrottle(SteadyTime start) : m_start(start), m_last(start) {}

    // The sample to report for `received` of `total` bytes at `now`, or none when it comes
    // within a second of the previous report and does not complete the transfer.
    [[nodiscard]] std::optional<SpeedSample> onProgress(qint64 received, qint64 total,
                                                        SteadyTime now);
    // The last report of a transfer that ended cleanly without a progress event completing it.
    [[nodiscard]] SpeedSample finalSample(qint64 received, SteadyTime now);

private:
    [[nodiscard]] SpeedSample sampleAt(qint64 received, bool done, SteadyTime now);

    SteadyTime m_start;
    SteadyTime m_last;
};

// Megabits per second of `bytes` over `elapsedMs`, counted as at least 1 ms.
[[nodiscard]] double megabitsPerSecond(qint64 bytes, qint64 elapsedMs);

// The process-wide list of the current transfer's accepted speeds, shared by both tests.
[[nodiscard]] QList<double> &speedSamples();
void resetSpeedSamples();
// The phase result: the last accepted speed with one decimal, `empty` without one.
[[nodiscard]] QString lastSpeedText(const QString &empty);

} // namespace app::speedtest
