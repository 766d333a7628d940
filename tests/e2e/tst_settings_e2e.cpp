// The settings as a user walks them in the real program: from the settings tab's mine page to the
// settings page, the kill switch turned on there and carried by the next connect, the about page
// with the program's version, the dark look, and German chosen on the language page. The texts
// on screen are read through the program's accessibility bridge, as a screen reader reads them.
#include "tests/e2e/walk.h"

#include <QJsonDocument>
#include <QTest>

using e2e::connectButtonCentre;
using e2e::contents;
using e2e::homeTabPoint;
using e2e::inOrder;
using e2e::settingsTabPoint;

namespace {

// The title bar's back arrow: the page's bar is the window's top 56 pixels, its arrow a 48-pixel
// square at the left edge.
constexpr QPoint backArrowPoint(24, 28);
// A point of the page's background, left of every card, below the title bar.
constexpr QPoint pageBackgroundPoint(6, 400);

// The version the bundle's program is built with ("2.6.0").
const QString bundleVersion = QStringLiteral(PLIMOX_BUNDLE_VERSION);

} // namespace

class TestSettingsEndToEnd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (const QString tool = e2e::missingTool(); !tool.isEmpty())
            QSKIP(
                qPrintable(tool + QStringLiteral(" is not installed (scripts/setup installs it)")));
        e2e::Walk::Options options;
        options.accessibleTexts = true;
        const QString error = m_walk.setUp(options);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        // The company's settings let this user have the kill switch.
        m_walk.standIns().backend().setKillSwitchAllowed(true);
        m_walk.environment().insert(QStringLiteral("PLIMOX_QUENDRAL_CONFIG_COPY"),
                                    configCopyPath());
        const QString started = m_walk.startProgram();
        QVERIFY2(started.isEmpty(), qPrintable(started));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open home page"), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(contents(m_walk.transcriptPath()).contains("client connected"),
                                 20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        // The texts come through the accessibility bridge.
        QTRY_VERIFY2_WITH_TIMEOUT(shows(QStringLiteral("Home")),
                                  qPrintable(texts().join(QLatin1Char('|'))), 20000);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void settingsPageOffersTheKillSwitch() {
        openSettingsPage();
        for (const char *text : {"General", "Languages", "Dark Mode", "VPN connection",
                                 "Kill Switch", "Network"})
            QVERIFY2(shows(QString::fromUtf8(text)), text);
        screenshot(QStringLiteral("e2e-settings.png"));
    }

    void killSwitchPageTurnsItOn() {
        QVERIFY(m_walk.clickText(QStringLiteral("Kill Switch")));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open kill switch"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Enable")), 10000);
        settle();
        QVERIFY(m_walk.clickText(QStringLiteral("Enable")));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO kill switch turn on"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            m_walk.storedPreferences().value(QStringLiteral("isKillSwitchChecked")).toBool(),
            10000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Successfully activated!")), 10000);
        QVERIFY(shows(QStringLiteral("Disable")));
        screenshot(QStringLiteral("e2e-kill-switch.png"));
    }

    // The default connect mode is smart: with the kill switch on, the connect is refused before
    // the core starts, and the dialog says why.
    void nextConnectInSmartModeIsRefused() {
        goBack(QStringLiteral("setting page"));
        goBack(QStringLiteral("mine page"));
        QVERIFY(m_walk.window().click(homeTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        const qsizetype before = transcript().size();
        QVERIFY(m_walk.window().click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO start connect error: 不满足kill switch条件"),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Cancel")), 10000);
        QVERIFY(textStartsWith(QStringLiteral("Automatic Mode is unavailable when Kill Switch")));
        screenshot(QStringLiteral("e2e-kill-switch-smart-refused.png"));
        QVERIFY(!transcript().mid(before).contains(QStringLiteral("control 128")));
        QVERIFY(m_walk.clickText(QStringLiteral("Cancel")));
        QTRY_VERIFY_WITH_TIMEOUT(!shows(QStringLiteral("Cancel")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
    }

    // An exit location may connect with the kill switch on: the location's connect reaches the
    // service with its configuration, and the stop asks first and turns the kill switch off.
    void locationConnectCarriesItAndTheStopTurnsItOff() {
        QVERIFY(m_walk.clickText(QStringLiteral("Automatic")));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open off point list"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Frankfurt")), 15000);
        settle();
        QVERIFY(m_walk.clickText(QStringLiteral("Frankfurt")));
        QVERIFY(m_walk.clickText(QStringLiteral("Confirm selection")));
        const qsizetype before = transcript().size();
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("sent 128_config|success"), QStringLiteral("control 128"),
                     QStringLiteral("sent 128|success")},
                    before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);
        // The service got the configuration of the chosen location.
        const QByteArray config = contents(configCopyPath());
        QVERIFY(!QJsonDocument::fromJson(config).isNull());
        QVERIFY2(config.contains("FRA"), config.left(400).constData());
        QVERIFY(m_walk.storedPreferences().value(QStringLiteral("isKillSwitchChecked")).toBool());
        screenshot(QStringLiteral("e2e-kill-switch-connected.png"));

        QVERIFY(m_walk.window().click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            textStartsWith(QStringLiteral("Disconnecting may reveal your IP address")), 10000);
        screenshot(QStringLiteral("e2e-kill-switch-disconnect-warning.png"));
        const qsizetype beforeStop = transcript().size();
        QVERIFY(m_walk.clickText(QStringLiteral("Confirm")));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(), {QStringLiteral("control 129"), QStringLiteral("sent 129|success")},
                    beforeStop),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            !m_walk.storedPreferences().value(QStringLiteral("isKillSwitchChecked")).toBool(),
            10000);
    }

    void aboutShowsTheVersion() {
        const QString version = bundleVersion;
        openMinePage();
        QVERIFY(m_walk.clickText(QStringLiteral("About")));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open about page"), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(shows(QStringLiteral("version: ") + version),
                                  qPrintable(texts().join(QLatin1Char('|'))), 10000);
        settle();
        screenshot(QStringLiteral("e2e-about.png"));
        goBack(QStringLiteral("mine page"));
    }

    void settingsInTheDarkLook() {
        openSettingsPage();
        QVERIFY(m_walk.clickText(QStringLiteral("Dark Mode")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Follow system")), 10000);
        settle();
        // Without a desktop look the automatic choice reads light: turning it off offers the two
        // manual rows.
        switchAutomaticOff();
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Dark mode")), 10000);
        QVERIFY(m_walk.clickText(QStringLiteral("Dark mode")));
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isDark(m_walk.window().pixel(pageBackgroundPoint)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(
            m_walk.storedPreferences().value(QStringLiteral("theme")).toString(),
            QStringLiteral("dark"), 10000);
        goBack(QStringLiteral("setting page"));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Kill Switch")), 10000);
        settle();
        screenshot(QStringLiteral("e2e-settings-dark.png"));

        // Back to the light look for the pictures that follow.
        QVERIFY(m_walk.clickText(QStringLiteral("Dark Mode")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Light mode")), 10000);
        settle();
        QVERIFY(m_walk.clickText(QStringLiteral("Light mode")));
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isPale(m_walk.window().pixel(pageBackgroundPoint)), 10000);
        goBack(QStringLiteral("setting page"));
    }

    void germanFromTheLanguagePage() {
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Languages")), 10000);
        settle();
        QVERIFY(m_walk.clickText(QStringLiteral("Languages")));
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Deutsch")), 10000);
        settle();
        screenshot(QStringLiteral("e2e-languages.png"));
        QVERIFY(m_walk.clickText(QStringLiteral("Deutsch")));
        QTRY_COMPARE_WITH_TIMEOUT(
            m_walk.storedPreferences().value(QStringLiteral("language")).toString(),
            QStringLiteral("de_DE"), 10000);
        // The page's own title follows at once.
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Sprachen")), 10000);

        goBack(QStringLiteral("setting page"));
        goBack(QStringLiteral("mine page"));
        QTRY_VERIFY2_WITH_TIMEOUT(shows(QStringLiteral("Internettest")),
                                  qPrintable(texts().join(QLatin1Char('|'))), 10000);
        for (const char *text : {"Einstellungen", "Über", "Start"})
            QVERIFY2(shows(QString::fromUtf8(text)), text);
        QVERIFY(!shows(QStringLiteral("Settings")));
        QVERIFY(!shows(QStringLiteral("About")));
        settle();
        screenshot(QStringLiteral("e2e-mine-german.png"));

        QVERIFY(m_walk.window().click(homeTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(shows(QStringLiteral("Routing-Modus")),
                                  qPrintable(texts().join(QLatin1Char('|'))), 10000);
        QVERIFY(!shows(QStringLiteral("Home")));
        settle();
        screenshot(QStringLiteral("e2e-home-german.png"));
    }

private:
    [[nodiscard]] QString configCopyPath() const {
        return m_walk.homePath(QStringLiteral("accepted-core-config.json"));
    }
    [[nodiscard]] QStringList transcript() const { return m_walk.transcript(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    [[nodiscard]] QStringList texts() const { return m_walk.shownTextList(); }
    [[nodiscard]] bool shows(const QString &text) const { return m_walk.showsText(text); }
    [[nodiscard]] bool textStartsWith(const QString &start) const {
        const QStringList shown = texts();
        return std::any_of(shown.cbegin(), shown.cend(),
                           [&start](const QString &text) { return text.startsWith(start); });
    }
    bool isIdleFace() { return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::idle; }
    bool isConnectedFace() {
        return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::connected;
    }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }
    // Pages slide in: taps land once the slide is over.
    static void settle() { QTest::qWait(400); }

    void openMinePage() {
        const qsizetype opened = log().count(" INFO open mine page");
        QVERIFY(m_walk.window().click(settingsTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().count(" INFO open mine page") > opened ||
                                     shows(QStringLiteral("Internet Test")),
                                 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Internet Test")), 10000);
        settle();
    }

    // The mine page's menu row "Settings" (its title bar says "Settings" too).
    void openSettingsPage() {
        openMinePage();
        const qsizetype opened = log().count(" INFO open setting page");
        bool clicked = false;
        for (const auto &text : m_walk.shownTexts()) {
            // Not the title bar's, nor the bottom bar's tab.
            if (text.text == QLatin1String("Settings") && text.box.top() > 56 &&
                text.box.bottom() < 700 - 56) {
                clicked = m_walk.window().click(text.box.center());
                break;
            }
        }
        QVERIFY(clicked);
        QTRY_VERIFY_WITH_TIMEOUT(log().count(" INFO open setting page") > opened, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(shows(QStringLiteral("Kill Switch")), 10000);
        settle();
    }

    // The back arrow, then the page below it is the one named `below`.
    void goBack(const QString &below) {
        Q_UNUSED(below);
        QVERIFY(m_walk.window().click(backArrowPoint));
        settle();
    }

    void switchAutomaticOff() {
        for (const auto &text : m_walk.shownTexts()) {
            if (text.text == QLatin1String("Follow system")) {
                // The switch sits at the row's right end, level with its title.
                QVERIFY(m_walk.window().click(QPoint(375 - 16 - 16 - 26, text.box.center().y())));
                return;
            }
        }
        QFAIL("no automatic row");
    }

    e2e::Walk m_walk;
};

QTEST_GUILESS_MAIN(TestSettingsEndToEnd)
#include "tst_settings_e2e.moc"
