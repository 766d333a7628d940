/*
 * Drives the host's plug-ins the way the application does, by sending method calls over named
 * channels and checking both the answer and the effect on the real Qt window, tray icon or dialog.
 * One engine window is created before the first test and shared by them all, so what a test leaves
 * behind, such as visibility or close prevention, is what the next one starts with. Calls go in
 * through callFromApp, which hands back a value or an error; events going the other way are
 * collected by a RecordingAppChannel that has to exist before the event is caused. Qt Test runs
 * the slots in the order they are declared, and the test that destroys the window has to stay
 * last.
 */
#include "host/engineviewwindow.h"
#include "host/plugins/corebridgeplugin.h"
#include "host/plugins/pluginregistrant.h"
#include "host/plugins/systemtrayplugin.h"
#include "host/trayavailability.h"

#include "engine/engine.h"
#include "engine/viewcontroller.h"

#include "tests/fakes/channelcall.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using fakes::callFromApp;
using fakes::RecordingAppChannel;

namespace {

QVariantMap sizeMap(int width, int height) {
    return {{QStringLiteral("width"), width}, {QStringLiteral("height"), height}};
}

} // namespace

class TestPlugins : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // If a check fails here, Qt Test skips the test functions, so they may take m_window and its
    // window handle as given.
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Keeps whatever is put in the runtime folder inside the temporary folder and out of the
        // user's session. It is set before the window and its engine exist, so they start with
        // this value.
        qputenv("XDG_RUNTIME_DIR", m_dir.filePath(QStringLiteral("runtime")).toUtf8());
        // The doubled assets level is intended. Icon paths arrive as assets/windows/app_icon.ico
        // and count from assetsPath, so the file has to lie at
        // engine_assets/assets/windows/app_icon.ico.
        const QString assets = m_dir.filePath(QStringLiteral("engine_assets"));
        QDir().mkpath(assets + QStringLiteral("/assets/windows"));
        // QFile::copy answers false when the source is missing or the target exists. The folder is
        // new, so a failure here points at the source folder.
        for (const char *icon : {"app_icon.ico", "app_icon_connected.ico"})
            QVERIFY(QFile::copy(QStringLiteral(PLIMOX_SOURCE_DIR "/assets/windows/") +
                                    QLatin1String(icon),
                                assets + QStringLiteral("/assets/windows/") + QLatin1String(icon)));
        engine::EngineProject project;
        project.assetsPath = assets;
        project.applicationLibraryPath = QStringLiteral(TEST_APP_LIBRARY);
        m_window = std::make_unique<host::EngineViewWindow>(project);
        QVERIFY(m_window->createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
    }

    // The destroy call of the last test empties this object but does not free it. It is freed
    // here, while m_dir still holds the assets folder.
    void cleanupTestCase() { m_window.reset(); }

    void readyToShowAppliesTheWindowOptions() {
        QWindow *window = m_window->windowHandle();
        // The window was created at 375 by 700, the very size asked for below. Without this step
        // the size check would pass even if the options were ignored.
        window->resize(500, 500);
        QVariantMap options{{QStringLiteral("size"), sizeMap(375, 700)},
                            {QStringLiteral("minimumSize"), sizeMap(375, 700)},
                            {QStringLiteral("center"), true}};
        QCOMPARE(callFromApp(QStringLiteral("window_manager"),
                             QStringLiteral("waitUntilReadyToShow"), options)
                     .error,
                 QString());
        // Read without waiting: the options have to be in force by the time the call is answered.
        QCOMPARE(window->size(), QSize(375, 700));
        QCOMPARE(window->minimumSize(), QSize(375, 700));
        // The centre is that of the area left free by panels, not of the whole screen.
        // QRect::center rounds down on both sides: on a free width of 800 it is (0 + 799) / 2 =
        // 399, and a 375 wide window at x = 212 gives (212 + 586) / 2 = 399 as well.
        QCOMPARE(window->geometry().center(),
                 QGuiApplication::primaryScreen()->availableGeometry().center());
    }

    // The state is read from the QWindow as well as asked over the channel, so a plug-in that only
    // remembered the last call would fail. The window ends up visible, as the later tests expect.
    void hideAndShow() {
        QWindow *window = m_window->windowHandle();
        callFromApp(QStringLiteral("window_manager"), QStringLiteral("hide"));
        QVERIFY(!window->isVisible());
        QCOMPARE(callFromApp(QStringLiteral("window_manager"), QStringLiteral("isVisible")).value,
                 QVariant(false));
        callFromApp(QStringLiteral("window_manager"), QStringLiteral("show"));
        QVERIFY(window->isVisible());
    }

    void preventCloseTurnsTheCloseIntoAnEvent() {
        RecordingAppChannel events(QStringLiteral("window_manager"));
        QVariantMap on{{QStringLiteral("isPreventClose"), true}};
        // Nothing turns this off again, so the window still prevents closing when the last test
        // destroys it.
        callFromApp(QStringLiteral("window_manager"), QStringLiteral("setPreventClose"), on);
        QCOMPARE(
            callFromApp(QStringLiteral("window_manager"), QStringLiteral("isPreventClose")).value,
            QVariant(true));
        // An accepted close would hide the window. The handle and the visibility are checked after
        // the event has arrived, when the close has been dealt with.
        m_window->windowHandle()->close();
        QTRY_VERIFY(events.values(QStringLiteral("onEvent"), QStringLiteral("eventName"))
                        .contains(QStringLiteral("close")));
        QVERIFY(m_window->windowHandle());
        QVERIFY(m_window->windowHandle()->isVisible());
    }

    void minimisingIsReportedAndHidesTheWindow() {
        // Minimising hides the window only where a tray can bring it back, so the test claims one
        // whatever the desktop offers.
        host::setSystemTrayAvailability([] { return true; });
        RecordingAppChannel events(QStringLiteral("window_manager"));
        m_window->windowHandle()->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY(events.values(QStringLiteral("onEvent"), QStringLiteral("eventName"))
                        .contains(QStringLiteral("minimize")));
        QVERIFY(!m_window->windowHandle()->isVisible());
        callFromApp(QStringLiteral("window_manager"), QStringLiteral("show"));
        QVERIFY(m_window->windowHandle()->isVisible());
        // Showing has to undo both halves, the hiding and the minimised state; a window that was
        // only made visible again would stay an icon.
        QVERIFY(!(m_window->windowHandle()->windowState() & Qt::WindowMinimized));
        host::setSystemTrayAvailability({});
    }

    // The application asks whether a tray exists before it hides the window, and minimises the
    // window itself where none does.
    void theTrayAnswersWhetherItExistsAndTheWindowMinimises_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void theTrayAnswersWhetherItExistsAndTheWindowMinimises() {
        QFETCH(bool, tray);
        // The value is captured by copy because the host keeps the function after this statement.
        // The same function decides the answer to the application and what minimising does.
        host::setSystemTrayAvailability([tray] { return tray; });
        QCOMPARE(callFromApp(QStringLiteral("system_tray"), QStringLiteral("isSystemTrayAvailable"))
                     .value,
                 QVariant(tray));
        RecordingAppChannel events(QStringLiteral("window_manager"));
        QCOMPARE(callFromApp(QStringLiteral("window_manager"), QStringLiteral("minimize")).error,
                 QString());
        QTRY_VERIFY(events.values(QStringLiteral("onEvent"), QStringLiteral("eventName"))
                        .contains(QStringLiteral("minimize")));
        // With a tray the window is hidden. Without one it is only minimised, and Qt still counts
        // a minimised window as visible, so the expected value is the opposite of tray.
        QCOMPARE(m_window->windowHandle()->isVisible(), !tray);
        callFromApp(QStringLiteral("window_manager"), QStringLiteral("show"));
        QVERIFY(m_window->windowHandle()->isVisible());
        host::setSystemTrayAvailability({});
    }

    void trayIconMenuAndEvents() {
        QVariantMap init{
            {QStringLiteral("iconPath"), QStringLiteral("assets/windows/app_icon.ico")},
            {QStringLiteral("title"), QString()},
            {QStringLiteral("toolTip"), QString()},
            {QStringLiteral("isTemplate"), false}};
        QCOMPARE(callFromApp(QStringLiteral("system_tray"), QStringLiteral("initSystemTray"), init)
                     .value,
                 QVariant(true));
        // The plug-in is a QObject below the engine, which lets the test look at the real icon and
        // menu instead of trusting the answers.
        auto *tray = m_window->viewController()->engine()->findChild<host::SystemTrayPlugin *>();
        QVERIFY(tray);
        QCOMPARE(tray->iconPath(), QStringLiteral("assets/windows/app_icon.ico"));
        QVERIFY(!tray->trayIcon()->icon().isNull());

        // Only the icon is sent, without title or tool tip: an update may be a partial map.
        QVariantMap connected{
            {QStringLiteral("iconPath"), QStringLiteral("assets/windows/app_icon_connected.ico")}};
        callFromApp(QStringLiteral("system_tray"), QStringLiteral("setSystemTrayInfo"), connected);
        QCOMPARE(tray->iconPath(), QStringLiteral("assets/windows/app_icon_connected.ico"));

        QVariantList items;
        // The key is the label in lower case, so "Exit" has the key "exit". The difference shows
        // below which of the two a menu click reports.
        for (const char *label : {"Show", "Hide", "Exit"})
            items << QVariantMap{{QStringLiteral("key"), QLatin1String(label).toString().toLower()},
                                 {QStringLiteral("label"), QLatin1String(label).toString()}};
        callFromApp(QStringLiteral("system_tray"), QStringLiteral("setContextMenu"),
                    QVariantMap{{QStringLiteral("items"), items}});
        QStringList labels;
        for (QAction *action : tray->menu()->actions())
            labels << action->text();
        QCOMPARE(labels, QStringList({"Show", "Hide", "Exit"}));

        // Created after the set-up calls, so the count of three below covers just the events
        // caused from here on.
        RecordingAppChannel events(QStringLiteral("system_tray"));
        tray->menu()->actions().at(2)->trigger();
        // The signals are emitted by hand, which needs no real tray. Trigger has to arrive as
        // "click" and Context as "right-click".
        Q_EMIT tray->trayIcon()->activated(QSystemTrayIcon::Trigger);
        Q_EMIT tray->trayIcon()->activated(QSystemTrayIcon::Context);
        // One menu click and two tray events make three. Once they are in, the lists below can be
        // compared exactly, and a doubled event would show.
        QTRY_COMPARE(events.calls().size(), 3);
        QCOMPARE(events.values(QStringLiteral("onMenuItemClick"), QStringLiteral("key")),
                 QVariantList{QStringLiteral("exit")});
        QCOMPARE(events.values(QStringLiteral("onTrayEvent"), QStringLiteral("eventName")),
                 QVariantList({QStringLiteral("click"), QStringLiteral("right-click")}));

        // The tray channel acts on the same window as window_manager. It is shown again for the
        // tests that follow.
        callFromApp(QStringLiteral("system_tray"), QStringLiteral("hideAppWindow"));
        QVERIFY(!m_window->windowHandle()->isVisible());
        callFromApp(QStringLiteral("system_tray"), QStringLiteral("showAppWindow"));
        QVERIFY(m_window->windowHandle()->isVisible());
    }

    void trayIconsStayInsideTheAssetsFolder_data() {
        QTest::addColumn<QString>("iconPath");
        QTest::newRow("missing file") << QStringLiteral("assets/windows/none.ico");
        // With the temporary folder directly under /tmp, four steps up from engine_assets reach
        // the root, so this names the same file as the absolute row. That file is usual on Linux,
        // so its absence is not what gets it refused.
        QTest::newRow("climbs out") << QStringLiteral("../../../../etc/hostname");
        QTest::newRow("absolute") << QStringLiteral("/etc/hostname");
    }

    void trayIconsStayInsideTheAssetsFolder() {
        QFETCH(QString, iconPath);
        QCOMPARE(callFromApp(QStringLiteral("system_tray"), QStringLiteral("setSystemTrayInfo"),
                             QVariantMap{{QStringLiteral("iconPath"), iconPath}})
                     .error,
                 QStringLiteral("badArguments"));
    }

    void urlLauncherOpensOnlyWebAndMailLinks_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("launchable");
        QTest::newRow("https") << QStringLiteral("https://example.org/help") << true;
        QTest::newRow("mail") << QStringLiteral("mailto:support@example.org") << true;
        QTest::newRow("file") << QStringLiteral("file:///usr/bin/xterm") << false;
        QTest::newRow("script") << QStringLiteral("javascript:alert(1)") << false;
        QTest::newRow("empty") << QString() << false;
    }

    // Only the question is asked, nothing is opened. An unsuitable or empty address is answered
    // with false, not with an error.
    void urlLauncherOpensOnlyWebAndMailLinks() {
        QFETCH(QString, url);
        QFETCH(bool, launchable);
        QCOMPARE(callFromApp(QStringLiteral("url_launcher"), QStringLiteral("canLaunch"),
                             QVariantMap{{QStringLiteral("url"), url}})
                     .value,
                 QVariant(launchable));
    }

    void primaryDisplay() {
        const QVariantMap display =
            callFromApp(QStringLiteral("screen_info"), QStringLiteral("getPrimaryDisplay"))
                .value.toMap();
        // QScreen::size counts device-independent pixels, so the width sent to the application is
        // already divided by the scale factor.
        QCOMPARE(display.value(QStringLiteral("width")).toInt(),
                 QGuiApplication::primaryScreen()->size().width());
        QVERIFY(display.contains(QStringLiteral("scaleFactor")));
    }

    void connectivityKindsAreAnswered() {
        const QStringList kinds =
            callFromApp(QStringLiteral("connectivity"), QStringLiteral("check"))
                .value.toStringList();
        // An empty list would pass the loop below without a single check. Which kinds come back
        // depends on the machine, so only the words themselves are tested.
        QVERIFY(!kinds.isEmpty());
        const QStringList known{"bluetooth", "wifi", "ethernet", "mobile", "none", "vpn", "other"};
        for (const QString &kind : kinds)
            QVERIFY2(known.contains(kind), qPrintable(kind));
    }

    void killSwitchSettingIsTakenOnTheApplicationChannel() {
        auto *bridge = m_window->viewController()->engine()->findChild<host::CoreBridgePlugin *>();
        QVERIFY(bridge);
        const QString vanto = QStringLiteral("Vanto");
        const QString method = QStringLiteral("killSwitchStatusChange");
        QCOMPARE(callFromApp(vanto, method, true).value, QVariant(true));
        // Switching on and switching off are both answered with true, so the setting has to be
        // read from the plug-in itself.
        QVERIFY(bridge->killSwitchEnabled());
        QCOMPARE(callFromApp(vanto, method, false).value, QVariant(true));
        QVERIFY(!bridge->killSwitchEnabled());
        // Qt converts the text "on" to true. A plug-in that converted instead of checking the type
        // would switch the setting on here, which the next check would catch.
        QCOMPARE(callFromApp(vanto, method, QStringLiteral("on")).error,
                 QStringLiteral("badArguments"));
        QVERIFY(!bridge->killSwitchEnabled());
        QCOMPARE(callFromApp(vanto, QStringLiteral("unknown")).error,
                 QStringLiteral("notImplemented"));
    }

    // Qt's own dialog, driven as a person would: two names typed into its name field come back
    // as full paths (in the dialog's order, which depends on whether it has read the folder yet);
    // a cancel answers no files.
    void fileSelectorOpensFilesInTheDialog_data() {
        QTest::addColumn<bool>("accept");
        QTest::newRow("two files") << true;
        QTest::newRow("cancelled") << false;
    }
    void fileSelectorOpensFilesInTheDialog() {
        QFETCH(bool, accept);
        const QString folder = m_dir.filePath(QStringLiteral("pictures"));
        QDir().mkpath(folder);
        for (const char *name : {"a & b.png", "second.jpg"}) {
            QFile file(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        QStringList filters;
        // The call below does not come back until the dialog has ended, so the dialog has to be
        // worked from a timer started beforehand. The timer is declared after filters and so goes
        // first, and its function never sees a dead variable.
        QTimer poll;
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [&] {
            for (QWidget *widget : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<QFileDialog *>(widget);
                if (!dialog || !dialog->isVisible())
                    continue;
                // Stopped before the dialog is touched, so that a later tick cannot handle it a
                // second time. The filters are read next, while the dialog is sure to exist.
                poll.stop();
                filters = dialog->nameFilters();
                if (!accept) {
                    dialog->reject();
                    return;
                }
                // The bare names typed below are looked up in the dialog's current folder.
                dialog->setDirectory(folder);
                auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
                // The quotes separate the names and keep the spaces in "a & b.png" from splitting
                // it.
                name->setText(QStringLiteral("\"second.jpg\" \"a & b.png\""));
                // QFileDialog makes accept protected, but it is public in QDialog. The call is
                // virtual, so the file dialog's own handling still runs.
                static_cast<QDialog *>(dialog)->accept();
                return;
            }
        });
        poll.start();
        QVariantMap jpegs{{QStringLiteral("label"), QStringLiteral("JPEGs")},
                          {QStringLiteral("extensions"), QStringList{"jpg", "jpeg"}}};
        QVariantMap pngs{{QStringLiteral("label"), QStringLiteral("PNGs")},
                         {QStringLiteral("extensions"), QStringList{"png"}}};
        const QVariantMap arguments{{QStringLiteral("typeGroups"), QVariantList{jpegs, pngs}}};
        const auto answer =
            callFromApp(QStringLiteral("file_selector"), QStringLiteral("openFiles"), arguments);
        // A cancel is no error: it gives an empty error and an empty list.
        QCOMPARE(answer.error, QString());
        // Each group becomes one filter, in the order sent: label JPEGs with jpg and jpeg gives
        // "JPEGs (*.jpg *.jpeg)". The extra parentheses keep the macro from splitting at the
        // comma.
        QCOMPARE(filters, (QStringList{QStringLiteral("JPEGs (*.jpg *.jpeg)"),
                                       QStringLiteral("PNGs (*.png)")}));
        const QStringList expected = accept ? QStringList{folder + QStringLiteral("/a & b.png"),
                                                          folder + QStringLiteral("/second.jpg")}
                                            : QStringList();
        QStringList chosen = answer.value.toStringList();
        chosen.sort();
        QCOMPARE(chosen, expected);
        QCOMPARE(
            callFromApp(QStringLiteral("file_selector"), QStringLiteral("getDirectoryPath")).error,
            QStringLiteral("notImplemented"));
    }

    // Has to stay the last test, since the ones above need the window handle and the view
    // controller that are gone afterwards. Close prevention is still on from the earlier test, and
    // destroy has to end the window all the same.
    void destroyEndsTheWindow() {
        QVERIFY(m_window->windowHandle());
        callFromApp(QStringLiteral("window_manager"), QStringLiteral("destroy"));
        // Waits, because the window may go only after the call has been answered.
        QTRY_COMPARE(m_window->windowHandle(), nullptr);
        QVERIFY(!m_window->viewController());
    }

private:
    // Declared before m_window, so that it is removed after it and the assets outlive the engine
    // that uses them.
    QTemporaryDir m_dir;
    std::unique_ptr<host::EngineViewWindow> m_window;
};

QTEST_MAIN(TestPlugins)
#include "tst_plugins.moc"
