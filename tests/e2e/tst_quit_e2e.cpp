// Exit in the tray menu while the core is still being started: the program stops the core before
// it ends, as it does while connected. The service stand-in withholds its answer to the start, so
// the connection stays in its connecting state for as long as the walk needs.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QTest>

using e2e::connectButtonCentre;
using e2e::inOrder;

class TestQuitEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);
        m_walk.environment().insert(QStringLiteral("PLIMOX_QUENDRAL_SILENT"),
                                    QStringLiteral("128"));
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void exitWhileConnectingStopsTheCore() {
        E2E_START_TO_HOME(m_walk);
        qsizetype before = m_walk.transcript().size();
        QVERIFY(m_walk.window().click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(m_walk.transcript(),
                    {QStringLiteral("control 128"), QStringLiteral("reply 128| withheld")}, before),
            20000);

        QTRY_VERIFY_WITH_TIMEOUT(!m_walk.tray().items().isEmpty(), 10000);
        const e2e::TrayHost::Item icon = m_walk.tray().items().constFirst();
        auto hasExit = [this, &icon] {
            for (const auto &entry : m_walk.tray().menuEntries(icon)) {
                if (entry.label == QLatin1String("Exit"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasExit(), 10000);
        before = m_walk.transcript().size();
        QVERIFY(m_walk.tray().clickMenuEntry(icon, QStringLiteral("Exit")));
        QTRY_COMPARE_WITH_TIMEOUT(m_walk.window().process().state(), QProcess::NotRunning, 15000);
        QCOMPARE(m_walk.window().process().exitCode(), 0);
        QVERIFY(m_walk.log().contains(" INFO click exit"));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(m_walk.transcript(),
                    {QStringLiteral("control 129"), QStringLiteral("core stopped")}, before),
            5000);
    }

private:
    e2e::Walk m_walk;
};

QTEST_GUILESS_MAIN(TestQuitEndToEnd)
#include "tst_quit_e2e.moc"
