#pragma once

class QWindow;

namespace platform {

// The keys that the window system gives the top-level `window` go on to `content`, a child window
// that fills it, for as long as both exist; and from the first call on only the window system's
// own focus changes make one of the program's windows the active one. Called on the UI thread once
// `content` is the window's content.
void keepKeysInContent(QWindow *window, QWindow *content);

// The program has heard that the top-level `window` became the active window: the keys go on to
// `content`, unless the window system has given them to another window since (an activation is
// heard a little after the window system made it).
void passKeysToContent(QWindow *window, QWindow *content);

} // namespace platform
