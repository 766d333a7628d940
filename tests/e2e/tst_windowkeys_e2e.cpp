// One of the host's browser windows ends, and the host window's content has the keys again for a
// person who types on: on a desktop without a window manager and under the demo's (IceWM), for
// the browser view and the sign-in window, however the window was ended. A probe program serves
// the windows as the program does (the host window, a content view with a text field, the
// web-view plug-in) on the backend stand-in's pages.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/programhome.h"
#include "tests/e2e/programwindow.h"
#include "tests/e2e/standins.h"
#include "tests/e2e/walk.h"
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

enum class BrowserWindow { browserView, signIn };
enum class WindowEnd { escape, managersClose, formEnter };

const QString browserViewTitle = QStringLiteral("Plimo X network repair");
const QString signInWindowTitle = QStringLiteral("Sign in - Plimo X");

} // namespace

Q_DECLARE_METATYPE(BrowserWindow)
Q_DECLARE_METATYPE(WindowEnd)

class TestWindowKeysEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the test gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        const QString missing = e2e::missingTool(
            {QStringLiteral("Xvfb"), QStringLiteral("icewm"), QStringLiteral("xdotool")});
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing +
                             QStringLiteral(" is not installed (scripts/setup installs it)")));
        QVERIFY(m_home.isValid());
        const QJsonObject bundleSettings =
            QJsonDocument::fromJson(
                e2e::contents(QStringLiteral(PLIMOX_BUNDLE "/data/settings.json")))
                .object();
        const QString error =
            m_standIns.start(m_home.filePath(QStringLiteral("authority")), bundleSettings, {});
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_settings =
            m_standIns.writeSettingsOverride(m_home.filePath(QStringLiteral("settings.json")));
    }

    void theContentHasTheKeysAgain_data() {
        QTest::addColumn<bool>("windowManager");
        QTest::addColumn<BrowserWindow>("browserWindow");
        QTest::addColumn<WindowEnd>("end");
        QTest::newRow("no window manager, browser view closed with Escape")
            << false << BrowserWindow::browserView << WindowEnd::escape;
        QTest::newRow("no window manager, sign-in window closed with Escape")
            << false << BrowserWindow::signIn << WindowEnd::escape;
        QTest::newRow("IceWM, browser view closed by the manager")
            << true << BrowserWindow::browserView << WindowEnd::managersClose;
        QTest::newRow("IceWM, browser view closed with Escape")
            << true << BrowserWindow::browserView << WindowEnd::escape;
        QTest::newRow("IceWM, sign-in window closed by the manager")
            << true << BrowserWindow::signIn << WindowEnd::managersClose;
        QTest::newRow("IceWM, sign-in form ended with Enter")
            << true << BrowserWindow::signIn << WindowEnd::formEnter;
        QTest::newRow("IceWM, sign-in form ended with Enter again")
            << true << BrowserWindow::signIn << WindowEnd::formEnter;
    }

    // Each row on a display of its own, with a probe of its own.
    void theContentHasTheKeysAgain() {
        QFETCH(bool, windowManager);
        QFETCH(BrowserWindow, browserWindow);
        QFETCH(WindowEnd, end);
        const QString home = m_home.filePath(QString::number(++m_rows));
        QVERIFY(QDir().mkpath(home));
        e2e::XDisplay display;
        QVERIFY(display.start(QSize(1280, 1024)));
        if (windowManager)
            QVERIFY(display.startWindowManager(home));
        e2e::ProgramWindow probe(display, home);
        const QString started =
            probe.start(QStringLiteral(WINDOW_KEYS_PROBE), environment(display, home));
        QVERIFY2(started.isEmpty(), qPrintable(started));
        const QString output = QDir(home).filePath(QStringLiteral("probe.out"));
        auto lines = [&output] { return QString::fromUtf8(e2e::contents(output)).split(u'\n'); };
        auto fieldText = [&lines] {
            QString text;
            for (const QString &line : lines()) {
                if (line.startsWith(QLatin1String("text ")))
                    text = line.mid(5);
            }
            return text;
        };

        // The field has the keys from the start. A key typed on a display that has just started
        // may be lost before the probe has read the keyboard's layout: it is typed again then.
        QTRY_VERIFY_WITH_TIMEOUT(display.inputFocus() != XCB_WINDOW_NONE, 10000);
        for (int attempt = 0; attempt < 3 && fieldText().isEmpty(); ++attempt) {
            QTest::qWait(500);
            QVERIFY(probe.typeIntoFocus(QStringLiteral("a")));
            (void)QTest::qWaitFor([&fieldText] { return !fieldText().isEmpty(); }, 3000);
        }
        const QString typedFirst = fieldText();
        QVERIFY2(!typedFirst.isEmpty(), "the field had no keys at first");

        const QString title =
            browserWindow == BrowserWindow::browserView ? browserViewTitle : signInWindowTitle;
        const QString request =
            browserWindow == BrowserWindow::browserView
                ? QStringLiteral("browser ") + repairPageUrl()
                : QStringLiteral("signin ") + m_standIns.backend().clientSignInAddress();
        probe.process().write(request.toUtf8() + '\n');
        std::optional<e2e::XDisplay::Window> shown;
        // The browser's first start takes long on a busy machine. A window manager unmaps a new
        // window for a moment as it puts it into its frame: the window is taken from the look
        // that found its page drawn.
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         shown = display.mappedWindowTitled(title);
                         return shown && e2e::colourCount(
                                             display.grab(shown->id, shown->geometry.size())) > 4;
                     },
                     90000),
                 "the browser window did not show its page");
        // The window manager gives the new window the keys; without one, they are given to it
        // from outside, as a person's click into it would. The browser may make the window anew
        // as it first draws: it is looked up again until it takes them.
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    shown = display.mappedWindowTitled(title);
                    if (!shown)
                        return false;
                    if (windowManager)
                        return display.activeWindow() == shown->id;
                    return probe.focus(shown->id);
                },
                10000),
            qPrintable(QStringLiteral("the browser window did not take the keys (the active "
                                      "window 0x%1, X's focus on 0x%2, the probe's window 0x%3)")
                           .arg(display.activeWindow(), 0, 16)
                           .arg(display.inputFocus(), 0, 16)
                           .arg(probe.window(), 0, 16)));

        switch (end) {
        case WindowEnd::escape:
            QVERIFY(probe.pressIntoFocus({QStringLiteral("Escape")}));
            break;
        case WindowEnd::managersClose:
            display.sendDeleteWindow(shown->id);
            break;
        case WindowEnd::formEnter:
            // The page puts the focus in the e-mail field.
            QVERIFY(probe.typeIntoFocus(QString::fromLatin1(vendorsim::BackendServer::demoEmail)));
            QVERIFY(probe.pressIntoFocus({QStringLiteral("Tab")}));
            QVERIFY(
                probe.typeIntoFocus(QString::fromLatin1(vendorsim::BackendServer::demoPassword)));
            QVERIFY(probe.pressIntoFocus({QStringLiteral("Return")}));
            break;
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!display.mappedWindowTitled(title),
                                  "the browser window stayed open", 20000);
        if (browserWindow == BrowserWindow::signIn) {
            QTRY_VERIFY_WITH_TIMEOUT(
                lines().contains(end == WindowEnd::formEnter
                                     ? QStringLiteral("signin answered ")
                                     : QStringLiteral("signin answered canceled")),
                20000);
        }

        // A person goes on typing a moment later.
        QTest::qWait(500);
        QVERIFY(probe.typeIntoFocus(QStringLiteral("b")));
        QTRY_VERIFY2_WITH_TIMEOUT(
            fieldText() == typedFirst + u'b',
            qPrintable(QStringLiteral("the field did not get the keys back (X's focus on 0x%1, "
                                      "the probe's window 0x%2)")
                           .arg(display.inputFocus(), 0, 16)
                           .arg(probe.window(), 0, 16)),
            5000);
        probe.process().closeWriteChannel();
        probe.process().kill();
        probe.process().waitForFinished(10000);
    }

private:
    QProcessEnvironment environment(const e2e::XDisplay &display, const QString &home) const {
        e2e::keepDescriptorsFromChildren();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display.name());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("PLIMOX_SETTINGS"), m_settings);
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("PLIMOX_KEYS_PROBE_OUTPUT"),
                           QDir(home).filePath(QStringLiteral("probe.out")));
        e2e::usePrivateXdgFolders(environment, home);
        return environment;
    }

    [[nodiscard]] QString repairPageUrl() const {
        QUrl url = m_standIns.backend().baseUrl();
        url.setPath(QLatin1String(vendorsim::BackendServer::repairPagePath));
        return url.toString();
    }

    QTemporaryDir m_home;
    e2e::StandIns m_standIns;
    QString m_settings;
    int m_rows = 0;
};

QTEST_GUILESS_MAIN(TestWindowKeysEndToEnd)
#include "tst_windowkeys_e2e.moc"
