/*
 * Runs host::hostMain against fakes and checks the order of its start-up steps, its exit code and
 * the project it builds. Setup wires the fakes and a few lambdas into a HostPlatform; they write
 * each step into one shared journal, which the tests compare with expected lists. A test first
 * sets fields on the fakes, then calls run(), then reads the journal. One further test calls
 * host::refuseStart directly and captures what it writes to standard error.
 */
#include "host/hostmain.h"
#include "host/hostwindow.h"

#include "tests/fakes/fakeplatform.h"

#include <QGuiApplication>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using fakes::Journal;

namespace {

// Stands in for the real engine window. It is still a HostWindow with a native handle, so the
// title and size in the journal are those that hostMain asked for.
class RecordingWindow final : public host::HostWindow {
public:
    RecordingWindow(Journal &journal, bool createSucceeds)
        : m_journal(journal), m_createSucceeds(createSucceeds) {}

protected:
    bool onCreated() override {
        m_journal.add(QStringLiteral("window created %1 %2x%3")
                          .arg(windowHandle()->title())
                          .arg(windowHandle()->width())
                          .arg(windowHandle()->height()));
        // Returning false makes window creation fail, which lets a test follow hostMain's failure
        // path.
        return m_createSucceeds;
    }

private:
    Journal &m_journal;
    bool m_createSucceeds;
};

// One complete, separate environment for a single start. The journal has to stay the first member:
// members are initialised in declaration order, and the fakes below receive a reference to it.
struct Setup {
    Journal journal;
    fakes::FakeServiceManager services{journal};
    fakes::FakeProcessToken token{journal};
    fakes::FakeShell shell{journal};
    fakes::FakeWindowFinder windows{journal};
    fakes::FakeConsole console{journal};
    bool windowCreateSucceeds = true;
    engine::EngineProject project;
    // The first entry is the program name, which does not reach the project's arguments.
    std::vector<std::u16string> commandLine{u"PlimoX"};

    // The platform holds pointers to this object's members and lambdas that capture it, which is
    // fine because it lives no longer than this call.
    int run() {
        host::HostPlatform platform;
        platform.services = &services;
        platform.token = &token;
        platform.shell = &shell;
        platform.windows = &windows;
        platform.console = &console;
        platform.comInitialize = [this] { journal.add(QStringLiteral("comInitialize")); };
        platform.comUninitialize = [this] { journal.add(QStringLiteral("comUninitialize")); };
        platform.commandLine = [this] { return std::optional(commandLine); };
        // Keeps a copy of the project for the test to inspect after the run. If hostMain ends
        // before it makes a window, the copy stays in its default state.
        platform.makeWindow = [this](const engine::EngineProject &p) {
            project = p;
            return std::make_unique<RecordingWindow>(journal, windowCreateSucceeds);
        };
        // Returns at once in place of a real event loop, so a normal start runs through to its end
        // with exit code 0.
        platform.runMessageLoop = [this] {
            journal.add(QStringLiteral("messageLoop"));
            return 0;
        };
        platform.resyncEngineStreams = [this] { journal.add(QStringLiteral("resyncEngine")); };
        return host::hostMain(platform);
    }
};

const QString kFind = QStringLiteral("findWindow PlimoXTestWindow PlimoX");
const QString kWindow = QStringLiteral("window created PlimoX 375x700");

} // namespace

class TestHostMain : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The user sees the bare reason, while standard error gets it with the program name in front
    // and a line end behind. The exit code is 1.
    void aRefusedStartTellsTheUserAndStandardError() {
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Flushed first so that earlier buffered text does not end up in the capture file.
        std::fflush(stderr);
        // Descriptor 2 is kept in a copy and put back before the first comparison, so a failing
        // check reports to the real standard error.
        const int saved = ::dup(2);
        ::dup2(capture.handle(), 2);
        QStringList shown;
        const QString reason = QStringLiteral("setting \"aesKey\" in /tmp/o.json must be a text");
        const int code =
            host::refuseStart(reason, [&shown](const QString &message) { shown << message; });
        ::dup2(saved, 2);
        ::close(saved);
        QCOMPARE(code, 1);
        QCOMPARE(shown, QStringList{reason});
        // The duplicated descriptor shares its file position with the capture file, so after the
        // write the position is at the end and must go back to the start.
        QVERIFY(capture.seek(0));
        QCOMPARE(capture.readAll(), "PlimoX: " + reason.toUtf8() + '\n');
    }

    // Each row lists the complete journal of one start. The order is service query, then elevation
    // check if the service is not running, then the search for an earlier instance, and after that
    // console, COM, window and loop.
    void startUpOrder_data() {
        QTest::addColumn<bool>("serviceInstalled");
        QTest::addColumn<quint32>("serviceState");
        QTest::addColumn<bool>("tokenOpens");
        QTest::addColumn<quint32>("elevation");
        QTest::addColumn<quint32>("reportedLength");
        QTest::addColumn<bool>("otherWindow");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("calls");

        const QString openService = QStringLiteral("openService PlimoXQuendral");
        const QStringList serviceQuery{QStringLiteral("openSCManager"), openService,
                                       QStringLiteral("queryServiceStatus")};
        const QStringList elevationQuery{QStringLiteral("openToken"),
                                         QStringLiteral("queryElevation"),
                                         QStringLiteral("closeToken")};
        const QString relaunch = QStringLiteral("shellExecute runas /opt/plimox/PlimoX [] 5");
        const QStringList windowSteps{
            kFind,   QStringLiteral("attachParentConsole"), QStringLiteral("comInitialize"),
            kWindow, QStringLiteral("messageLoop"),         QStringLiteral("comUninitialize")};

        // State 4 is the running service in this table and 1 the stopped one. A running service
        // makes the token irrelevant, so the journal has no token calls even though elevation is
        // 0.
        QTest::newRow("service running: no elevation asked")
            << true << 4u << true << 0u << 4u << false << 0 << serviceQuery + windowSteps;
        QTest::newRow("service stopped, elevated") << true << 1u << true << 1u << 4u << false << 0
                                                   << serviceQuery + elevationQuery + windowSteps;
        QTest::newRow("service stopped, not elevated: relaunch before any window")
            << true << 1u << true << 0u << 4u << false << 0
            << serviceQuery + elevationQuery + QStringList{relaunch};
        // Without a service there is no status to query, and a token that was not opened is not
        // closed either. Both cases end in the relaunch.
        QTest::newRow("service missing, token cannot be opened")
            << false << 0u << false << 1u << 4u << false << 0
            << QStringList{QStringLiteral("openSCManager"), openService,
                           QStringLiteral("openToken"), relaunch};
        // The answer says elevated, but its reported length is 8 instead of the 4 bytes of a
        // quint32, so the value is not used.
        QTest::newRow("elevation answer of the wrong size counts as not elevated")
            << true << 1u << true << 1u << 8u << false << 0
            << serviceQuery + elevationQuery + QStringList{relaunch};
        // Exit code 1 tells this case from a normal end. The journal stops after the first window
        // is raised: no console, COM or window step follows.
        QTest::newRow("second instance: the first window comes back")
            << true << 4u << true << 0u << 4u << true << 1
            << serviceQuery + QStringList{kFind, QStringLiteral("showNormal"),
                                          QStringLiteral("setForeground")};
        // The elevation check comes before the window search, so the earlier window is not looked
        // for in this process. The relaunch itself ends with exit code 0.
        QTest::newRow("unelevated second start asks for elevation first")
            << true << 1u << true << 0u << 4u << true << 0
            << serviceQuery + elevationQuery + QStringList{relaunch};
    }

    void startUpOrder() {
        QFETCH(bool, serviceInstalled);
        QFETCH(quint32, serviceState);
        QFETCH(bool, tokenOpens);
        QFETCH(quint32, elevation);
        QFETCH(quint32, reportedLength);
        QFETCH(bool, otherWindow);
        QFETCH(int, exitCode);
        QFETCH(QStringList, calls);

        Setup setup;
        setup.services.serviceInstalled = serviceInstalled;
        setup.services.state = serviceState;
        setup.token.opens = tokenOpens;
        setup.token.elevation = elevation;
        setup.token.reportedLength = reportedLength;
        setup.windows.windowExists = otherWindow;

        QCOMPARE(setup.run(), exitCode);
        QCOMPARE(setup.journal.calls, calls);
        // Every row has to give back the service handles it opened, including those that end early
        // in a relaunch or with an earlier window.
        QCOMPARE(setup.services.openHandles, 0);
    }

    // With no answer to the status query the start takes the same path as for a stopped service:
    // it checks the token, and with elevation 0 it ends in the relaunch.
    void failedStatusQueryCountsAsStopped() {
        Setup setup;
        setup.services.queryAnswers = false;
        setup.token.elevation = 0;
        QCOMPARE(setup.run(), 0);
        QVERIFY(setup.journal.calls.contains(QStringLiteral("openToken")));
        QCOMPARE(setup.journal.calls.last(),
                 QStringLiteral("shellExecute runas /opt/plimox/PlimoX [] 5"));
        QCOMPARE(setup.shell.askedMaxChars, 1024);
    }

    // The window entry must be the last one, so neither the message loop nor comUninitialize comes
    // after a failed creation, although COM was initialised before it.
    void windowCreationFailureExitsWithOneWithoutUninitialisingCom() {
        Setup setup;
        setup.windowCreateSucceeds = false;
        QCOMPARE(setup.run(), 1);
        QCOMPARE(setup.journal.calls.last(), kWindow);
        QVERIFY(!setup.journal.calls.contains(QStringLiteral("comUninitialize")));
    }

    // The data paths are relative, and the program name is cut from the arguments. The run has to
    // get as far as makeWindow, since that is where the project is copied.
    void projectCarriesDataPathsAndArguments() {
        Setup setup;
        setup.commandLine = {u"PlimoX", u"web_view_title_bar", u"3"};
        QCOMPARE(setup.run(), 0);
        QCOMPARE(setup.project.applicationLibraryPath, QStringLiteral("data/app.so"));
        QCOMPARE(setup.project.icuDataPath, QStringLiteral("data/icudtl.dat"));
        QCOMPARE(setup.project.assetsPath, QStringLiteral("data/engine_assets"));
        QVERIFY(setup.project.entryPointName.isEmpty());
        QCOMPARE(setup.project.entryPointArguments,
                 QStringList({QStringLiteral("web_view_title_bar"), QStringLiteral("3")}));
    }

    void debugConsoleOnlyWithoutParentConsoleAndWithDebugger_data() {
        QTest::addColumn<bool>("parentConsole");
        QTest::addColumn<bool>("debugger");
        QTest::addColumn<bool>("reopens");
        QTest::addColumn<QStringList>("consoleCalls");
        // A parent console wins even with a debugger attached: no console of its own is allocated.
        QTest::newRow("parent console") << true << true << true << QStringList{};
        QTest::newRow("no debugger") << false << false << true << QStringList{};
        QTest::newRow("debugger, streams reopen")
            << false << true << true
            << QStringList{QStringLiteral("allocateConsole"), QStringLiteral("reopen stdout"),
                           QStringLiteral("reopen stderr"), QStringLiteral("resyncEngine")};
        // The fallback works stream by stream: each failed reopen is followed at once by its own
        // duplication, from descriptor 1 to 1 and then to 2. The engine is resynchronised once,
        // after both streams are done.
        QTest::newRow("debugger, reopening fails: descriptors duplicated")
            << false << true << false
            << QStringList{QStringLiteral("allocateConsole"), QStringLiteral("reopen stdout"),
                           QStringLiteral("dup 1 1"),         QStringLiteral("reopen stderr"),
                           QStringLiteral("dup 1 2"),         QStringLiteral("resyncEngine")};
    }

    void debugConsoleOnlyWithoutParentConsoleAndWithDebugger() {
        QFETCH(bool, parentConsole);
        QFETCH(bool, debugger);
        QFETCH(bool, reopens);
        QFETCH(QStringList, consoleCalls);
        Setup setup;
        setup.console.parentConsole = parentConsole;
        setup.console.debugger = debugger;
        setup.console.reopens = reopens;
        QCOMPARE(setup.run(), 0);
        const QStringList &calls = setup.journal.calls;
        // Cuts out the calls between the two fixed steps. With attachParentConsole at index 4 and
        // comInitialize at 9, mid(5, 4) returns the four console calls; when the two are
        // neighbours, the length is 0 and the list empty.
        const qsizetype from = calls.indexOf(QStringLiteral("attachParentConsole")) + 1;
        const qsizetype to = calls.indexOf(QStringLiteral("comInitialize"));
        QCOMPARE(calls.mid(from, to - from), consoleCalls);
    }
};

// A GUI application is needed because RecordingWindow creates a real window.
QTEST_MAIN(TestHostMain)
#include "tst_hostmain.moc"
