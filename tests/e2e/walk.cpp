/*
 * Builds the surroundings of the real program step by step, starts it there and reads back what it
 * shows and stores. setUp has to come before startProgram, which hands over the environment that
 * setUp fills; a step that fails ends setUp at once with its error text. The free functions
 * further down judge single pixels by colour, and connectFace and showsTwoFactorDialog combine
 * such tests at fixed points into a statement about the page.
 */
#include "tests/e2e/walk.h"

#include "tests/e2e/programhome.h"

#include "vendor-sim/backend/totp.h"

#include <QDir>
#include <QJsonDocument>
#include <QStandardPaths>

namespace e2e {

QString missingTool(const QStringList &tools) {
    for (const QString &tool : tools) {
        if (QStandardPaths::findExecutable(tool).isEmpty())
            return tool;
    }
    return {};
}

QString Walk::setUp(Options options) {
    if (!m_home.isValid())
        return QStringLiteral("no temporary folder");
    m_bundleSettings =
        QJsonDocument::fromJson(contents(QStringLiteral(PLIMOX_BUNDLE "/data/settings.json")))
            .object();
    // Malformed JSON parses to an empty object, so it ends here as well.
    if (m_bundleSettings.value(QStringLiteral("aesKey")).toString().isEmpty())
        return QStringLiteral("the bundle's settings have no key");
    const QByteArray geoIp =
        options.geoIpDatabase ? contents(QStringLiteral(
                                    PLIMOX_BUNDLE "/data/engine_assets/assets/GeoIP2-Country.mmdb"))
                              : QByteArray();
    const QString error =
        m_standIns.start(homePath(QStringLiteral("authority")), m_bundleSettings, geoIp);
    if (!error.isEmpty())
        return error;
    if (!m_display.start(QSize(1280, 1024)))
        return QStringLiteral("the private display did not start");
    if (options.windowManager) {
        const QString files = homePath(QStringLiteral("windowmanager"));
        if (!QDir().mkpath(files) || !m_display.startWindowManager(files))
            return QStringLiteral("the window manager (icewm) did not start");
    }
    // Qt looks for the tray once, at the first tray icon: the host runs before the program.
    if (!m_tray.start())
        return QStringLiteral("the tray host did not start");
    // This assignment replaces the whole environment, so it has to stand before the inserts below.
    // It also needs the display and the tray host to be running already.
    m_environment = programEnvironment(m_home.path(), m_display, m_tray);
    m_environment.insert(
        QStringLiteral("PLIMOX_SETTINGS"),
        m_standIns.writeSettingsOverride(homePath(QStringLiteral("settings.json"))));
    // The sign-in window's browser keeps a certificate database under the home folder.
    const QString home = homePath(QStringLiteral("home"));
    if (!QDir().mkpath(home))
        return QStringLiteral("cannot make %1").arg(home);
    m_environment.insert(QStringLiteral("HOME"), home);
    if (options.storedSession && !m_standIns.storeDemoSession(m_home.path()))
        return QStringLiteral("the demo session could not be stored");
    return {};
}

QString Walk::startProgram() {
    return m_window.start(QStringLiteral(PLIMOX_PROGRAM), m_environment);
}

void Walk::tearDown() {
    endProgramAndService(m_window.process(), m_home.path());
}

QString Walk::homePath(const QString &name) const {
    return name.isEmpty() ? m_home.path() : m_home.filePath(name);
}

QStringList Walk::transcript() const {
    return transcriptEvents(transcriptPath());
}

// Content that does not parse as a JSON object comes back as an empty object, which looks the same
// as preferences that hold nothing.
QJsonObject Walk::storedPreferences() const {
    return QJsonDocument::fromJson(
               readEncryptedFile(
                   m_bundleSettings,
                   homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/config_sp.json"))))
        .object();
}

bool Walk::screenshot(const QString &name) const {
    return m_window.screenshot(QStringLiteral(SCREENSHOT_DIR), name);
}

namespace {
// Cuts one byte out of a 0xRRGGBB value: for 0x2060F0, shift 16 gives red 0x20, shift 8 green 0x60
// and shift 0 blue 0xF0.
int channel(quint32 colour, int shift) {
    return int((colour >> shift) & 0xff);
}
} // namespace

// Green plays no part: 0x2060F0 passes, while white fails on its red. A missing pixel answers
// false, here and in the tests below.
bool isPrimaryBlue(std::optional<quint32> colour) {
    return colour && channel(*colour, 16) < 0x80 && channel(*colour, 0) > 0xc0;
}
bool isPale(std::optional<quint32> colour) {
    return colour && channel(*colour, 16) > 0xc0 && channel(*colour, 8) > 0xc0 &&
           channel(*colour, 0) > 0xc0;
}
// Stricter than isPale: 0xE0E0E0 is pale but not white, and whatever is white is also pale.
bool isWhite(std::optional<quint32> colour) {
    return colour && channel(*colour, 16) > 0xf0 && channel(*colour, 8) > 0xf0 &&
           channel(*colour, 0) > 0xf0;
}
bool isDark(std::optional<quint32> colour) {
    return colour && channel(*colour, 16) < 0x70 && channel(*colour, 8) < 0x70 &&
           channel(*colour, 0) < 0x70;
}
bool isDimmed(std::optional<quint32> colour) {
    return colour && channel(*colour, 16) < 0xb0 && channel(*colour, 16) > 0x60;
}

// The order of the two tests does not matter, as the ring cannot be pale (red above 0xc0) and blue
// (red below 0x80) at once. A pixel that could not be read, or a button caught between two faces,
// gives other.
ConnectFace connectFace(const ProgramWindow &window) {
    const auto ring = window.pixel(connectRingPoint);
    const auto power = window.pixel(connectPowerPoint);
    if (isPale(ring) && isPrimaryBlue(power))
        return ConnectFace::idle;
    if (isPrimaryBlue(ring) && isWhite(power))
        return ConnectFace::connected;
    return ConnectFace::other;
}

bool showsTwoFactorDialog(const ProgramWindow &window) {
    return isDimmed(window.pixel(QPoint(10, 10))) && isWhite(window.pixel(QPoint(187, 300))) &&
           isPrimaryBlue(window.pixel(QPoint(250, 431)));
}

// The code depends on the system clock, so ask for it just before typing it; one kept for long
// belongs to a time step that has passed.
QString demoTwoFactorCode() {
    return vendorsim::totpCode(QString::fromLatin1(vendorsim::BackendServer::demoTotpSecret),
                               std::chrono::system_clock::now());
}

} // namespace e2e
