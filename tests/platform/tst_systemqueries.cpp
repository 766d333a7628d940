/*
 * Runs the platform layer's process, query and shell interfaces against the real system, with
 * child programs in place of fakes. One test starts a program, finds its id by a query and ends it
 * through a process handle. A data table then pairs query texts with the result code and the
 * number of values they must give. The shell tests expect address commands to be logged instead of
 * run, and the end of a started program to be reported through a callback that arrives later from
 * the event loop.
 */
#include "platform/processes.h"
#include "platform/shell.h"
#include "platform/wmi.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace platform;

class TestSystemQueries : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Needs the sleep program on the machine. The sleeper is a child of the test itself, so ending
    // it touches nothing else.
    void processQueryFindsProcessesByImageName() {
        QProcess sleeper;
        sleeper.start(QStringLiteral("sleep"), {QStringLiteral("30")});
        // processId() is 0 until the child has started, so the query and the handle below depend
        // on this wait.
        QVERIFY(sleeper.waitForStarted());

        QVariantList ids;
        QCOMPARE(createWmi()->execQuery(
                     QStringLiteral("SELECT * FROM Win32_Process WHERE Name = 'sleep'"),
                     QStringLiteral("ProcessId"), &ids),
                 WmiResult::Ok);
        // Checks for containment instead of an exact list, because other sleep processes may be
        // running on the same machine.
        QVERIFY(ids.contains(QVariant::fromValue(quint32(sleeper.processId()))));

        // Terminating through a handle ends the process at once.
        auto processes = createProcesses();
        const ProcessHandle handle =
            processes->openProcess(0x42B, false, quint32(sleeper.processId()));
        QVERIFY(handle != 0);
        QVERIFY(processes->terminateProcess(handle, 0));
        processes->closeHandle(handle);
        // The program would sleep for 30 seconds, so finishing within 2 shows that
        // terminateProcess ended it.
        QVERIFY(sleeper.waitForFinished(2000));
        QCOMPARE(processes->openProcess(0x42B, false, quint32(sleeper.processId())),
                 ProcessHandle(0));
    }

    void queries_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("property");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("rows");
        QTest::newRow("os version") << "select * from Win32_OperatingSystem"
                                    << "Version" << WmiResult::Ok << 1;
        // Quote and backslash escapes of a literal that matches nothing.
        QTest::newRow("escaped literal") << R"(select * from Win32_Process where Name = 'a\'b\\c')"
                                         << "ProcessId" << WmiResult::Ok << 0;
        QTest::newRow("unknown class") << "select * from Win32_Nothing"
                                       << "Name" << WmiResult::InvalidClass << 0;
        QTest::newRow("not WQL") << "delete everything"
                                 << "Name" << WmiResult::InvalidQuery << 0;
        QTest::newRow("unterminated literal") << "select * from Win32_Process where Name = 'a"
                                              << "Name" << WmiResult::InvalidQuery << 0;
        // Here the class is known and the property is not, which must give NotFound and not
        // InvalidClass.
        QTest::newRow("unknown property") << "select * from Win32_OperatingSystem"
                                          << "Colour" << WmiResult::NotFound << 0;
    }

    void queries() {
        QFETCH(QString, query);
        QFETCH(QString, property);
        QFETCH(int, result);
        QFETCH(int, rows);
        // The list starts empty, so the size check in the failing rows also shows that no value
        // was added before the error was returned.
        QVariantList values;
        QCOMPARE(createWmi()->execQuery(query, property, &values), result);
        QCOMPARE(values.size(), rows);
    }

    void addressCommandsAreOnlyLogged() {
        // The test settings do not set networkCommands to "system".
        QTest::ignoreMessage(QtInfoMsg, "network command not run: ipconfig /release");
        // The call still returns true: a command that is logged instead of run counts as a success
        // for the caller.
        QVERIFY(createShell()->shellExecute({}, QStringLiteral("ipconfig"),
                                            QStringLiteral("/release"), {}, ShowCommand::Hide));
        QTest::ignoreMessage(QtInfoMsg, "network command not run: ipconfig /renew");
        QVERIFY(createShell()->shellExecute({}, QStringLiteral("ipconfig"),
                                            QStringLiteral("/renew"), {}, ShowCommand::Hide));
        // Not run, they end at once.
        QTest::ignoreMessage(QtInfoMsg, "network command not run: ipconfig /release");
        bool ended = false;
        QVERIFY(createShell()->shellExecuteThen({}, QStringLiteral("ipconfig"),
                                                QStringLiteral("/release"), {}, ShowCommand::Hide,
                                                [&ended] { ended = true; }));
        // No event loop runs between the call and this check, so the callback must already have
        // been called before shellExecuteThen returned.
        QVERIFY(ended);
    }

    // The end is reported when the program has ended, not when it was started.
    void theEndOfAProgramIsReported() {
        QTemporaryDir dir;
        const QString mark = dir.filePath(QStringLiteral("mark"));
        bool ended = false;
        bool markedAtTheEnd = false;
        // The shell sleeps 0.3 seconds before it creates the mark file. A callback made at the
        // start would find no file and leave markedAtTheEnd false.
        QVERIFY(createShell()->shellExecuteThen(
            {}, QStringLiteral("sh"), QStringLiteral("-c \"sleep 0.3; : > '%1'\"").arg(mark), {},
            ShowCommand::Hide, [&] {
                ended = true;
                markedAtTheEnd = QFileInfo::exists(mark);
            }));
        QVERIFY(!ended);
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
        QVERIFY(markedAtTheEnd);

        // A program that cannot start reports its end as well.
        ended = false;
        // The return value is left unchecked; what counts is that the callback comes, since a
        // caller waiting for it would otherwise wait for ever.
        createShell()->shellExecuteThen({}, dir.filePath(QStringLiteral("missing")), {}, {},
                                        ShowCommand::Hide, [&ended] { ended = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ended, 5000);
    }
};

QTEST_GUILESS_MAIN(TestSystemQueries)
#include "tst_systemqueries.moc"
