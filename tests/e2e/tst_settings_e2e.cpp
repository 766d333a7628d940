// The settings as a user walks them in the real program: from the settings tab's mine page to the
// settings page, the kill switch turned on there and carried by the next connect, the about page
// with the program's version, the dark look, and German chosen on the language page.
//
// Which words a line of the window shows is read from its width: the test sets the line in the
// program's font and compares the widths of the ink, so that "version: 2.6.0" is told from an
// empty version and "Einstellungen" from "Settings".
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QFont>
#include <QFontMetrics>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using e2e::connectButtonCentre;
using e2e::contents;
using e2e::homeTabPoint;
using e2e::inOrder;
using e2e::settingsTabPoint;

namespace {

// Points in window coordinates, from the pages' layouts, checked against their pictures. Every
// pushed page has the 56-pixel title bar with its back arrow at the left end and its title in
// the middle.
constexpr QPoint backArrowPoint(24, 28);
constexpr QRect titleLine(56, 12, 263, 32);
// The mine page: the user card (72 high) under the title bar, then the menu card of 56-pixel rows:
// internet test, application optimisation, feedback, settings, about.
constexpr QPoint mineSettingsRowPoint(187, 344);
constexpr QPoint mineAboutRowPoint(187, 400);
// The settings page: "General" (languages, dark mode), then "VPN connection" with the kill switch
// second.
constexpr QPoint languagesRowPoint(187, 122);
constexpr QPoint darkModeRowPoint(187, 172);
constexpr QPoint killSwitchRowPoint(187, 313);
// A point of the page's background, left of the cards.
constexpr QPoint pageBackgroundPoint(6, 400);
// The feature page's button at the bottom ("Enable" while off).
constexpr QPoint enableButtonPoint(187, 660);
// The home page's mode card above the bottom bar.
constexpr QPoint modeCardPoint(187, 592);
// The connect-mode page's location tab: Tokyo (Asia) first, then Frankfurt (Europe); the confirm
// button at the bottom.
constexpr QPoint frankfurtCardPoint(187, 342);
constexpr QPoint confirmSelectionPoint(187, 665);
// The kill-switch dialogs stand at the bottom of the window, 50 above its edge, with confirm
// above cancel at the right. The mode dialog's cancel:
constexpr QPoint dialogCancelPoint(264, 592);
// Between the two buttons: the dialog's own white once it has appeared.
constexpr QPoint dialogButtonsGapPoint(264, 573);
// The disconnect warning is shorter, so its confirm stands lower.
constexpr QPoint warningConfirmPoint(264, 569);
// The about page: the version line under the logo and the name.
constexpr QRect aboutVersionLine(16, 205, 343, 22);
// The dark-mode page: the automatic switch at the right of its row; once off, the manual rows
// "Light mode" and "Dark mode" below it.
constexpr QPoint automaticSwitchPoint(310, 111);
constexpr QPoint lightModeRowPoint(187, 217);
constexpr QPoint darkModeManualRowPoint(187, 270);
// The language page: the system row, then the 15 languages of 50 pixels each; Deutsch is the
// eighth language.
constexpr QPoint deutschRowPoint(187, 497);
// The bottom bar's settings tab: its icon, primary blue while selected, and its label.
constexpr QPoint settingsTabIconPoint(278, 666);
constexpr QRect settingsTabLabel(188, 676, 187, 20);

// The version the bundle's program is built with ("2.6.0").
const QString bundleVersion = QStringLiteral(PLIMOX_BUNDLE_VERSION);

// The width of the ink `text` leaves in the program's font at `pixelSize` and `weight`.
int inkWidthOf(const QString &text, int pixelSize, int weight) {
    QFont font;
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return QFontMetrics(font).boundingRect(text).width();
}

// The width of the ink in `line` of `picture`: the columns with a pixel that is not the colour of
// the line's first pixel (its background).
int inkWidthIn(const QImage &picture, const QRect &line) {
    const QRgb background = picture.pixel(line.topLeft());
    int first = -1;
    int last = -1;
    for (int x = line.left(); x <= line.right(); ++x) {
        for (int y = line.top(); y <= line.bottom(); ++y) {
            if (picture.pixel(x, y) != background) {
                if (first < 0)
                    first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// Whether the line shows `text` rather than any of `others`: its ink is as wide as the text's,
// and nearer to it than to any other's.
bool showsText(const QImage &picture, const QRect &line, const QString &text, int pixelSize,
               int weight, const QStringList &others = {}) {
    const int shown = inkWidthIn(picture, line);
    const int distance = qAbs(shown - inkWidthOf(text, pixelSize, weight));
    return distance <= 4 && std::none_of(others.cbegin(), others.cend(), [&](const QString &other) {
               return qAbs(shown - inkWidthOf(other, pixelSize, weight)) <= distance;
           });
}

// For a failure: how wide the line is and how wide the text would be.
QByteArray widths(const QImage &picture, const QRect &line, const QString &text, int pixelSize,
                  int weight) {
    return QStringLiteral("the line is %1 wide, \"%2\" would be %3")
        .arg(inkWidthIn(picture, line))
        .arg(text)
        .arg(inkWidthOf(text, pixelSize, weight))
        .toUtf8();
}

} // namespace

class TestSettingsEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk);
        // The company's settings let this user have the kill switch.
        m_walk.standIns().backend().setKillSwitchAllowed(true);
        m_walk.environment().insert(QStringLiteral("PLIMOX_QUENDRAL_CONFIG_COPY"),
                                    configCopyPath());
        E2E_START_TO_HOME(m_walk);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    // Each step starts where the one before it left the program.
    void init() {
        if (m_stepFailed)
            QSKIP("an earlier step failed");
    }
    void cleanup() { m_stepFailed = m_stepFailed || QTest::currentTestFailed(); }

    void settingsPageFromTheMinePageOffersTheKillSwitch() {
        openMinePage();
        expectText(titleLine, QStringLiteral("Settings"), 17, 600);
        m_englishMinePage = m_walk.window().grab();
        openSettingsPage();
        expectText(titleLine, QStringLiteral("Settings"), 17, 600);
        screenshot(QStringLiteral("e2e-settings.png"));
    }

    void killSwitchPageTurnsItOn() {
        QVERIFY(m_walk.window().click(killSwitchRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open kill switch"), 10000);
        settle();
        expectText(titleLine, QStringLiteral("Kill Switch"), 17, 600);
        QVERIFY(e2e::isPrimaryBlue(m_walk.window().pixel(enableButtonPoint + QPoint(-120, 0))));
        QVERIFY(m_walk.window().click(enableButtonPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO kill switch turn on"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(killSwitchStored(), 10000);
        // The button gives way to the green confirmation line.
        QTRY_VERIFY_WITH_TIMEOUT(
            !e2e::isPrimaryBlue(m_walk.window().pixel(enableButtonPoint + QPoint(-120, 0))), 5000);
        screenshot(QStringLiteral("e2e-kill-switch.png"));
    }

    // The default connect mode is smart: with the kill switch on, the connect is refused before
    // the core starts, and the dialog says why.
    void nextConnectInSmartModeIsRefused() {
        goBack(" INFO close kill switch");
        goBack(" INFO close setting page");
        QVERIFY(m_walk.window().click(homeTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        const qsizetype before = transcript().size();
        QVERIFY(m_walk.window().click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains("不满足kill switch条件"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isDimmed(m_walk.window().pixel(pageBackgroundPoint)), 5000);
        // The failure's toast shows above the dialog for a while; the picture is of the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isWhite(m_walk.window().pixel(dialogButtonsGapPoint)), 10000);
        screenshot(QStringLiteral("e2e-kill-switch-smart-refused.png"));
        QVERIFY(!transcript().mid(before).contains(QStringLiteral("control 128")));
        QVERIFY(m_walk.window().click(dialogCancelPoint));
        QTRY_VERIFY_WITH_TIMEOUT(!e2e::isDimmed(m_walk.window().pixel(pageBackgroundPoint)), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        QVERIFY(killSwitchStored());
    }

    // An exit location may connect with the kill switch on: the location's configuration reaches
    // the service, and the stop asks first and turns the kill switch off.
    void locationConnectCarriesItAndTheStopTurnsItOff() {
        QVERIFY(m_walk.window().click(modeCardPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open off point list"), 10000);
        // The list loads before its cards take taps.
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isWhite(m_walk.window().pixel(frankfurtCardPoint)), 15000);
        settle();
        QVERIFY(m_walk.window().click(frankfurtCardPoint));
        settle();
        const qsizetype before = transcript().size();
        QVERIFY(m_walk.window().click(confirmSelectionPoint));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("sent 128_config|success"), QStringLiteral("control 128"),
                     QStringLiteral("sent 128|success")},
                    before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO vpn已加速"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);
        // The connect-mode page slides away while the connection comes up.
        settle();
        const QJsonObject config = QJsonDocument::fromJson(contents(configCopyPath())).object();
        const QJsonObject proxy =
            config.value(QStringLiteral("proxies")).toArray().first().toObject();
        QCOMPARE(proxy.value(QStringLiteral("source_name")).toString(), QStringLiteral("de-fra-1"));
        QVERIFY(killSwitchStored());
        screenshot(QStringLiteral("e2e-kill-switch-connected.png"));

        const qsizetype clicks = log().count(" INFO isConnected");
        QVERIFY(m_walk.window().click(connectButtonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(log().count(" INFO isConnected") > clicks, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isDimmed(m_walk.window().pixel(pageBackgroundPoint)), 5000);
        settle();
        screenshot(QStringLiteral("e2e-kill-switch-disconnect-warning.png"));
        // The warning alone: the connection stays until the user confirms.
        QVERIFY(!transcript().mid(before).contains(QStringLiteral("control 129")));
        const qsizetype beforeStop = transcript().size();
        QVERIFY(m_walk.window().click(warningConfirmPoint));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcript(),
                    {QStringLiteral("control 129"), QStringLiteral("sent 129|success")},
                    beforeStop),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!killSwitchStored(), 10000);
    }

    void aboutShowsTheVersion() {
        openMinePage();
        QVERIFY(m_walk.window().click(mineAboutRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open about page"), 10000);
        settle();
        expectText(titleLine, QStringLiteral("About"), 17, 600);
        expectText(aboutVersionLine, QStringLiteral("version: ") + bundleVersion, 14, 400,
                   {QStringLiteral("version: "), QStringLiteral("version: null")});
        screenshot(QStringLiteral("e2e-about.png"));
        goBack(" INFO close about page");
    }

    void settingsInTheDarkLook() {
        openSettingsPage();
        QVERIFY(m_walk.window().click(darkModeRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open Dark Mode"), 10000);
        settle();
        // Without a desktop look the automatic choice reads light; turned off, it offers the two
        // manual rows.
        QVERIFY(m_walk.window().click(automaticSwitchPoint));
        QTRY_COMPARE_WITH_TIMEOUT(preference(QStringLiteral("theme")), QStringLiteral("light"),
                                  10000);
        settle();
        QVERIFY(m_walk.window().click(darkModeManualRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isDark(m_walk.window().pixel(pageBackgroundPoint)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(preference(QStringLiteral("theme")), QStringLiteral("dark"),
                                  10000);
        screenshot(QStringLiteral("e2e-dark-mode.png"));
        goBack(" INFO close Dark Mode");
        QVERIFY(e2e::isDark(m_walk.window().pixel(pageBackgroundPoint)));
        screenshot(QStringLiteral("e2e-settings-dark.png"));

        // Back to the light look for the pictures that follow.
        QVERIFY(m_walk.window().click(darkModeRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().count(" INFO open Dark Mode") == 2, 10000);
        settle();
        QVERIFY(m_walk.window().click(lightModeRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isPale(m_walk.window().pixel(pageBackgroundPoint)), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(preference(QStringLiteral("theme")), QStringLiteral("light"),
                                  10000);
        goBack(" INFO close Dark Mode");
    }

    void germanFromTheLanguagePage() {
        QVERIFY(m_walk.window().click(languagesRowPoint));
        expectText(titleLine, QStringLiteral("Languages"), 17, 600);
        settle();
        screenshot(QStringLiteral("e2e-languages.png"));
        QVERIFY(m_walk.window().click(deutschRowPoint));
        QTRY_COMPARE_WITH_TIMEOUT(preference(QStringLiteral("language")), QStringLiteral("de_DE"),
                                  10000);
        // The page's own title follows at once.
        expectText(titleLine, QStringLiteral("Sprachen"), 17, 600, {QStringLiteral("Languages")});
        settle();
        screenshot(QStringLiteral("e2e-languages-german.png"));

        goBack();
        expectText(titleLine, QStringLiteral("Einstellungen"), 17, 600,
                   {QStringLiteral("Settings")});
        goBack(" INFO close setting page");
        expectText(titleLine, QStringLiteral("Einstellungen"), 17, 600,
                   {QStringLiteral("Settings")});
        expectText(settingsTabLabel, QStringLiteral("Einstellungen"), 14, 500,
                   {QStringLiteral("Settings")});
        QVERIFY(m_walk.window().grab() != m_englishMinePage);
        screenshot(QStringLiteral("e2e-mine-german.png"));

        QVERIFY(m_walk.window().click(homeTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        settle();
        expectText(settingsTabLabel.translated(-187, 0), QStringLiteral("Start"), 14, 500,
                   {QStringLiteral("Home")});
        screenshot(QStringLiteral("e2e-home-german.png"));
    }

private:
    [[nodiscard]] QString configCopyPath() const {
        return m_walk.homePath(QStringLiteral("accepted-core-config.json"));
    }
    [[nodiscard]] QStringList transcript() const { return m_walk.transcript(); }
    [[nodiscard]] QByteArray log() const { return m_walk.log(); }
    [[nodiscard]] QString preference(const QString &key) const {
        return m_walk.storedPreferences().value(key).toString();
    }
    [[nodiscard]] bool killSwitchStored() const {
        return m_walk.storedPreferences().value(QStringLiteral("isKillSwitchChecked")).toBool();
    }
    bool isIdleFace() { return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::idle; }
    bool isConnectedFace() {
        return e2e::connectFace(m_walk.window()) == e2e::ConnectFace::connected;
    }
    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }
    // Waits until `line` of the window shows `text` in the program's font, not any of `others`.
    void expectText(const QRect &line, const QString &text, int pixelSize, int weight,
                    const QStringList &others = {}) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            showsText(m_walk.window().grab(), line, text, pixelSize, weight, others),
            widths(m_walk.window().grab(), line, text, pixelSize, weight).constData(), 5000);
    }
    // Pages slide in: taps land and pictures are taken once the slide is over.
    static void settle() { QTest::qWait(500); }

    void openMinePage() {
        QVERIFY(m_walk.window().click(settingsTabPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open mine page"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(e2e::isPrimaryBlue(m_walk.window().pixel(settingsTabIconPoint)),
                                 10000);
        settle();
    }

    void openSettingsPage() {
        const qsizetype opened = log().count(" INFO open setting page");
        QVERIFY(m_walk.window().click(mineSettingsRowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().count(" INFO open setting page") > opened, 10000);
        settle();
    }

    // The back arrow; `closed` is the log line of the page it closes, none for a page that
    // logs nothing.
    void goBack(const char *closed = nullptr) {
        const qsizetype before = closed ? log().count(closed) : 0;
        QVERIFY(m_walk.window().click(backArrowPoint));
        if (closed)
            QTRY_VERIFY_WITH_TIMEOUT(log().count(closed) > before, 10000);
        settle();
    }

    e2e::Walk m_walk;
    QImage m_englishMinePage;
    bool m_stepFailed = false;
};

QTEST_MAIN(TestSettingsEndToEnd)
#include "tst_settings_e2e.moc"
