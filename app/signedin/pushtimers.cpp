#include "app/signedin/pushtimers.h"

#include <QPointer>
#include <QTimer>

namespace app::signedin {

namespace {

class EventLoopTimer final : public PushTimer {
public:
    EventLoopTimer(std::chrono::milliseconds delay, std::function<void()> action)
        : m_timer(new QTimer) {
        m_timer->setSingleShot(true);
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [action = std::move(action)] {
            // The action may cancel this very timer; the copy outlives that.
            const std::function<void()> run = action;
            run();
        });
        m_timer->start(delay);
    }

    ~EventLoopTimer() override {
        // Deleted later: the handle may go while the timer's own timeout is being delivered.
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    QPointer<QTimer> m_timer;
};

} // namespace

PushTimerSource eventLoopTimers() {
    return [](std::chrono::milliseconds delay, std::function<void()> action) {
        return std::unique_ptr<PushTimer>(new EventLoopTimer(delay, std::move(action)));
    };
}

} // namespace app::signedin
