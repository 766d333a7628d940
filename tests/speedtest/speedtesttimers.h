#pragma once

#include "app/connection/connectiontimers.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace speedtesttest {

// The speed tests' pauses and limits on the event loop, each run for the time `scale` gives it,
// so a test takes seconds instead of the product's waits.
class ScaledTimers : public app::connection::TimerSource {
public:
    using Scale = std::function<std::chrono::milliseconds(std::chrono::milliseconds)>;
    explicit ScaledTimers(Scale scale) : m_scale(std::move(scale)) {}

    std::unique_ptr<app::connection::TimerHandle> start(std::chrono::milliseconds interval,
                                                        bool repeating,
                                                        std::function<void()> action) override {
        auto handle = std::make_unique<Handle>();
        handle->timer.setSingleShot(!repeating);
        QObject::connect(&handle->timer, &QTimer::timeout, std::move(action));
        handle->timer.start(m_scale(interval));
        return handle;
    }

    // A tenth of each wait.
    static std::unique_ptr<ScaledTimers> tenfold() {
        return std::make_unique<ScaledTimers>(
            [](std::chrono::milliseconds interval) { return interval / 10; });
    }

private:
    class Handle : public app::connection::TimerHandle {
    public:
        QTimer timer;
    };
    Scale m_scale;
};

} // namespace speedtesttest
