// The main road as a user walks it: a stored session, one click to connect, one to stop, and Exit
// in the tray menu while connected, with the real program, the service stand-in and the backend
// stand-in on a private X server.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QTest>

using e2e::connectButtonCentre;
using e2e::contents;
using e2e::inOrder;

// Drives one running client through a chain of states: idle, connected, idle again, connected
// again, ended. Qt Test runs the private slots in the order they are declared, and they share the
// one walk in `m_walk`, so each step starts from the state the step before left and cannot be
// reordered or run alone. A step clicks, waits for the expected lines in the transcript, and then
// waits for the button's face to change.
class TestConnectEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() { E2E_SET_UP_WALK(m_walk); }

    void cleanupTestCase() { m_walk.tearDown(); }

    void homePageShowsTheIdleFace() {
        E2E_START_TO_HOME(m_walk);
        // The stored session was restored, and the client reached the service it installed.
        QVERIFY(log().contains(" INFO signStateChanged, state:signIn"));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        screenshot(QStringLiteral("e2e-home-idle.png"));
        // The next step takes this line as proof that its click connected, so it must not be there
        // before any click.
        QVERIFY(!transcript().contains(QStringLiteral("control 128")));
    }

    void clickConnectsThroughTheService() {
        const qsizetype before = transcript().size();
        QVERIFY(click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("sent 128_config|success"), QStringLiteral("control 128"),
                     QStringLiteral("sent 128|success"), QStringLiteral("control 136")},
                    before),
            20000);
        // The log is searched without a starting point, unlike the transcript, so this line proves
        // a connection only the first time. The exit step therefore relies on the face when it
        // connects again.
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO vpn已加速"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);
        screenshot(QStringLiteral("e2e-home-connected.png"));
    }

    void secondClickStopsAndTheFaceReturnsToIdle() {
        const qsizetype before = transcript().size();
        QVERIFY(click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("control 129"), QStringLiteral("sent 129|success"),
                     QStringLiteral("control 137")},
                    before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO stop connect finish"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        screenshot(QStringLiteral("e2e-home-stopped.png"));
    }

    void exitWhileConnectedStopsTheCoreAndEndsWithZero() {
        // Without this mark the "sent 128|success" of the first connection would satisfy the wait
        // below at once.
        qsizetype before = transcript().size();
        QVERIFY(click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(), {QStringLiteral("sent 128|success")}, before), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);

        // `constFirst()` needs a list that is not empty, so the icon has to be there first.
        QTRY_VERIFY_WITH_TIMEOUT(!m_walk.tray().items().isEmpty(), 10000);
        const e2e::TrayHost::Item icon = m_walk.tray().items().constFirst();
        // Moved past the connect lines, so that the stop looked for at the end can only follow
        // this point.
        before = transcript().size();
        auto hasExit = [this, &icon] {
            for (const auto &entry : m_walk.tray().menuEntries(icon)) {
                if (entry.label == QLatin1String("Exit"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasExit(), 10000);
        QVERIFY(m_walk.tray().clickMenuEntry(icon, QStringLiteral("Exit")));
        // The exit status and code mean something only once the process has ended.
        QTRY_COMPARE_WITH_TIMEOUT(m_walk.window().process().state(), QProcess::NotRunning, 15000);
        QCOMPARE(m_walk.window().process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_walk.window().process().exitCode(), 0);
        QVERIFY(log().contains(" INFO click exit"));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(), {QStringLiteral("control 129"), QStringLiteral("core stopped")},
                    before),
            5000);
    }

private:
    [[nodiscard]] QString transcriptPath() const { return m_walk.transcriptPath(); }
    [[nodiscard]] QStringList transcript() const { return m_walk.transcript(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    bool click(QPoint point) { return m_walk.window().click(point); }
    bool isIdleFace() { return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::idle; }
    bool isConnectedFace() {
        return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::connected;
    }
    // A failed QVERIFY here returns from this helper only: the test is marked failed, but the
    // calling step runs on.
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }

    e2e::Walk m_walk;
};

QTEST_GUILESS_MAIN(TestConnectEndToEnd)
#include "tst_connect_e2e.moc"
