/*
 * Tests the host's native window alone and then with an engine view inside it. The first group
 * covers placement, class registration, minimising, content size, closing, and being found by
 * class and title from another thread. The second builds an EngineViewWindow from a test project
 * and checks start-up order, event filtering, font reloads and release. Many effects arrive
 * through the event loop, so the tests either poll with QTRY macros or send the event directly.
 */
#include "host/engineviewwindow.h"
#include "host/hostwindow.h"
#include "host/trayavailability.h"

#include "engine/engine.h"
#include "engine/viewcontroller.h"

#include "platform/windowfinder.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace {

// The assets folder belongs to the caller, whose QTemporaryDir has to outlive the window that uses
// the project.
engine::EngineProject testProject(const QString &assets) {
    engine::EngineProject project;
    project.assetsPath = assets;
    project.applicationLibraryPath = QStringLiteral(TEST_APP_LIBRARY);
    return project;
}

} // namespace

class TestHostWindow : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Gives the tests a private runtime folder, apart from that of the user's session. QTEST_MAIN
    // has already created the application at this point, but no test window exists yet.
    void initTestCase() {
        QVERIFY(m_runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8());
    }

    void scaledCentredWindowRect_data() {
        QTest::addColumn<int>("dpi");
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QRect>("rect");
        // The position is half of the space left over: (1280 - 375) / 2 = 452.5 gives 452, and
        // (1024 - 700) / 2 gives 162.
        QTest::newRow("96 dpi") << 96 << QSize(1280, 1024) << QRect(452, 162, 375, 700);
        // The scale is 144 / 96 = 1.5. The width 562.5 is cut to 562 before centring, so x is
        // (1920 - 562) / 2 = 679.
        QTest::newRow("144 dpi truncates 562.5")
            << 144 << QSize(1920, 1080) << QRect(679, 15, 562, 1050);
        QTest::newRow("odd remainder rounds down")
            << 96 << QSize(1281, 1025) << QRect(453, 162, 375, 700);
        // A window taller than the area starts above it: (720 - 1050) / 2 = -165. The size is not
        // reduced to fit.
        QTest::newRow("area smaller than the window")
            << 144 << QSize(1280, 720) << QRect(359, -165, 562, 1050);
        // Half of -1 must become -1. Plain integer division in C++ rounds towards zero and would
        // give 0.
        QTest::newRow("negative odd overlap rounds down")
            << 96 << QSize(374, 699) << QRect(-1, -1, 375, 700);
    }

    void scaledCentredWindowRect() {
        QFETCH(int, dpi);
        QFETCH(QSize, area);
        QFETCH(QRect, rect);
        QCOMPARE(host::scaledCentredWindowRect(QSize(375, 700), dpi, area), rect);
    }

    void windowClassIsRegisteredWhileWindowsLive() {
        QCOMPARE(host::HostWindow::activeWindowCount(), 0);
        {
            host::HostWindow first;
            QVERIFY(first.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
            QVERIFY(host::HostWindow::windowClassRegistered());
            QCOMPARE(first.windowHandle()->title(), QStringLiteral("PlimoX"));
            QVERIFY(first.windowHandle()->isVisible());
            {
                host::HostWindow second;
                // The second window was constructed but not created, so the count follows the
                // objects and not the native windows.
                QCOMPARE(host::HostWindow::activeWindowCount(), 2);
            }
            // The class stays registered until the last object is gone; the end of the second
            // window must not take it away from the first.
            QVERIFY(host::HostWindow::windowClassRegistered());
        }
        QCOMPARE(host::HostWindow::activeWindowCount(), 0);
        QVERIFY(!host::HostWindow::windowClassRegistered());
    }

    // Minimising hides the window where a tray can bring it back; without a tray it stays.
    void minimisingHidesTheWindowOnlyWithATray_data() {
        QTest::addColumn<bool>("tray");
        QTest::newRow("tray") << true;
        QTest::newRow("no tray") << false;
    }
    void minimisingHidesTheWindowOnlyWithATray() {
        QFETCH(bool, tray);
        // The override is shared by the whole process, so it is set before the window exists and
        // cleared at the end to bring back the default for later tests.
        host::setSystemTrayAvailability([tray] { return tray; });
        host::HostWindow window;
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        window.windowHandle()->setWindowState(Qt::WindowMinimized);
        if (tray) {
            QTRY_VERIFY(!window.windowHandle()->isVisible());
        } else {
            // That something does not happen cannot be polled for, so this case gives the window a
            // fixed time in which it could have hidden.
            QTest::qWait(200);
            QVERIFY(window.windowHandle()->isVisible());
        }
        host::setSystemTrayAvailability({});
    }

    void contentFillsTheClientArea() {
        host::HostWindow window;
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        QWindow content;
        window.setContentWindow(&content);
        QCOMPARE(content.parent(), window.windowHandle());
        QCOMPARE(content.geometry(), window.clientArea());
        window.windowHandle()->resize(500, 800);
        QTRY_COMPARE(content.size(), QSize(500, 800));
        // A QWindow deletes its children, and this one lives on the stack, so it is detached
        // before either of them is destroyed.
        content.setParent(nullptr);
    }

    void destroyingTheWindowEndsTheLoopOnlyWithQuitOnClose_data() {
        QTest::addColumn<bool>("quitOnClose");
        QTest::newRow("quit on close") << true;
        QTest::newRow("no quit") << false;
    }

    void destroyingTheWindowEndsTheLoopOnlyWithQuitOnClose() {
        QFETCH(bool, quitOnClose);
        host::HostWindow window;
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        window.setQuitOnClose(quitOnClose);
        QTimer::singleShot(0, this, [&window] { window.windowHandle()->close(); });
        // Ends the loop when closing the window did not. The code 42 tells that case from the 0 of
        // a normal quit.
        QTimer::singleShot(1500, this, [] { QCoreApplication::exit(42); });
        QCOMPARE(QCoreApplication::exec(), quitOnClose ? 0 : 42);
        // Closing destroys the native window in both cases; the setting decides just whether the
        // loop ends with it.
        QCOMPARE(window.windowHandle(), nullptr);
    }

    void anotherProcessFindsTheWindowByClassAndTitle() {
        host::HostWindow window;
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        // Hidden first, so that its being visible at the end proves that showNormal() had an
        // effect.
        window.windowHandle()->hide();

        // The finder blocks like a second process would; the window answers from this loop.
        std::atomic<int> outcome{-1};
        // Starts as true so that the check below fails unless the thread has really stored a
        // result.
        std::atomic<bool> wrongTitleFound{true};
        QThread *finder = QThread::create([&] {
            auto windows = platform::createWindowFinder();
            wrongTitleFound = windows->findWindow(host::HostWindow::windowClassName(),
                                                  QStringLiteral("Other")) != nullptr;
            auto found =
                windows->findWindow(host::HostWindow::windowClassName(), QStringLiteral("PlimoX"));
            // Written last: once outcome has left -1, the result for the wrong title is stored
            // too.
            outcome = found && found->showNormal() && found->setForeground() ? 1 : 0;
        });
        finder->start();
        // Polling keeps this thread's event loop running, which the window needs in order to
        // answer. A plain wait() here would block both sides.
        QTRY_VERIFY_WITH_TIMEOUT(outcome != -1, 10000);
        finder->wait();
        delete finder;
        QVERIFY(!wrongTitleFound);
        QCOMPARE(outcome.load(), 1);
        QTRY_VERIFY(window.windowHandle()->isVisible());
    }

    void noWindowNoneFound() {
        auto windows = platform::createWindowFinder();
        QCOMPARE(windows->findWindow(QStringLiteral("NoSuchClass"), QStringLiteral("PlimoX")),
                 nullptr);
    }

    void engineViewWindowStartsTheEngineAndHostsItsView() {
        QTemporaryDir assets;
        QStringList registeredWith;
        auto project = testProject(assets.path());
        project.entryPointArguments = QStringList{QStringLiteral("a")};
        host::EngineViewWindow window(project, [&registeredWith](engine::Engine *engine) {
            // Appending keeps a record of the calls as well: a second registration would add
            // another "a" and fail the comparison below.
            registeredWith << engine->property("entryArguments").toStringList();
        });
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        QVERIFY(window.viewController());
        // The entry point ran before the plug-ins were registered.
        QCOMPARE(registeredWith, QStringList{QStringLiteral("a")});
        QCOMPARE(window.contentWindow(), window.viewController()->view());
        QCOMPARE(window.contentWindow()->geometry(), window.clientArea());
        QCOMPARE(window.project(), project);
    }

    // The delegate answers true for the close event, which marks it as handled. The window must
    // then survive with its engine, although an unhandled close destroys it.
    void engineHandledEventsNeverReachTheWindow() {
        QTemporaryDir assets;
        host::EngineViewWindow window(testProject(assets.path()), [](engine::Engine *engine) {
            engine->registerTopLevelWindowEventDelegate(
                [](QWindow *, QEvent *event) { return event->type() == QEvent::Close; });
        });
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        window.windowHandle()->close();
        QCoreApplication::processEvents();
        QVERIFY(window.windowHandle());
        QVERIFY(window.viewController());
    }

    void systemFontChangeReloadsTheEngineFonts() {
        QTemporaryDir assets;
        host::EngineViewWindow window(testProject(assets.path()), [](engine::Engine *) {});
        QVERIFY(window.createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        QSignalSpy reloaded(window.viewController()->engine(),
                            &engine::Engine::systemFontsReloaded);
        QEvent fontChange(QEvent::ApplicationFontChange);
        // sendEvent delivers before it returns, so the count can be checked without waiting.
        QCoreApplication::sendEvent(window.windowHandle(), &fontChange);
        QCOMPARE(reloaded.count(), 1);
    }

    void destroyingReleasesTheViewControllerOnce() {
        QTemporaryDir assets;
        auto window = std::make_unique<host::EngineViewWindow>(testProject(assets.path()),
                                                               [](engine::Engine *) {});
        QVERIFY(window->createWindow(QStringLiteral("PlimoX"), QPoint(10, 10), QSize(375, 700)));
        // The QPointer turns null when the view is deleted, which shows that destroyWindow() frees
        // the view itself and does not leave it to the destructor.
        QPointer<QQuickView> view = window->viewController()->view();
        window->destroyWindow();
        QVERIFY(!window->viewController());
        QVERIFY(!view);
        QCOMPARE(window->windowHandle(), nullptr);
        // The destructor now runs on a window that is already destroyed and must not release the
        // view controller a second time.
        window.reset();
    }

private:
    QTemporaryDir m_runtime;
};

QTEST_MAIN(TestHostWindow)
#include "tst_hostwindow.moc"
