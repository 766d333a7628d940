#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

namespace app::account {

// What the session services need of the modules beside them, filled once at start-up by those
// modules; an unset hook is skipped.
struct AccountHooks {
    // stopCore of the platform object: stops the running core through the service.
    std::function<QCoro::Task<>()> stopCore;
    // closePushChannel of the push websocket.
    std::function<void()> closePushChannel;
};

[[nodiscard]] AccountHooks &accountHooks();

} // namespace app::account
