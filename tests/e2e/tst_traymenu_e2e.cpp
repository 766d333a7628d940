// The tray under the demo's own window manager: IceWM's taskbar holds an XEmbed tray, and the
// program's session bus leads nowhere, so the icon docks there as in the demo. The tray is built
// while the program starts, before its start-up language is installed; the menu a right click
// opens is the one in that language.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace {

// What xdotool printed, or none when it failed.
std::optional<QString> xdotool(const QProcessEnvironment &environment,
                               const QStringList &arguments) {
    QProcess tool;
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForFinished(5000) || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput());
}

// The program's tray icon, docked in the taskbar: the small visible window of its class.
std::optional<QRect> trayIcon(const QProcessEnvironment &environment) {
    const auto ids =
        xdotool(environment, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--classname"), QStringLiteral("PlimoX")});
    if (!ids)
        return std::nullopt;
    static const QRegularExpression field(QStringLiteral("^(X|Y|WIDTH|HEIGHT)=(-?\\d+)$"),
                                          QRegularExpression::MultilineOption);
    for (const QString &id : ids->split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const auto shell = xdotool(
            environment, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), id});
        if (!shell)
            continue;
        QHash<QString, int> values;
        for (auto it = field.globalMatch(*shell); it.hasNext();) {
            const auto match = it.next();
            values.insert(match.captured(1), match.captured(2).toInt());
        }
        const QRect geometry(values.value(QStringLiteral("X")), values.value(QStringLiteral("Y")),
                             values.value(QStringLiteral("WIDTH")),
                             values.value(QStringLiteral("HEIGHT")));
        if (geometry.width() > 0 && geometry.width() <= 64 && geometry.height() <= 64)
            return geometry;
    }
    return std::nullopt;
}

// Per text line of a menu's picture, how high its first letter stands above the line's foot, in
// pixels: a capital as high as the capitals of the other lines, a small letter lower. A line is a
// band of rows with dark pixels (inside the menu's frame); its first letter is read from the first
// three columns of it that hold dark pixels.
QList<int> firstLetterHeights(const QImage &picture) {
    const int inset = 3;
    auto dark = [&picture](int x, int y) { return qGray(picture.pixel(x, y)) < 128; };
    QList<std::pair<int, int>> bands;
    for (int y = inset; y < picture.height() - inset; ++y) {
        bool ink = false;
        for (int x = inset; x < picture.width() - inset && !ink; ++x)
            ink = dark(x, y);
        if (!ink)
            continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({y, y});
    }
    QList<int> heights;
    for (const auto &[top, foot] : bands) {
        int first = -1;
        for (int x = inset; x < picture.width() - inset && first < 0; ++x) {
            for (int y = top; y <= foot && first < 0; ++y) {
                if (dark(x, y))
                    first = x;
            }
        }
        int letterTop = foot;
        for (int x = first; x < first + 3; ++x) {
            for (int y = top; y <= foot; ++y) {
                if (dark(x, y)) {
                    letterTop = std::min(letterTop, y);
                    break;
                }
            }
        }
        heights.append(foot - letterTop + 1);
    }
    return heights;
}

} // namespace

class TestTrayMenuEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("icewm")).isEmpty())
            QSKIP("icewm is not installed (scripts/setup installs it)");
        E2E_SET_UP_WALK(m_walk);
        m_walk.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                    QStringLiteral("unix:path=") +
                                        m_walk.homePath(QStringLiteral("no-bus")));
        m_windowManager.setProcessEnvironment(m_walk.environment());
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.setStandardOutputFile(QProcess::nullDevice());
        m_windowManager.start(QStringLiteral("icewm"), QStringList{});
        QVERIFY(m_windowManager.waitForStarted());
        // The program asks for the tray as it starts: the tray must have taken its selection.
        QTRY_VERIFY_WITH_TIMEOUT(hasTopLevel(QStringLiteral("YXTrayProxy")), 10000);
    }

    void cleanupTestCase() {
        m_walk.tearDown();
        if (m_windowManager.state() != QProcess::NotRunning) {
            m_windowManager.terminate();
            if (!m_windowManager.waitForFinished(5000))
                m_windowManager.kill();
        }
    }

    void theIconsMenuReadsTheStartUpLanguage() {
        // The window manager frames the window, so it is no top-level window of its own to wait
        // for: the home page's log line says the start is through.
        QProcess &program = m_walk.window().process();
        program.setProcessEnvironment(m_walk.environment());
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_walk.log().contains(" INFO open home page"), 20000);
        std::optional<QRect> icon;
        QTRY_VERIFY_WITH_TIMEOUT((icon = trayIcon(m_walk.environment())).has_value(), 10000);

        QList<xcb_window_t> before;
        for (const auto &window : m_walk.display().topLevelWindows())
            before << window.id;
        const QPoint centre = icon->center();
        QVERIFY(
            xdotool(m_walk.environment(),
                    {QStringLiteral("mousemove"), QString::number(centre.x()),
                     QString::number(centre.y()), QStringLiteral("click"), QStringLiteral("3")}));
        // The menu opens as a window of its own, of three rows.
        std::optional<e2e::XDisplay::Window> menu;
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (const auto &window : m_walk.display().topLevelWindows()) {
                    if (window.mapped && !before.contains(window.id) &&
                        window.geometry.height() >= 3 * 16 && window.geometry.width() >= 40) {
                        menu = window;
                        return true;
                    }
                }
                return false;
            }(),
            10000);
        // Its rows are drawn once it is up.
        QTest::qWait(500);
        const QImage picture = m_walk.display().grab(menu->id, menu->geometry.size());
        QVERIFY(picture.save(QStringLiteral(SCREENSHOT_DIR "/e2e-tray-menu-icewm.png")));
        // Three lines, the first in the English table's text: "Show" begins with a capital, as
        // the fixed "Hide" and "Exit" do; its key "show" would not.
        const QList<int> heights = firstLetterHeights(picture);
        QCOMPARE(heights.size(), 3);
        QVERIFY2(heights.at(0) == heights.at(1) && heights.at(1) == heights.at(2),
                 qPrintable(QStringLiteral("first letters %1, %2 and %3 px high")
                                .arg(heights.at(0))
                                .arg(heights.at(1))
                                .arg(heights.at(2))));
    }

private:
    bool hasTopLevel(const QString &title) {
        for (const auto &window : m_walk.display().topLevelWindows()) {
            if (window.title == title)
                return true;
        }
        return false;
    }

    e2e::Walk m_walk;
    QProcess m_windowManager;
};

QTEST_GUILESS_MAIN(TestTrayMenuEndToEnd)
#include "tst_traymenu_e2e.moc"
