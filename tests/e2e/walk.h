#pragma once

#include "tests/e2e/programwindow.h"
#include "tests/e2e/standins.h"
#include "tests/e2e/trayhost.h"
#include "tests/e2e/xdisplay.h"

#include <QJsonObject>
#include <QPoint>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

namespace e2e {

// The first of `tools` this machine lacks, empty when it has them all.
QString missingTool(const QStringList &tools = {
                        QStringLiteral("Xvfb"), QStringLiteral("dbus-daemon"),
                        QStringLiteral("xdotool"), QStringLiteral("openssl")});

// Everything a walk through the real program needs: a private home, the backend stand-ins, a
// private display with a tray host, the program's environment pointing at them, and its window.
class Walk {
public:
    struct Options {
        // The demo account's session stored as a previous run leaves it.
        bool storedSession = true;
        // The download server carries the bundle's country database.
        bool geoIpDatabase = true;
        // The demo's window manager (IceWM) manages the display, as scripts/run starts it: the
        // windows get frames, and the manager moves the keyboard focus between them.
        bool windowManager = false;
    };

    // Answers an error text, empty when everything runs.
    QString setUp(Options options);
    QString setUp() { return setUp(Options{}); }
    // Starts the program and waits for its window; answers an error text, empty on success.
    QString startProgram();
    // Ends the program and the service stand-in it installed.
    void tearDown();

    // The bundle's settings (their key encrypts the stored files).
    [[nodiscard]] const QJsonObject &bundleSettings() const { return m_bundleSettings; }
    [[nodiscard]] StandIns &standIns() { return m_standIns; }
    [[nodiscard]] XDisplay &display() { return m_display; }
    [[nodiscard]] TrayHost &tray() { return m_tray; }
    [[nodiscard]] ProgramWindow &window() { return m_window; }
    [[nodiscard]] QProcessEnvironment &environment() { return m_environment; }
    [[nodiscard]] QString homePath(const QString &name = {}) const;

    [[nodiscard]] QByteArray log() const { return m_window.log(); }
    [[nodiscard]] QString transcriptPath() const { return m_window.transcriptPath(); }
    [[nodiscard]] QStringList transcript() const;
    // The preferences the program stores (config_sp.json), decrypted.
    [[nodiscard]] QJsonObject storedPreferences() const;

    // Saves the window's picture under the screenshot folder.
    bool screenshot(const QString &name) const;

private:
    QTemporaryDir m_home;
    QJsonObject m_bundleSettings;
    StandIns m_standIns;
    XDisplay m_display;
    TrayHost m_tray;
    QProcessEnvironment m_environment;
    ProgramWindow m_window{m_display, m_home.path()};
};

// The home page's connect button, from its layout (window coordinates): its centre, a point of
// its ring and one of the stroke of its power sign.
inline constexpr QPoint connectButtonCentre(187, 245);
inline constexpr QPoint connectRingPoint(100, 245);
inline constexpr QPoint connectPowerPoint(187, 230);
// The bottom bar's two tabs.
inline constexpr QPoint homeTabPoint(94, 672);
inline constexpr QPoint settingsTabPoint(281, 672);

// The welcome agreement's Agree button (full width, 24 from the edges and the bottom, 40 high),
// beside its caption.
inline constexpr QPoint welcomeAgreePoint(60, 656);
// The two-factor dialog's first cell (the dialog keeps 50 from the window's sides, its content 16
// more).
inline constexpr QPoint twoFactorFirstCellPoint(83, 337);

// Colour tests on pixels of the light theme.
bool isPrimaryBlue(std::optional<quint32> colour);
bool isPale(std::optional<quint32> colour);
bool isWhite(std::optional<quint32> colour);
bool isDark(std::optional<quint32> colour);
// The dialogs' dimming darkens the light page under it to a middle grey.
bool isDimmed(std::optional<quint32> colour);

// The connect button's face: idle has a pale ring around a blue power sign; connected fills the
// ring with the primary colour and draws the power sign in white.
enum class ConnectFace { idle, connected, other };
ConnectFace connectFace(const ProgramWindow &window);

// Whether the window shows the two-factor code dialog: the page dimmed at the window's top corner,
// the dialog's card above its cells and its Confirm button (right half of its last row).
bool showsTwoFactorDialog(const ProgramWindow &window);
// The demo account's two-factor code of this moment.
QString demoTwoFactorCode();

} // namespace e2e

// Starts `walk` in initTestCase: skips the test on a machine without the display tools, fails it
// when the set-up fails. The arguments after the walk are setUp's.
#define E2E_SET_UP_WALK(walk, ...)                                                                 \
    do {                                                                                           \
        if (const QString missing = e2e::missingTool(); !missing.isEmpty())                        \
            QSKIP(qPrintable(missing +                                                             \
                             QStringLiteral(" is not installed (scripts/setup installs it)")));    \
        const QString setUpError = (walk).setUp(__VA_ARGS__);                                      \
        QVERIFY2(setUpError.isEmpty(), qPrintable(setUpError));                                    \
    } while (false)

// Starts the walk's program and waits until its home page is open and it has reached the service.
#define E2E_START_TO_HOME(walk)                                                                    \
    do {                                                                                           \
        const QString startError = (walk).startProgram();                                          \
        QVERIFY2(startError.isEmpty(), qPrintable(startError));                                    \
        QTRY_VERIFY_WITH_TIMEOUT((walk).log().contains(" INFO open home page"), 20000);            \
        QTRY_VERIFY_WITH_TIMEOUT(                                                                  \
            e2e::contents((walk).transcriptPath()).contains("client connected"), 20000);           \
    } while (false)
