#pragma once

class QWindow;

namespace platform {

// From now on only the window system's own focus changes make one of the program's windows the
// active one, the one that receives the keys. Called once the application object exists, on the
// UI thread, before the first window shows; later calls change nothing.
void followWindowSystemFocus();

// The program has heard that the top-level `window` became the active window: the keys go on to
// `content`, a child window that fills it, unless the window system has given them to another
// window since (an activation is heard a little after the window system made it).
void passKeysToContent(QWindow *window, QWindow *content);

} // namespace platform
