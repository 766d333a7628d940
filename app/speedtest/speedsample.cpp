/*
 * Turns byte counts and monotonic times into speeds. Both kinds of report go through sampleAt,
 * which takes the speed from m_start but the interval from m_last, and then moves m_last on for
 * the next throttle test.
 */
#include "app/speedtest/speedsample.h"

#include <algorithm>

namespace app::speedtest {

namespace {

qint64 wholeMs(SteadyTime from, SteadyTime to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

double megabitsPerSecond(qint64 bytes, qint64 elapsedMs) {
    // A transfer that completes within the clock's first millisecond would otherwise divide by 0.
    const qint64 elapsed = std::max<qint64>(elapsedMs, 1);
    // For example, 12,500,000 bytes in 1000 ms are 12.5 megabytes a second, times 8 gives 100.
    return double(bytes) / 1'000'000.0 / double(elapsed) * 1000.0 * 8.0;
}

std::optional<SpeedSample> SampleThrottle::onProgress(qint64 received, qint64 total,
                                                      SteadyTime now) {
    const bool done = received == total;
    // m_last begins as the start time, so the first sample waits too: none at 999 ms, one at 1000
    // ms.
    if (!done && wholeMs(m_last, now) < 1000)
        return std::nullopt;
    return sampleAt(received, done, now);
}

SpeedSample SampleThrottle::finalSample(qint64 received, SteadyTime now) {
    return sampleAt(received, true, now);
}

SpeedSample SampleThrottle::sampleAt(qint64 received, bool done, SteadyTime now) {
    SpeedSample sample;
    sample.done = done;
    sample.mbps = megabitsPerSecond(received, wholeMs(m_start, now));
    sample.intervalMs = int(wholeMs(m_last, now));
    m_last = now;
    return sample;
}

QList<double> &speedSamples() {
    static QList<double> samples;
    return samples;
}

void resetSpeedSamples() {
    speedSamples() = QList<double>();
}

QString lastSpeedText(const QString &empty) {
    const QList<double> &samples = speedSamples();
    return samples.isEmpty() ? empty : QString::number(samples.last(), 'f', 1);
}

} // namespace app::speedtest
