#pragma once

namespace app::locationpages {

// Adds the routes of the connect-mode page ("/connectMode") and the accelerated applications
// ("/appOptimization"); called once by the application's entry.
void install();

} // namespace app::locationpages
