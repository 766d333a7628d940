// Starts the real program with the real application library on a private X server and uses it
// as a desktop would.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/programhome.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// Drives two instances of the program, both in one temporary home and on one virtual display. Qt
// Test runs the slots in the order they are declared, and the order matters: opensOneCentredWindow
// starts m_first and stores its window id, and the later steps look at the files that instance
// leaves, hide and restore its window, and finally end it from the tray menu. Checks made while
// the program works poll with a time limit, since it runs as a separate process.
class TestHostEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty())
            QSKIP("Xvfb is not installed (scripts/setup installs it)");
        QVERIFY(m_home.isValid());
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed (scripts/setup installs it)");
        // The expected window position in opensOneCentredWindow is worked out from this size, so
        // the two must change together.
        QVERIFY(m_display.start(QSize(1280, 1024)));
        // The tray host runs before the program starts: Qt looks for it once, at the first tray
        // icon.
        QVERIFY(m_tray.start());
        // Kept for the second start too, which has to share the first one's home and display to
        // meet it.
        m_environment = e2e::programEnvironment(m_home.path(), m_display, m_tray);
    }

    void cleanupTestCase() { e2e::endProgramAndService(m_first, m_home.path()); }

    void opensOneCentredWindow() {
        m_first.setProcessEnvironment(m_environment);
        m_first.setProcessChannelMode(QProcess::ForwardedChannels);
        m_first.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(m_first.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 20000);
        const auto window = *m_display.mappedWindowTitled(QStringLiteral("PlimoX"));
        // Integer division rounds down: 905 / 2 gives x = 452, and 324 / 2 gives y = 162.
        QCOMPARE(window.geometry, QRect((1280 - 375) / 2, (1024 - 700) / 2, 375, 700));
        int mappedTopLevels = 0;
        for (const auto &w : m_display.topLevelWindows())
            mappedTopLevels += w.mapped && w.title == QLatin1String("PlimoX") ? 1 : 0;
        QCOMPARE(mappedTopLevels, 1);
        // Stored after the checks above, so it stays 0 if one of them fails, and the steps that
        // need the window then stop at their own first check.
        m_window = window.id;
        // A picture of the first screen for people to look at.
        QTest::qWait(2000);
        m_display.grab(m_window, QSize(375, 700))
            .save(QStringLiteral(SCREENSHOT_DIR "/e2e-first-start.png"));
        QVERIFY(!m_display.grab(m_window, QSize(375, 700)).isNull());
    }

    void startUpInstallsAndConnectsTheService() {
        const QString transcript = m_home.filePath(QStringLiteral("quendral-transcript.log"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(transcript), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(contents(transcript).contains("client connected"), 20000);
        QVERIFY(QFile::exists(
            m_home.filePath(QStringLiteral("XDG_STATE_HOME/PlimoX/services/PlimoXQuendral.json"))));
    }

    void startUpLeavesTheLogAndTheEncryptedPreferences() {
        const QString core = m_home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core"));
        // Waits for content, not mere existence, as a file can exist before anything is written to
        // it.
        QTRY_VERIFY_WITH_TIMEOUT(contents(core + QStringLiteral("/config_sp.json")).size() > 0,
                                 10000);
        const QByteArray log = contents(core + QStringLiteral("/operation.log"));
        QVERIFY(!log.isEmpty());
        // The fraction has three or six digits: ".123Z" and ".123456Z" match, ".1234Z" does not.
        // An entry of another level than INFO, or one that runs over a second line, fails the
        // step.
        static const QRegularExpression line(QStringLiteral(
            "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.(\\d{3}|\\d{6})Z INFO .+$"));
        for (const QByteArray &entry : log.split('\n')) {
            // A log that ends in a newline leaves an empty last piece after the split.
            if (!entry.isEmpty())
                QVERIFY2(line.match(QString::fromUtf8(entry)).hasMatch(), entry.constData());
        }

        // The settings' key and initialisation vector open the preference file with the openssl
        // tool.
        QFile settings(QStringLiteral(PLIMOX_BUNDLE "/data/settings.json"));
        QVERIFY(settings.open(QIODevice::ReadOnly));
        const QJsonObject values = QJsonDocument::fromJson(settings.readAll()).object();
        QProcess openssl;
        // The tool wants key and vector as hex digits, so each character of the settings' text
        // becomes two, "A" turning into 41; AES-128 takes 32 digits for each. -A reads the base64
        // as a single line.
        openssl.start(QStringLiteral("openssl"),
                      {"enc", "-d", "-aes-128-cbc", "-base64", "-A", "-K",
                       QString::fromLatin1(values.value("aesKey").toString().toLatin1().toHex()),
                       "-iv",
                       QString::fromLatin1(values.value("aesIv").toString().toLatin1().toHex()),
                       "-in", core + QStringLiteral("/config_sp.json")});
        QVERIFY(openssl.waitForFinished(10000));
        QCOMPARE(openssl.exitCode(), 0);
        const QJsonObject preferences =
            QJsonDocument::fromJson(openssl.readAllStandardOutput()).object();
        // Output that is not a JSON object parses to an empty one, so a wrong decryption fails
        // here even if the tool exits with 0.
        QCOMPARE(preferences.value("lastVersion").toString(), QStringLiteral("2.6.0"));
    }

    void secondStartExitsWithOneAndBringsTheFirstBack() {
        QVERIFY(m_window);
        m_display.unmap(m_window);
        // Without this wait the check after the second start could pass on the window that was
        // still mapped.
        QTRY_VERIFY(!m_display.mappedWindowTitled(QStringLiteral("PlimoX")));

        QProcess second;
        second.setProcessEnvironment(m_environment);
        second.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(second.waitForFinished(20000));
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        // The second process has ended by now, so the window on the display is the first one's.
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 10000);
        QCOMPARE(m_first.state(), QProcess::Running);
    }

    void closingTheWindowHidesItToTheTray() {
        QVERIFY(m_window);
        m_display.sendDeleteWindow(m_window);
        QTRY_VERIFY_WITH_TIMEOUT(!m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 10000);
        QCOMPARE(m_first.state(), QProcess::Running);
        const QString log =
            m_home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/operation.log"));
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains(" INFO onWindowClose"), 10000);
    }

    void exitInTheTrayMenuEndsTheProgramWithZero() {
        QVERIFY(m_first.state() == QProcess::Running);
        QTRY_VERIFY_WITH_TIMEOUT(!m_tray.items().isEmpty(), 10000);
        QCOMPARE(m_tray.items().size(), 1);
        const e2e::TrayHost::Item icon = m_tray.items().constFirst();
        QCOMPARE(m_tray.ownerPid(icon), m_first.processId());

        // Asks for the menu anew at each call, so that the wait below sees entries that arrive
        // late.
        auto labels = [this, &icon] {
            QStringList texts;
            for (const auto &entry : m_tray.menuEntries(icon))
                texts << entry.label;
            return texts;
        };
        QTRY_COMPARE_WITH_TIMEOUT(labels().size(), 3, 10000);
        QCOMPARE(labels(), QStringList({QStringLiteral("Show"), QStringLiteral("Hide"),
                                        QStringLiteral("Exit")}));

        QVERIFY(m_tray.clickMenuEntry(icon, QStringLiteral("Exit")));
        // The wait runs the event loop, through which QProcess learns that the program has ended.
        QTRY_COMPARE_WITH_TIMEOUT(m_first.state(), QProcess::NotRunning, 15000);
        QCOMPARE(m_first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_first.exitCode(), 0);
        const QString log =
            m_home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/operation.log"));
        // Needs no wait, as the program has already exited.
        QVERIFY(contents(log).contains(" INFO click exit"));
    }

private:
    // A file that can't be opened reads as empty, so a polling check simply tries again until the
    // file appears.
    static QByteArray contents(const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Members are destroyed in reverse order, so the home directory outlives the process, the tray
    // host and the display that are declared after it.
    QTemporaryDir m_home;
    e2e::XDisplay m_display;
    e2e::TrayHost m_tray;
    QProcessEnvironment m_environment;
    QProcess m_first;
    xcb_window_t m_window = 0;
};

// The test itself runs without a GUI application, so it needs no display before it starts its own.
QTEST_GUILESS_MAIN(TestHostEndToEnd)
#include "tst_host_e2e.moc"
