#pragma once

#include <functional>

namespace host {

// Whether the desktop shows tray icons now. Where it does not, a window hidden to the tray has no
// way back, so the window is minimised instead.
[[nodiscard]] bool isSystemTrayAvailable();
// Tests answer in the desktop's place; an empty function asks the desktop again.
void setSystemTrayAvailability(std::function<bool()> answer);

} // namespace host
