#pragma once

#include <QDateTime>

#include <chrono>
#include <functional>

namespace fakes {

// A wall clock that stands still until a test moves it.
class FakeClock {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    explicit FakeClock(TimePoint now = TimePoint()) : m_now(now) {}

    // A UTC date and time, with microseconds beyond what QDateTime holds.
    static TimePoint at(const QDateTime &utc, std::chrono::microseconds extra = {}) {
        return TimePoint(std::chrono::milliseconds(utc.toMSecsSinceEpoch())) + extra;
    }

    [[nodiscard]] TimePoint now() const { return m_now; }
    void set(TimePoint now) { m_now = now; }
    void advance(std::chrono::system_clock::duration by) { m_now += by; }

    // The clock to hand to the code under test; it reads this object, which must outlive it.
    [[nodiscard]] std::function<TimePoint()> source() const {
        return [this] { return m_now; };
    }

private:
    TimePoint m_now;
};

} // namespace fakes
