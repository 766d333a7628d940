#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace app::signedin {

// A pending one-shot timer of the push channel; destroying it cancels the action.
class PushTimer {
public:
    virtual ~PushTimer() = default;
};

// Starts a one-shot timer that runs `action` on the event loop after `delay`. The push channel's
// handshake time-out, ping interval and reconnect back-off all come from here, so tests can run
// them at once.
using PushTimerSource = std::function<std::unique_ptr<PushTimer>(std::chrono::milliseconds delay,
                                                                 std::function<void()> action)>;

// Timers of the event loop.
[[nodiscard]] PushTimerSource eventLoopTimers();

} // namespace app::signedin
