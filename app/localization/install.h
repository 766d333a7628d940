#pragma once

namespace app::localization {

// Serves the frame's text lookup and locale hooks from the process's translator; called once by
// the application's entry before the start-up chain runs.
void install();

} // namespace app::localization
