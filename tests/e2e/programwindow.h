#pragma once

#include "tests/e2e/xdisplay.h"

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace e2e {

// The running program's main window as a user reaches it on the private display: clicks and
// keys through xdotool, its pixels and pictures through the display, and the program's own log.
class ProgramWindow {
public:
    static constexpr QSize windowSize{375, 700};

    ProgramWindow(XDisplay &display, QString home) : m_display(display), m_home(std::move(home)) {}

    // Starts `program` in `environment` and waits up to `timeoutMs` for its window; answers an
    // error text, empty on success. The program's output goes to the test's.
    QString start(const QString &program, const QProcessEnvironment &environment,
                  int timeoutMs = 20000);
    QProcess &process() { return m_process; }

    // A click as the pointer makes it, at a point of the main window.
    bool click(QPoint point) const;
    // Turns the mouse wheel over a point of the main window: `steps` notches towards the end of
    // the content under it (negative: towards its start).
    bool scroll(QPoint point, int steps) const;
    // Gives `window` the keyboard focus from outside, as no window manager does it here.
    bool focus(xcb_window_t window) const;
    // Gives `window` the keyboard focus (no window manager does it here) and types `text` into
    // it, or presses `keys` (xdotool's key names).
    bool type(xcb_window_t window, const QString &text) const;
    bool key(xcb_window_t window, const QStringList &keys) const;
    // A click at a point of the screen, such as one of another window of the program.
    bool clickOnScreen(QPoint point) const;
    // Presses `keys` in the window that has the keyboard focus now.
    bool pressIntoFocus(const QStringList &keys) const;
    // Types into the window that has the keyboard focus now. (The main window's content is a
    // child window: focusing the top level from outside would take the focus from it.)
    bool typeIntoFocus(const QString &text) const;
    [[nodiscard]] xcb_window_t window() const { return m_window; }

    [[nodiscard]] std::optional<quint32> pixel(QPoint point) const;
    [[nodiscard]] QImage grab() const { return m_display.grab(m_window, windowSize); }
    // Waits, at most `timeoutMs`, until the window's picture has stayed the same for `stillMs`:
    // a page's slide, or a tap's feedback, is over. False when it kept changing.
    bool waitUntilStill(int timeoutMs, int stillMs = 500) const;
    // Saves the window's picture under the screenshot folder; answers false when it cannot.
    bool screenshot(const QString &folder, const QString &name) const;

    // The operation log and the service stand-in's transcript of this home.
    [[nodiscard]] QByteArray log() const;
    [[nodiscard]] QString transcriptPath() const;

private:
    bool xdotool(const QStringList &arguments) const;
    // The window's place on the screen now; where it first showed when the display cannot say.
    [[nodiscard]] QPoint origin() const;

    XDisplay &m_display;
    QString m_home;
    QProcessEnvironment m_environment;
    QProcess m_process;
    xcb_window_t m_window = 0;
    QPoint m_origin;
};

// The number of distinct colours on a coarse grid over `image`: a page that has drawn shows many,
// a blank or background-only window a few.
int colourCount(const QImage &image, int step = 4);

} // namespace e2e
