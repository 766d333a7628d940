#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <memory>
#include <optional>
#include <vector>

namespace e2e {

// A private X server (Xvfb) for one test run, and the little X11 the tests need to look at and
// talk to the program's windows as a desktop would.
class XDisplay {
public:
    XDisplay();
    ~XDisplay();

    // Starts Xvfb with a screen of `size`; answers false when it cannot.
    bool start(QSize size);
    // Starts the demo's window manager (IceWM) on the display, with its files under `home`, and
    // waits until it manages the screen; answers false when it does not.
    bool startWindowManager(const QString &home);
    [[nodiscard]] QString name() const { return m_name; }

    struct Window {
        xcb_window_t id = 0;
        QString title;
        QRect geometry;
        bool mapped = false;
    };

    // The top-level windows with their titles: the children of the root, or under a window
    // manager the programs' windows in its frames, with their place on the screen.
    std::vector<Window> topLevelWindows();
    std::optional<Window> mappedWindowTitled(const QString &title);

    // The window the window manager has made active (_NET_ACTIVE_WINDOW), none without one.
    xcb_window_t activeWindow();
    // The window that has X's keyboard focus.
    xcb_window_t inputFocus();

    // Where the window's top-left corner is on the screen now (a window manager may move it).
    std::optional<QPoint> screenPosition(xcb_window_t window);

    // The colour (0xRRGGBB) of one pixel of a window's contents.
    std::optional<quint32> pixel(xcb_window_t window, QPoint point);

    // The window's contents as an image (24-bit visuals).
    QImage grab(xcb_window_t window, QSize size);

    void unmap(xcb_window_t window);
    // Asks the window to close, as a window manager's close button does.
    void sendDeleteWindow(xcb_window_t window);

private:
    xcb_atom_t atom(const char *name);
    // The window a program made inside the frame `frame` of the window manager, or none.
    xcb_window_t clientWindowIn(xcb_window_t frame, int depth = 0);
    [[nodiscard]] bool hasProperty(xcb_window_t window, xcb_atom_t property);

    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

} // namespace e2e
