/*
 * Drives a program's window from outside: it starts the process, finds the window on the display,
 * sends input through xdotool and reads back pictures and files. start() has to succeed first,
 * since it sets the environment, window id and fallback origin the input methods rely on. click()
 * and scroll() take points relative to the window, clickOnScreen() takes screen points.
 */
#include "tests/e2e/programwindow.h"

#include "tests/e2e/standins.h"

#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QThread>

#include <cstdlib>

namespace e2e {

// Answers an empty text on success, otherwise the reason. The time limit starts counting only once
// the process has started.
QString ProgramWindow::start(const QString &program, const QProcessEnvironment &environment,
                             int timeoutMs) {
    m_environment = environment;
    m_process.setProcessEnvironment(environment);
    m_process.setProcessChannelMode(QProcess::ForwardedChannels);
    m_process.start(program, QStringList{});
    if (!m_process.waitForStarted())
        return QStringLiteral("the program did not start: ") + m_process.errorString();
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        if (const auto window = m_display.mappedWindowTitled(QStringLiteral("PlimoX"))) {
            m_window = window->id;
            m_origin = window->geometry.topLeft();
            return {};
        }
        if (m_process.state() == QProcess::NotRunning)
            return QStringLiteral("the program ended before its window showed");
        QThread::msleep(50);
    }
    return QStringLiteral("no window titled PlimoX within %1 ms").arg(timeoutMs);
}

bool ProgramWindow::xdotool(const QStringList &arguments) const {
    QProcess tool;
    tool.setProcessEnvironment(m_environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    // The exit code means something only after a normal end, so it is checked last. A tool that
    // cannot start also ends up here as false.
    const bool done = tool.waitForFinished(10000) && tool.exitStatus() == QProcess::NormalExit &&
                      tool.exitCode() == 0;
    if (!done)
        qWarning("xdotool %s: %s", qPrintable(arguments.join(u' ')),
                 tool.readAllStandardError().constData());
    return done;
}

// Asked anew each time, so that a moved window is still hit; the position seen at the start serves
// when the display gives none.
QPoint ProgramWindow::origin() const {
    return m_display.screenPosition(m_window).value_or(m_origin);
}

bool ProgramWindow::click(QPoint point) const {
    return clickOnScreen(origin() + point);
}

bool ProgramWindow::clickOnScreen(QPoint point) const {
    return xdotool(
        {"mousemove", QString::number(point.x()), QString::number(point.y()), "click", "1"});
}

// X reports the wheel as buttons: 5 scrolls down, 4 up. Steps of -3 click button 4 three times, 30
// ms apart.
bool ProgramWindow::scroll(QPoint point, int steps) const {
    const QPoint at = origin() + point;
    return xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click",
                    "--repeat", QString::number(std::abs(steps)), "--delay", "30",
                    steps > 0 ? "5" : "4"});
}

// --sync waits for the focus to arrive, so that keys sent next do not go to another window.
bool ProgramWindow::focus(xcb_window_t window) const {
    return xdotool({"windowfocus", "--sync", QString::number(window)});
}

bool ProgramWindow::type(xcb_window_t window, const QString &text) const {
    return focus(window) && xdotool({"type", "--delay", "20", text});
}

bool ProgramWindow::typeIntoFocus(const QString &text) const {
    return xdotool({"type", "--delay", "20", text});
}

bool ProgramWindow::pressIntoFocus(const QStringList &keys) const {
    return xdotool(QStringList{"key"} << keys);
}

bool ProgramWindow::key(xcb_window_t window, const QStringList &keys) const {
    return focus(window) && xdotool(QStringList{"key"} << keys);
}

std::optional<quint32> ProgramWindow::pixel(QPoint point) const {
    return m_display.pixel(m_window, point);
}

// True once the picture has stayed equal for stillMs. With stillMs 300 and the last change seen at
// 1000 ms, the first equal picture from 1300 ms on ends the wait, if timeoutMs allows. A failed
// grab counts as a change.
bool ProgramWindow::waitUntilStill(int timeoutMs, int stillMs) const {
    QElapsedTimer timer;
    timer.start();
    QImage last = grab();
    QElapsedTimer unchanged;
    unchanged.start();
    while (timer.elapsed() < timeoutMs) {
        // The stand-ins in this process go on answering the program meanwhile.
        QTest::qWait(100);
        const QImage now = grab();
        if (now.isNull() || now != last) {
            last = now;
            unchanged.restart();
        } else if (unchanged.elapsed() >= stillMs) {
            return true;
        }
    }
    return false;
}

bool ProgramWindow::screenshot(const QString &folder, const QString &name) const {
    const QImage image = grab();
    return !image.isNull() && image.save(QDir(folder).filePath(name));
}

QByteArray ProgramWindow::log() const {
    return contents(
        QDir(m_home).filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/operation.log")));
}

// Must stay the same file name that programEnvironment() puts into PLIMOX_QUENDRAL_TRANSCRIPT.
QString ProgramWindow::transcriptPath() const {
    return QDir(m_home).filePath(QStringLiteral("quendral-transcript.log"));
}

// Looks at every step-th pixel both ways: 100 by 100 with step 10 samples 100 pixels. The step
// must be positive or the loops do not end; a null image gives 0.
int colourCount(const QImage &image, int step) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += step) {
        for (int x = 0; x < image.width(); x += step)
            colours.insert(image.pixel(x, y));
    }
    return int(colours.size());
}

} // namespace e2e
