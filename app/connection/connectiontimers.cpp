#include "app/connection/connectiontimers.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <utility>

namespace app::connection {

namespace {

class EventLoopTimer final : public TimerHandle {
public:
    EventLoopTimer(std::chrono::milliseconds interval, bool repeating, std::function<void()> action)
        : m_timer(new QTimer) {
        m_timer->setSingleShot(!repeating);
        // The event loop's timers count in an int of milliseconds: a longer interval would wrap
        // into a short or a negative one.
        m_timer->setInterval(
            std::clamp(interval, std::chrono::milliseconds(0),
                       std::chrono::milliseconds(std::numeric_limits<int>::max())));
        QObject::connect(m_timer, &QTimer::timeout, m_timer, std::move(action));
        m_timer->start();
    }
    ~EventLoopTimer() override {
        // The action may be the one destroying its own timer (a resumed wait): the timer goes
        // once its signal has returned.
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

class EventLoopTimerSource final : public TimerSource {
public:
    std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                       std::function<void()> action) override {
        return std::make_unique<EventLoopTimer>(interval, repeating, std::move(action));
    }
};

std::unique_ptr<TimerSource> &sourceSlot() {
    static std::unique_ptr<TimerSource> source = std::make_unique<EventLoopTimerSource>();
    return source;
}

} // namespace

TimerSource &timerSource() {
    return *sourceSlot();
}

std::unique_ptr<TimerSource> replaceTimerSource(std::unique_ptr<TimerSource> source) {
    if (!source)
        source = std::make_unique<EventLoopTimerSource>();
    return std::exchange(sourceSlot(), std::move(source));
}

} // namespace app::connection
