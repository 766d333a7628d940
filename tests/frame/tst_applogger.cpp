/*
 * Tests the operation log from message to file and back. AppLogger stamps a message with the UTC
 * time, encrypts it if asked to in a release build, and passes it to the file sink; readLogLines()
 * returns the lines. makeLogger() injects the build flag and a fake clock, so expected lines can
 * be spelled out to the microsecond. configureLogSink() has to be awaited before a message can
 * reach the file.
 */
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/applogger.h"
#include "frametestenv.h"
#include "tests/fakes/fakeclock.h"
#include "tests/fakes/filecontents.h"

#include <QFile>
#include <QTimeZone>
#include <QtTest>

#include <qcoro/qcorotask.h>

using namespace std::chrono_literals;

using fakes::readFile;
using fakes::writeFile;

class TestAppLogger : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    // QDateTime stops at milliseconds, so the 456 microseconds are passed separately.
    const fakes::FakeClock::TimePoint m_start =
        fakes::FakeClock::at(QDateTime(QDate(2024, 5, 1), QTime(8, 9, 10, 123), Qt::UTC), 456us);
    fakes::FakeClock m_clock{m_start};

    // Each logger is separate from the process-wide one. It reads the time through m_clock, so
    // advancing the clock affects a logger already built.
    std::unique_ptr<app::AppLogger> makeLogger(bool release) {
        return std::make_unique<app::AppLogger>([release] { return release; }, m_clock.source());
    }
    QString logPath() const {
        return m_sandbox->dataDirectory() + QStringLiteral("/operation.log");
    }

private Q_SLOTS:
    void init() {
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        // One test object serves the whole run, so a clock moved by one test has to be set back
        // for the next.
        m_clock.set(m_start);
    }
    void cleanup() { m_sandbox.reset(); }

    void formatsTheUtcTime_data() {
        QTest::addColumn<QDateTime>("utc");
        QTest::addColumn<qint64>("extraMicros");
        QTest::addColumn<QString>("expected");
        const QDateTime base(QDate(2024, 5, 1), QTime(8, 9, 10, 123), Qt::UTC);
        // The fraction has six digits when there are microseconds and three when there are none,
        // even on a whole second. Leading zeros stay: one microsecond is ".000001".
        QTest::newRow("microseconds shown") << base << qint64(456) << "2024-05-01T08:09:10.123456Z";
        QTest::newRow("no microseconds") << base << qint64(0) << "2024-05-01T08:09:10.123Z";
        QTest::newRow("whole second") << QDateTime(QDate(2023, 12, 31), QTime(23, 59, 59), Qt::UTC)
                                      << qint64(0) << "2023-12-31T23:59:59.000Z";
        QTest::newRow("one microsecond") << QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC)
                                         << qint64(1) << "2024-01-02T03:04:05.000001Z";
        // An offset of 7,200 seconds is two hours, so 10:00 local time becomes 08:00 UTC.
        QTest::newRow("local time is converted")
            << QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0), QTimeZone(7200)) << qint64(0)
            << "2024-05-01T08:00:00.000Z";
    }
    void formatsTheUtcTime() {
        QFETCH(QDateTime, utc);
        QFETCH(qint64, extraMicros);
        QFETCH(QString, expected);
        QCOMPARE(
            app::formatLogTime(fakes::FakeClock::at(utc, std::chrono::microseconds(extraMicros))),
            expected);
    }

    void dropsLinesBeforeTheSinkIsAttached() {
        auto logger = makeLogger(true);
        // No sink is attached yet, so this line is lost; it is not held back and written later.
        logger->writeInfoLog(QStringLiteral("windows init"));
        QCoro::waitFor(app::configureLogSink(*logger));
        QVERIFY(logger->sink());
        QCOMPARE(logger->sink()->path(), logPath());
        // The default limit is 30,000 times 1,024 bytes.
        QCOMPARE(logger->sink()->sizeLimit(), qint64(30'720'000));
        QVERIFY(app::readLogLines(*logger).isEmpty());
        QCOMPARE(readFile(logPath()), QByteArray());
    }

    void writesOneLinePerMessage() {
        auto logger = makeLogger(true);
        QCoro::waitFor(app::configureLogSink(*logger));
        logger->writeInfoLog(QStringLiteral("abc"));
        // Takes the clock back to exactly .123, so the second line shows the short form of the
        // time.
        m_clock.advance(-456us);
        // A line break inside a message is written as it is, so this one message fills two lines
        // of the file and only the first carries a time.
        logger->writeInfoLog(QStringLiteral("第二行\nsecond part"));
        QCOMPARE(readFile(logPath()), QByteArray("2024-05-01T08:09:10.123456Z INFO abc\n"
                                                 "2024-05-01T08:09:10.123Z INFO ") +
                                          QStringLiteral("第二行\nsecond part\n").toUtf8());
    }

    void encryptsFlaggedLinesInTheReleaseBuildOnly_data() {
        QTest::addColumn<bool>("release");
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<bool>("expectCipher");
        QTest::newRow("release, flagged") << true << true << true;
        QTest::newRow("release, not flagged") << true << false << false;
        // Encryption needs both the flag and a release build; a debug build writes even flagged
        // lines as plain text.
        QTest::newRow("debug, flagged") << false << true << false;
    }
    void encryptsFlaggedLinesInTheReleaseBuildOnly() {
        QFETCH(bool, release);
        QFETCH(bool, encrypt);
        QFETCH(bool, expectCipher);
        auto logger = makeLogger(release);
        QCoro::waitFor(app::configureLogSink(*logger));
        const QString message = QStringLiteral("{\"password\":\"s3cret ü\"}");
        // A debug build also prints the message to the console. The expectation has to be set
        // before the write, and the test fails if the output does not come.
        if (!release)
            QTest::ignoreMessage(
                QtDebugMsg,
                qPrintable(QStringLiteral("2024-05-01T08:09:10.123456Z log--") + message));
        logger->writeInfoLog(message, encrypt);

        const QStringList lines = app::readLogLines(*logger);
        QCOMPARE(lines.size(), 1);
        const QString prefix = QStringLiteral("2024-05-01T08:09:10.123456Z INFO ");
        QVERIFY(lines[0].startsWith(prefix));
        const QString body = lines[0].mid(prefix.size());
        if (!expectCipher) {
            QCOMPARE(body, message);
            return;
        }
        QVERIFY(body.startsWith(QStringLiteral("##Begin##")));
        QVERIFY(body.endsWith(QStringLiteral("##End##")));
        QVERIFY(!body.contains(QStringLiteral("s3cret")));
        // "##Begin##" has 9 characters and "##End##" has 7; what lies between them is the Base64
        // text.
        const QString cipher = body.mid(9, body.size() - 9 - 7);
        QCOMPARE(app::decryptStoredText(cipher), message);
    }

    void emptiesTheFileOnlyPastTheLimit_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("emptied");
        // The size is checked before the new line is added. At exactly 30,720,000 bytes the
        // 39-byte line is appended and the file ends above the limit; one byte more and the file
        // is emptied, leaving just the new line.
        QTest::newRow("exactly the limit is kept") << qint64(30'720'000) << false;
        QTest::newRow("one byte more is emptied") << qint64(30'720'001) << true;
    }
    void emptiesTheFileOnlyPastTheLimit() {
        QFETCH(qint64, size);
        QFETCH(bool, emptied);
        auto logger = makeLogger(true);
        QCoro::waitFor(app::configureLogSink(*logger));
        {
            // The inner scope closes this file before the logger writes to the same path.
            QFile file(logPath());
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(size));
        }
        logger->writeInfoLog(QStringLiteral("after"));
        const QByteArray line("2024-05-01T08:09:10.123456Z INFO after\n");
        QFile file(logPath());
        QCOMPARE(file.size(), emptied ? line.size() : size + line.size());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Reads only the tail, which holds the new line whether or not the old content was kept.
        QVERIFY(file.seek(file.size() - line.size()));
        QCOMPARE(file.readAll(), line);
    }

    void readsTheThreeLineBreakForms() {
        auto logger = makeLogger(true);
        QCoro::waitFor(app::configureLogSink(*logger));
        // "\r\n" counts as one break and a lone "\r" as a break too, while "\n\n" yields an empty
        // line between "four" and "six".
        writeFile(logPath(), QByteArray("one\ntwo\r\nthree\rfour\n\nsix"));
        QCOMPARE(app::readLogLines(*logger),
                 QStringList({"one", "two", "three", "four", "", "six"}));
    }

    void readsNothingWithoutASinkAndCreatesAMissingFile() {
        auto logger = makeLogger(true);
        QVERIFY(app::readLogLines(*logger).isEmpty());
        QCoro::waitFor(app::configureLogSink(*logger));
        // Reading has to cope with a log deleted while the sink is attached: it returns no lines
        // and creates the file again.
        QFile::remove(logPath());
        QVERIFY(app::readLogLines(*logger).isEmpty());
        QVERIFY(QFile::exists(logPath()));
    }

    void refusesALogThatIsNotUtf8() {
        auto logger = makeLogger(true);
        QCoro::waitFor(app::configureLogSink(*logger));
        // The first line is valid, but one bad sequence makes the whole read throw; no partial
        // list is returned.
        writeFile(logPath(), QByteArray("ok\n\xff\xfe broken\n"));
        QVERIFY_THROWS_EXCEPTION(app::FileError, (void)app::readLogLines(*logger));
    }

    void keepsTheFirstSink() {
        auto logger = makeLogger(true);
        QCoro::waitFor(app::configureLogSink(*logger));
        const app::LogFileSink *first = logger->sink();
        QCoro::waitFor(app::configureLogSink(*logger));
        // A second configuration leaves the attached sink in place, so pointers to it stay valid.
        QCOMPARE(logger->sink(), first);
    }

    void aFailedWriteReachesOnlyTheDebugConsole() {
        auto logger = makeLogger(false);
        QCoro::waitFor(app::configureLogSink(*logger));
        // A folder in the log's place makes the write fail.
        QVERIFY(QDir().mkpath(logPath()));
        // Both outputs must appear: the console copy of the message and the report of the failed
        // write. writeInfoLog() itself must not throw, since the caller has no part in the
        // failure.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral(" log--lost$")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^写日志失败，原因：")));
        logger->writeInfoLog(QStringLiteral("lost"));
    }
};

QTEST_GUILESS_MAIN(TestAppLogger)
#include "tst_applogger.moc"
