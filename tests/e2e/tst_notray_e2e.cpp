// A desktop without a tray: closing the window must not hide it, as nothing could bring it back;
// the program minimises it and goes on running. The program's session bus leads nowhere, and the
// private display has no tray window, so the program finds no tray at all.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QTest>

class TestNoTrayEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);
        m_walk.environment().insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                                    QStringLiteral("unix:path=") +
                                        m_walk.homePath(QStringLiteral("no-bus")));
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void closingTheWindowKeepsItReachable() {
        E2E_START_TO_HOME(m_walk);
        const auto window = m_walk.display().mappedWindowTitled(QStringLiteral("PlimoX"));
        QVERIFY(window);
        m_walk.display().sendDeleteWindow(window->id);
        QTRY_VERIFY_WITH_TIMEOUT(m_walk.log().contains(" INFO onWindowClose"), 10000);
        // Still on the display (minimised, where a window manager runs): no tray could show it
        // again.
        QTest::qWait(1500);
        QVERIFY(m_walk.display().mappedWindowTitled(QStringLiteral("PlimoX")));
        QCOMPARE(m_walk.window().process().state(), QProcess::Running);
        QVERIFY(m_walk.tray().items().isEmpty());
    }

private:
    e2e::Walk m_walk;
};

QTEST_GUILESS_MAIN(TestNoTrayEndToEnd)
#include "tst_notray_e2e.moc"
