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
    [[nodiscard]] QString name() const { return m_name; }

    struct Window {
        xcb_window_t id = 0;
        QString title;
        QRect geometry;
        bool mapped = false;
    };

    // The top-level windows (children of the root) with their titles.
    std::vector<Window> topLevelWindows();
    std::optional<Window> mappedWindowTitled(const QString &title);

    // The colour (0xRRGGBB) of one pixel of a window's contents.
    std::optional<quint32> pixel(xcb_window_t window, QPoint point);

    // The window's contents as an image (24-bit visuals).
    QImage grab(xcb_window_t window, QSize size);

    void unmap(xcb_window_t window);
    // Asks the window to close, as a window manager's close button does.
    void sendDeleteWindow(xcb_window_t window);

private:
    xcb_atom_t atom(const char *name);

    QProcess m_server;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    xcb_screen_t *m_screen = nullptr;
};

} // namespace e2e
