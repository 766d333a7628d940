// The main road as a user walks it: a stored session, one click to connect, one to stop, and Exit
// in the tray menu while connected, with the real program, the service stand-in and the backend
// stand-in on a private X server.
#include "tests/e2e/standins.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

constexpr QSize screenSize(1280, 1024);
constexpr QSize windowSize(375, 700);

// Points of the connect button in window coordinates, from the page layout: the 300 x 300 button
// is centred horizontally below the title bar and the top spacer, its centre at (187, 245); one
// point lies on the ring, one on the stroke of the power sign.
constexpr QPoint buttonCentre(187, 245);
constexpr QPoint ringPoint(100, 245);
constexpr QPoint powerPoint(187, 230);

QByteArray contents(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The lines of the service's transcript without their time stamps.
QStringList transcriptEvents(const QString &path) {
    QStringList events;
    for (const QString &line : QString::fromUtf8(contents(path)).split(QLatin1Char('\n'))) {
        const qsizetype blank = line.indexOf(QLatin1Char(' '));
        if (blank > 0)
            events << line.mid(blank + 1);
    }
    return events;
}

// Whether `wanted` occur in `events` in this order, other events between them allowed.
bool inOrder(const QStringList &events, const QStringList &wanted, qsizetype from = 0) {
    qsizetype at = from;
    for (const QString &event : wanted) {
        at = events.indexOf(event, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

} // namespace

class TestConnectEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        for (const char *tool : {"Xvfb", "dbus-daemon", "xdotool", "openssl"}) {
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (scripts/setup installs it)")
                                     .arg(QLatin1String(tool))));
        }
        QVERIFY(m_home.isValid());
        m_bundleSettings =
            QJsonDocument::fromJson(contents(QStringLiteral(PLIMOX_BUNDLE "/data/settings.json")))
                .object();
        QVERIFY(!m_bundleSettings.value("aesKey").toString().isEmpty());

        const QString failure =
            m_standIns.start(m_home.filePath(QStringLiteral("authority")), m_bundleSettings,
                             contents(QStringLiteral(
                                 PLIMOX_BUNDLE "/data/engine_assets/assets/GeoIP2-Country.mmdb")));
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        QVERIFY(m_display.start(screenSize));
        // Qt looks for the tray once, at the first tray icon: the host runs before the program.
        QVERIFY(m_tray.start());

        m_environment = QProcessEnvironment::systemEnvironment();
        m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_tray.busAddress());
        m_environment.insert(QStringLiteral("DISPLAY"), m_display.name());
        m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        m_environment.insert(
            QStringLiteral("PLIMOX_SETTINGS"),
            m_standIns.writeSettingsOverride(m_home.filePath(QStringLiteral("settings.json"))));
        m_environment.insert(QStringLiteral("PLIMOX_QUENDRAL_TRANSCRIPT"), transcriptPath());
        for (const char *name : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                                 "XDG_STATE_HOME", "XDG_RUNTIME_DIR"}) {
            const QString path = m_home.filePath(QLatin1String(name));
            QDir().mkpath(path);
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ExeOwner);
            m_environment.insert(QLatin1String(name), path);
        }
        QVERIFY(m_standIns.storeDemoSession(
            m_home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core"))));
    }

    void cleanupTestCase() {
        if (m_program.state() != QProcess::NotRunning) {
            m_program.kill();
            m_program.waitForFinished();
        }
        // The service the client installed runs detached; it goes with the test.
        const qint64 pid =
            QJsonDocument::fromJson(contents(m_home.filePath(QStringLiteral(
                                        "XDG_STATE_HOME/PlimoX/services/PlimoXQuendral.json"))))
                .object()
                .value("pid")
                .toInteger();
        if (pid > 0)
            QProcess::execute(QStringLiteral("kill"), {QString::number(pid)});
    }

    void homePageShowsTheIdleFace() {
        m_program.setProcessEnvironment(m_environment);
        m_program.setProcessChannelMode(QProcess::ForwardedChannels);
        m_program.start(QStringLiteral(PLIMOX_PROGRAM), QStringList{});
        QVERIFY(m_program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_display.mappedWindowTitled(QStringLiteral("PlimoX")), 20000);
        const auto window = *m_display.mappedWindowTitled(QStringLiteral("PlimoX"));
        m_window = window.id;
        m_windowOrigin = window.geometry.topLeft();

        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open home page"), 20000);
        // The stored session was restored, and the client reached the service it installed.
        QVERIFY(log().contains(" INFO signStateChanged, state:signIn"));
        QTRY_VERIFY_WITH_TIMEOUT(contents(transcriptPath()).contains("client connected"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        screenshot(QStringLiteral("e2e-home-idle.png"));
        QVERIFY(!transcriptEvents(transcriptPath()).contains(QStringLiteral("control 128")));
    }

    void clickConnectsThroughTheService() {
        const qsizetype before = transcriptEvents(transcriptPath()).size();
        QVERIFY(click(buttonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcriptEvents(transcriptPath()),
                    {QStringLiteral("sent 128_config|success"), QStringLiteral("control 128"),
                     QStringLiteral("sent 128|success"), QStringLiteral("control 136")},
                    before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO vpn已加速"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);
        screenshot(QStringLiteral("e2e-home-connected.png"));
    }

    void secondClickStopsAndTheFaceReturnsToIdle() {
        const qsizetype before = transcriptEvents(transcriptPath()).size();
        QVERIFY(click(buttonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcriptEvents(transcriptPath()),
                    {QStringLiteral("control 129"), QStringLiteral("sent 129|success"),
                     QStringLiteral("control 137")},
                    before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO stop connect finish"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        screenshot(QStringLiteral("e2e-home-stopped.png"));
    }

    void exitWhileConnectedStopsTheCoreAndEndsWithZero() {
        qsizetype before = transcriptEvents(transcriptPath()).size();
        QVERIFY(click(buttonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(inOrder(transcriptEvents(transcriptPath()),
                                         {QStringLiteral("sent 128|success")}, before),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);

        QTRY_VERIFY_WITH_TIMEOUT(!m_tray.items().isEmpty(), 10000);
        const e2e::TrayHost::Item icon = m_tray.items().constFirst();
        before = transcriptEvents(transcriptPath()).size();
        auto hasExit = [this, &icon] {
            for (const auto &entry : m_tray.menuEntries(icon)) {
                if (entry.label == QLatin1String("Exit"))
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(hasExit(), 10000);
        QVERIFY(m_tray.clickMenuEntry(icon, QStringLiteral("Exit")));
        QTRY_COMPARE_WITH_TIMEOUT(m_program.state(), QProcess::NotRunning, 15000);
        QCOMPARE(m_program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_program.exitCode(), 0);
        QVERIFY(log().contains(" INFO click exit"));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcriptEvents(transcriptPath()),
                    {QStringLiteral("control 129"), QStringLiteral("core stopped")}, before),
            5000);
    }

private:
    [[nodiscard]] QString transcriptPath() const {
        return m_home.filePath(QStringLiteral("quendral-transcript.log"));
    }
    [[nodiscard]] QByteArray log() const {
        return contents(m_home.filePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/operation.log")));
    }

    // A click as the pointer makes it, at a point of the window.
    bool click(QPoint point) {
        const QPoint at = m_windowOrigin + point;
        QProcess xdotool;
        xdotool.setProcessEnvironment(m_environment);
        xdotool.start(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()),
                                                  QString::number(at.y()), "click", "1"});
        return xdotool.waitForFinished(5000) && xdotool.exitCode() == 0;
    }

    // The idle face has a pale ring around a blue power sign; the connected face fills the ring
    // with the primary colour and draws the power sign in white.
    enum class Face { idle, connected, other };
    Face face() {
        const auto ring = m_display.pixel(m_window, ringPoint);
        const auto power = m_display.pixel(m_window, powerPoint);
        if (!ring || !power)
            return Face::other;
        auto channel = [](quint32 colour, int shift) { return int((colour >> shift) & 0xff); };
        const bool paleRing = channel(*ring, 16) > 0xc0 && channel(*ring, 8) > 0xc0;
        const bool blueRing = channel(*ring, 16) < 0x80 && channel(*ring, 0) > 0xc0;
        const bool bluePower = channel(*power, 16) < 0x80 && channel(*power, 0) > 0xc0;
        const bool whitePower = channel(*power, 16) > 0xe0 && channel(*power, 8) > 0xe0;
        if (paleRing && bluePower)
            return Face::idle;
        if (blueRing && whitePower)
            return Face::connected;
        return Face::other;
    }
    bool isIdleFace() { return face() == Face::idle; }
    bool isConnectedFace() { return face() == Face::connected; }

    void screenshot(const QString &name) {
        const QImage image = m_display.grab(m_window, windowSize);
        QVERIFY(!image.isNull());
        QVERIFY(image.save(QStringLiteral(SCREENSHOT_DIR "/") + name));
    }

    QTemporaryDir m_home;
    QJsonObject m_bundleSettings;
    e2e::StandIns m_standIns;
    e2e::XDisplay m_display;
    e2e::TrayHost m_tray;
    QProcessEnvironment m_environment;
    QProcess m_program;
    xcb_window_t m_window = 0;
    QPoint m_windowOrigin;
};

QTEST_GUILESS_MAIN(TestConnectEndToEnd)
#include "tst_connect_e2e.moc"
