#pragma once

#include <chrono>
#include <functional>

namespace app {

// The wall clock that time-stamped behaviour reads, so tests can set it.
using WallClock = std::function<std::chrono::system_clock::time_point()>;

[[nodiscard]] inline std::chrono::system_clock::time_point systemNow() {
    return std::chrono::system_clock::now();
}

} // namespace app
