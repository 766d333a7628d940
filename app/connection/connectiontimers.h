#pragma once

#include <qcoro/qcorotask.h>

#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

namespace app::connection {

// A running timer; destroying it cancels it.
class TimerHandle {
public:
    virtual ~TimerHandle() = default;
};

// Where the connection's waits and periodic reports get their time from, so tests can run
// minutes of reports in an instant.
class TimerSource {
public:
    virtual ~TimerSource() = default;
    // Runs `action` after `interval`, and again every `interval` when `repeating`, until the
    // handle goes.
    [[nodiscard]] virtual std::unique_ptr<TimerHandle>
    start(std::chrono::milliseconds interval, bool repeating, std::function<void()> action) = 0;
};

// The process's source: timers of the event loop unless replaced.
[[nodiscard]] TimerSource &timerSource();
// Answers the previous source.
std::unique_ptr<TimerSource> replaceTimerSource(std::unique_ptr<TimerSource> source);

// Resumes the awaiting coroutine after `interval` on the timer source.
class DelayAwaiter {
public:
    explicit DelayAwaiter(std::chrono::milliseconds interval) : m_interval(interval) {}
    [[nodiscard]] bool await_ready() const noexcept { return m_interval.count() <= 0; }
    void await_suspend(std::coroutine_handle<> awaiting) {
        m_timer = timerSource().start(m_interval, false, [awaiting] { awaiting.resume(); });
    }
    void await_resume() noexcept {}

private:
    std::chrono::milliseconds m_interval;
    std::unique_ptr<TimerHandle> m_timer;
};

[[nodiscard]] inline DelayAwaiter delayFor(std::chrono::milliseconds interval) {
    return DelayAwaiter(interval);
}

} // namespace app::connection
