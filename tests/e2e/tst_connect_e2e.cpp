// The main road as a user walks it: a stored session, one click to connect, one to stop, and Exit
// in the tray menu while connected, with the real program, the service stand-in and the backend
// stand-in on a private X server.
#include "tests/e2e/programhome.h"
#include "tests/e2e/programwindow.h"
#include "tests/e2e/standins.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr QSize screenSize(1280, 1024);

// Points of the connect button in window coordinates, from the page layout: the 300 x 300 button
// is centred horizontally below the title bar and the top spacer, its centre at (187, 245); one
// point lies on the ring, one on the stroke of the power sign.
constexpr QPoint buttonCentre(187, 245);
constexpr QPoint ringPoint(100, 245);
constexpr QPoint powerPoint(187, 230);

using e2e::contents;
using e2e::inOrder;
using e2e::transcriptEvents;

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

        const QString error =
            m_standIns.start(m_home.filePath(QStringLiteral("authority")), m_bundleSettings,
                             contents(QStringLiteral(
                                 PLIMOX_BUNDLE "/data/engine_assets/assets/GeoIP2-Country.mmdb")));
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY(m_display.start(screenSize));
        // Qt looks for the tray once, at the first tray icon: the host runs before the program.
        QVERIFY(m_tray.start());

        m_environment = e2e::programEnvironment(m_home.path(), m_display, m_tray);
        m_environment.insert(
            QStringLiteral("PLIMOX_SETTINGS"),
            m_standIns.writeSettingsOverride(m_home.filePath(QStringLiteral("settings.json"))));
        QVERIFY(m_standIns.storeDemoSession(m_home.path()));
    }

    void cleanupTestCase() { e2e::endProgramAndService(m_window.process(), m_home.path()); }

    void homePageShowsTheIdleFace() {
        const QString started = m_window.start(QStringLiteral(PLIMOX_PROGRAM), m_environment);
        QVERIFY2(started.isEmpty(), qPrintable(started));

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
        QTRY_COMPARE_WITH_TIMEOUT(m_window.process().state(), QProcess::NotRunning, 15000);
        QCOMPARE(m_window.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_window.process().exitCode(), 0);
        QVERIFY(log().contains(" INFO click exit"));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcriptEvents(transcriptPath()),
                    {QStringLiteral("control 129"), QStringLiteral("core stopped")}, before),
            5000);
    }

private:
    [[nodiscard]] QString transcriptPath() const { return m_window.transcriptPath(); }
    [[nodiscard]] QByteArray log() const { return m_window.log(); }

    bool click(QPoint point) { return m_window.click(point); }

    // The idle face has a pale ring around a blue power sign; the connected face fills the ring
    // with the primary colour and draws the power sign in white.
    enum class Face { idle, connected, other };
    Face face() {
        const auto ring = m_window.pixel(ringPoint);
        const auto power = m_window.pixel(powerPoint);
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
        QVERIFY(m_window.screenshot(QStringLiteral(SCREENSHOT_DIR), name));
    }

    QTemporaryDir m_home;
    QJsonObject m_bundleSettings;
    e2e::StandIns m_standIns;
    e2e::XDisplay m_display;
    e2e::TrayHost m_tray;
    QProcessEnvironment m_environment;
    e2e::ProgramWindow m_window{m_display, m_home.path()};
};

QTEST_GUILESS_MAIN(TestConnectEndToEnd)
#include "tst_connect_e2e.moc"
