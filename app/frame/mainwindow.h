#pragma once

#include <qcoro/qcorotask.h>

namespace app {

// The two ways the program ends, for the layers that end it without a window of their own (the
// service watchdog, the native channel's quit request).

// Starts the core stop when connected, then destroys the window (the host ends the process).
QCoro::Task<> quitApp();
// Asks the window facility to destroy the main window, which ends the program; nobody waits for
// it.
void destroyMainWindow();

} // namespace app
