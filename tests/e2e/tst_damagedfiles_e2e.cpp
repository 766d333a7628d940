// Starts the real program over local files a user or another version left damaged: each gives a
// running client or a clear message, never a crash or an empty window.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/programhome.h"
#include "tests/e2e/standins.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

class TestDamagedFilesEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        for (const char *tool : {"Xvfb", "dbus-daemon", "openssl"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)")
                                     .arg(QLatin1String(tool))));
        }
        QVERIFY(m_home.isValid());
        QVERIFY(m_display.start(QSize(1280, 1024)));
        // Qt looks for the tray once, at the first tray icon: the host runs before the program.
        QVERIFY(m_tray.start());
        m_environment = e2e::programEnvironment(m_home.path(), m_display, m_tray);
    }

    void cleanupTestCase() { e2e::endProgramAndService(m_program, m_home.path()); }

    void aSettingThatCannotServeStopsTheStartWithAMessage_data() {
        QTest::addColumn<QByteArray>("override");
        QTest::addColumn<QString>("reason");
        QTest::newRow("short key") << QByteArray(R"({"aesKey":"tooShort"})")
                                   << QStringLiteral("setting \"aesKey\" in %1 must be a text of "
                                                     "exactly 16 bytes, but it has 8");
        QTest::newRow("URL that is no text")
            << QByteArray(R"({"apiBaseUrl":5})")
            << QStringLiteral("setting \"apiBaseUrl\" in %1 must be a text, not a whole number");
    }
    void aSettingThatCannotServeStopsTheStartWithAMessage() {
        QFETCH(QByteArray, override);
        QFETCH(QString, reason);
        const QString overridePath = m_home.filePath(QStringLiteral("override.json"));
        QFile file(overridePath);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(override);
        file.close();

        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("PLIMOX_SETTINGS"), overridePath);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(program.waitForStarted());

        // The reason is shown to the user, in a box of its own, and written to standard error.
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("Plimo X")), 20000);
        QVERIFY(!m_display.mappedWindowTitled(QStringLiteral("PlimoX")));
        const QByteArray expected = reason.arg(overridePath).toUtf8();
        QByteArray standardError;
        QTRY_VERIFY_WITH_TIMEOUT(
            (standardError += program.readAllStandardError()).contains(expected), 5000);
        QCOMPARE(program.state(), QProcess::Running);

        m_display.sendDeleteWindow(m_display.mappedWindowTitled(QStringLiteral("Plimo X"))->id);
        QVERIFY(program.waitForFinished(10000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
    }

    void aDamagedPreferenceFileStillGivesTheHomePage() {
        // Values of the wrong type, as a file edited by hand or written by another version has.
        const QString core = m_home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core"));
        QVERIFY(QDir().mkpath(core));
        QFile stored(core + QStringLiteral("/config_sp.json"));
        QVERIFY(stored.open(QIODevice::WriteOnly));
        stored.write(R"({"connect_type_key":5,"theme":5,"language":5,"http_port":"x",)"
                     R"("selected_location_key":5})");
        stored.close();

        m_program.setProcessEnvironment(m_environment);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(m_program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 20000);
        const auto window = *m_display.mappedWindowTitled(QStringLiteral("PlimoX"));
        const QString log = core + QStringLiteral("/operation.log");
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains(" INFO open main page"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(contents(log).contains(" INFO open home page"), 10000);
        // (The first start's sign-out clean-up removes the connect type and the location unread.)
        for (const char *key : {"theme", "language"})
            QVERIFY2(
                contents(log).contains(QByteArray("preference \"") + key + "\" cannot be used"),
                key);

        // Still running well after the main page's ready hook, and showing a page, not only its
        // background.
        QTest::qWait(2000);
        QCOMPARE(m_program.state(), QProcess::Running);
        const QImage picture = m_display.grab(window.id, QSize(375, 700));
        picture.save(QStringLiteral(SCREENSHOT_DIR "/e2e-damaged-preferences.png"));
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 4) {
            for (int x = 0; x < picture.width(); x += 4)
                colours.insert(picture.pixel(x, y));
        }
        QVERIFY2(colours.size() > 8, qPrintable(QString::number(colours.size())));

        // The start's own save (the version it ran) leaves the defaults in place of the bad
        // values read before it.
        QTRY_VERIFY_WITH_TIMEOUT(storedPreferences(core).contains(QStringLiteral("lastVersion")),
                                 10000);
        const QJsonObject preferences = storedPreferences(core);
        QVERIFY(!preferences.contains(QStringLiteral("theme")));
        QVERIFY(!preferences.contains(QStringLiteral("language")));
    }

private:
    static QByteArray contents(const QString &path) { return e2e::contents(path); }

    // config_sp.json decrypted with the bundle's key.
    static QJsonObject storedPreferences(const QString &core) {
        const QJsonObject settings =
            QJsonDocument::fromJson(contents(QStringLiteral(PLIMOX_BUNDLE "/data/settings.json")))
                .object();
        return QJsonDocument::fromJson(
                   e2e::readEncryptedFile(settings, core + QStringLiteral("/config_sp.json")))
            .object();
    }

    QTemporaryDir m_home;
    e2e::XDisplay m_display;
    e2e::TrayHost m_tray;
    QProcessEnvironment m_environment;
    QProcess m_program;
};

QTEST_GUILESS_MAIN(TestDamagedFilesEndToEnd)
#include "tst_damagedfiles_e2e.moc"
