// Signing in as a new user does: no stored session, the connect button, the privacy agreement,
// the sign-in window on the backend's page, the two-factor code, and then the connection; and,
// on the next start, the sign-in window closed instead: the banner, the password page with
// "remember me", and the two-factor code again.
#include "tests/e2e/privatenetwork.h"
#include "tests/e2e/walk.h"

#include <QJsonObject>
#include <QTest>

using e2e::contents;
using e2e::inOrder;
using e2e::isDark;
using e2e::isDimmed;
using e2e::isPale;
using e2e::isPrimaryBlue;
using e2e::isWhite;
using e2e::transcriptEvents;

namespace {

const QString signInWindowTitle = QStringLiteral("Sign in - Plimo X");

// Points of the main window, from the page layouts (window coordinates): the connect button's
// centre, and a point of the window's top corner, under every dialog's dimming.
constexpr QPoint buttonCentre = e2e::connectButtonCentre;
constexpr QPoint cornerPoint(10, 10);
// The /signIn page (30 from the sides): the title bar's back arrow, the e-mail and password
// fields, the remember switch at the right, the agreement's check circle at the left and the
// sign-in button.
constexpr QPoint backArrowPoint(20, 28);
constexpr QPoint emailFieldPoint(187, 117);
constexpr QPoint passwordFieldPoint(160, 192);
constexpr QPoint rememberSwitchPoint(320, 258);
constexpr QPoint agreementCheckPoint(41, 296);
constexpr QPoint signInButtonPoint(60, 391);
// The home page's mode card; on the connect-mode page the smart row's outline at its left edge,
// the first location card below it and the confirm button beside its caption
// (LocationTabView.qml).
constexpr QPoint modeCardPoint(187, 592);
constexpr QPoint smartRowOutlinePoint(16, 132);
constexpr QPoint firstCardPoint(300, 238);
constexpr QPoint confirmPoint(40, 665);
// The band under the connect button where the blocked-sign-in banner's one line of text shows.
constexpr int bannerTop = 396;
constexpr int bannerBottom = 430;

} // namespace

class TestSignInEndToEnd : public QObject {
    Q_OBJECT

public:
    // Before the application starts its threads: the walk gets a network of its own.
    static void initMain() { e2e::enterPrivateNetwork(); }

private Q_SLOTS:
    void initTestCase() {
        E2E_SET_UP_WALK(m_walk, {.storedSession = false, .geoIpDatabase = false});
        // The signed-out start keeps the free lines, which are none here: the location tab opened
        // right after the sign-in finds that empty list until the signed-in list comes.
        vendorsim::Fault noFreeLines =
            vendorsim::Fault::successEnvelope(nlohmann::ordered_json::array());
        noFreeLines.times = 1;
        m_standIns.backend().setFault(apiPath("/c-end/store/free-lines"), noFreeLines);
    }

    void cleanupTestCase() { m_walk.tearDown(); }

    void connectButtonShowsTheWelcomeAgreement() {
        startProgram();
        QVERIFY(log().contains(" INFO signStateChanged, state:signOut"));
        QVERIFY(!QFile::exists(userInfoPath()));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);

        QVERIFY(m_window.click(buttonCentre));
        QTRY_VERIFY2_WITH_TIMEOUT(isPrimaryBlue(m_window.pixel(e2e::welcomeAgreePoint)),
                                  "the welcome agreement did not show", 10000);
        QVERIFY(log().contains(" INFO isSignOut"));
        QVERIFY(!m_display.mappedWindowTitled(signInWindowTitle));
        screenshot(QStringLiteral("e2e-signin-agreement.png"));
    }

    void agreeOpensTheSignInWindowOnTheBackendsPage() {
        QVERIFY(m_window.click(e2e::welcomeAgreePoint));
        awaitSignInPage();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(m_standIns.backend().requestsTo(QStringLiteral("/auth/sign-in")) >= 1);
        QVERIFY(signInPicture().save(QStringLiteral(SCREENSHOT_DIR "/e2e-signin-window.png")));
    }

    void theDemoAccountSignsInWithItsTwoFactorCode() {
        // The page puts the focus in the e-mail field when it loads.
        QVERIFY(m_window.type(m_signInWindow.id,
                              QString::fromLatin1(vendorsim::BackendServer::demoEmail)));
        QVERIFY(m_window.key(m_signInWindow.id, {"Tab"}));
        QVERIFY(m_window.type(m_signInWindow.id,
                              QString::fromLatin1(vendorsim::BackendServer::demoPassword)));
        QVERIFY(m_window.key(m_signInWindow.id, {"Return"}));
        QTRY_VERIFY2_WITH_TIMEOUT(!m_display.mappedWindowTitled(signInWindowTitle),
                                  "the sign-in window stayed open", 20000);

        QTRY_VERIFY2_WITH_TIMEOUT(isTwoFactorDialog(), "the two-factor dialog did not show", 20000);
        screenshot(QStringLiteral("e2e-signin-mfa.png"));
        QCOMPARE(requestsTo("/c-end/store/free-lines"), 1);
        // The signed-in services fetch the list only once the init data has come.
        vendorsim::Fault slowInitData;
        slowInitData.delay = std::chrono::milliseconds(6000);
        slowInitData.times = 1;
        m_standIns.backend().setFault(apiPath("/clientUser/initDataV2"), slowInitData);
        enterTwoFactorCode();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO signStateChanged, state:signIn"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!isDimmed(m_window.pixel(cornerPoint)) && isIdleFace(), 10000);
        QVERIFY(QFile::exists(userInfoPath()));
        screenshot(QStringLiteral("e2e-signin-home.png"));
    }

    // The tab opens before the signed-in services' forced refresh and shows the empty list kept
    // before the sign-in; the refresh's answer then shows without a tap on the refresh icon.
    void theLocationTabShowsTheSignedInListWithoutARefresh() {
        QVERIFY(m_window.click(modeCardPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO open off point list"), 10000);
        QVERIFY2(requestsTo("/c-end/drop-off-points/get") == 0,
                 "the forced refresh came before the tab opened");
        QTRY_VERIFY_WITH_TIMEOUT(requestsTo("/c-end/drop-off-points/get") == 1, 20000);
        QTRY_VERIFY2_WITH_TIMEOUT(isPrimaryBlue(m_window.pixel(confirmPoint)),
                                  "the tab did not show the signed-in list", 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isStill(), 5000);
        QVERIFY(isPrimaryBlue(m_window.pixel(smartRowOutlinePoint)));
        QVERIFY(isWhite(m_window.pixel(firstCardPoint)));
        QCOMPARE(requestsTo("/c-end/drop-off-points/get"), 1);
        screenshot(QStringLiteral("e2e-signin-locations.png"));

        QVERIFY(m_window.click(backArrowPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO back to home view"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace() && isStill(), 10000);
    }

    void theNextClickConnectsThroughTheService() {
        qsizetype before = transcriptEvents(transcriptPath()).size();
        QVERIFY(m_window.click(buttonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcriptEvents(transcriptPath()),
                    {QStringLiteral("sent 128_config|success"), QStringLiteral("control 128"),
                     QStringLiteral("sent 128|success"), QStringLiteral("control 136")},
                    before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(isConnectedFace(), 10000);

        // Stopped again, so that the next start finds the service idle.
        before = transcriptEvents(transcriptPath()).size();
        QVERIFY(m_window.click(buttonCentre));
        QTRY_VERIFY_WITH_TIMEOUT(
            inOrder(transcriptEvents(transcriptPath()), {QStringLiteral("control 129")}, before),
            20000);
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
    }

    void closingTheWindowOffersTheBannerAndThePasswordPage() {
        // The next start without the session (the agreement stays accepted).
        m_window.process().kill();
        QVERIFY(m_window.process().waitForFinished(10000));
        QVERIFY(QFile::remove(userInfoPath()));
        QVERIFY(QFile::remove(logPath()));
        startProgram();
        QVERIFY(log().contains(" INFO signStateChanged, state:signOut"));
        QTRY_VERIFY_WITH_TIMEOUT(isIdleFace(), 10000);
        QVERIFY(!bannerBox());

        QVERIFY(m_window.click(buttonCentre));
        // Closed as a person closes it, once it shows the page.
        awaitSignInPage();
        if (QTest::currentTestFailed())
            return;
        m_display.sendDeleteWindow(m_signInWindow.id);
        QTRY_VERIFY2_WITH_TIMEOUT(!m_display.mappedWindowTitled(signInWindowTitle),
                                  "the sign-in window stayed open", 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(bannerBox(), "no blocked-sign-in banner", 10000);
        screenshot(QStringLiteral("e2e-signin-banner.png"));
        QVERIFY(!log().contains(" INFO signStateChanged, state:signIn"));

        QVERIFY(m_window.click(bannerBox()->center()));
        QTRY_VERIFY2_WITH_TIMEOUT(isDark(m_window.pixel(backArrowPoint)), "no /signIn page", 10000);
        // The page slides in: a click before it settles lands on the page it covers.
        QTest::qWait(800);
        QVERIFY(m_window.click(emailFieldPoint));
        QVERIFY(m_window.typeIntoFocus(QString::fromLatin1(vendorsim::BackendServer::demoEmail)));
        QVERIFY(m_window.click(passwordFieldPoint));
        QVERIFY(
            m_window.typeIntoFocus(QString::fromLatin1(vendorsim::BackendServer::demoPassword)));
        QVERIFY(m_window.click(rememberSwitchPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO remember account check"), 5000);
        QVERIFY(m_window.click(agreementCheckPoint));
        QTest::qWait(500);
        screenshot(QStringLiteral("e2e-signin-password-page.png"));
        QTRY_VERIFY2_WITH_TIMEOUT(isPrimaryBlue(m_window.pixel(signInButtonPoint)),
                                  "the sign-in button stayed disabled", 5000);

        QVERIFY(m_window.click(signInButtonPoint));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO click sign in"), 5000);
        QTRY_VERIFY2_WITH_TIMEOUT(isTwoFactorDialog(), "the two-factor dialog did not show", 20000);
        enterTwoFactorCode();
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO signStateChanged, state:signIn"), 10000);
        // Back on the home page, signed in, without the banner.
        QTRY_VERIFY_WITH_TIMEOUT(!isDimmed(m_window.pixel(cornerPoint)) && isIdleFace(), 10000);
        QTRY_VERIFY2_WITH_TIMEOUT(!bannerBox(), "the banner stayed after the sign-in", 5000);
        QVERIFY(QFile::exists(userInfoPath()));

        // "Remember me" kept the e-mail and the password, the password not in the clear.
        QJsonObject preferences;
        QTRY_VERIFY_WITH_TIMEOUT(
            (preferences = storedPreferences()).value(QStringLiteral("account_key")) ==
                QLatin1String(vendorsim::BackendServer::demoEmail),
            10000);
        QCOMPARE(preferences.value(QStringLiteral("remember_key")), QJsonValue(true));
        const QString password = preferences.value(QStringLiteral("password_key")).toString();
        QVERIFY(!password.isEmpty());
        QVERIFY(!password.contains(QLatin1String(vendorsim::BackendServer::demoPassword)));
    }

private:
    void startProgram() { E2E_START_TO_HOME(m_walk); }

    // The sign-in window shows, and its page has drawn its form (a blank page is one colour).
    void awaitSignInPage() {
        // The browser's first start takes long on a busy machine.
        QTRY_VERIFY2_WITH_TIMEOUT(m_display.mappedWindowTitled(signInWindowTitle),
                                  "no sign-in window", 60000);
        m_signInWindow = *m_display.mappedWindowTitled(signInWindowTitle);
        QTRY_VERIFY2_WITH_TIMEOUT(e2e::colourCount(signInPicture()) > 4,
                                  "the sign-in page did not draw", 30000);
    }

    // The code of this moment, typed into the dialog's cells, which have the focus on open; the
    // sixth digit submits it. A code typed at the turn of a step still counts (the step before
    // is accepted).
    void enterTwoFactorCode() {
        QVERIFY(m_window.typeIntoFocus(e2e::demoTwoFactorCode()));
        QTRY_VERIFY_WITH_TIMEOUT(log().contains(" INFO MFA auth success"), 10000);
    }

    bool isTwoFactorDialog() { return e2e::showsTwoFactorDialog(m_window); }

    bool isIdleFace() { return e2e::connectFace(m_window) == e2e::ConnectFace::idle; }
    bool isConnectedFace() { return e2e::connectFace(m_window) == e2e::ConnectFace::connected; }

    // Where the banner's text in the primary colour shows under the connect button, if it does.
    std::optional<QRect> bannerBox() {
        const QImage picture = m_window.grab();
        QRect box;
        for (int y = bannerTop; y < bannerBottom; ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (isPrimaryBlue(picture.pixel(x, y) & 0xffffff))
                    box |= QRect(x, y, 1, 1);
            }
        }
        if (box.width() < 40)
            return std::nullopt;
        return box;
    }

    [[nodiscard]] QJsonObject storedPreferences() const { return m_walk.storedPreferences(); }

    // The sign-in window's picture at its size of now (it may still be taking its size when it
    // maps), or nothing when it is not shown.
    QImage signInPicture() {
        const auto window = m_display.mappedWindowTitled(signInWindowTitle);
        return window ? m_display.grab(window->id, window->geometry.size()) : QImage();
    }

    void screenshot(const QString &name) { QVERIFY(m_walk.screenshot(name)); }
    static QString apiPath(const char *path) {
        return QLatin1String(vendorsim::BackendServer::apiPrefix) + QLatin1String(path);
    }
    [[nodiscard]] int requestsTo(const char *path) const {
        return m_standIns.backend().requestsTo(apiPath(path));
    }
    // The window shows the same picture twice in a row: no slide or fade is under way.
    bool isStill() {
        const QImage before = m_window.grab();
        QTest::qWait(150);
        return !before.isNull() && m_window.grab() == before;
    }

    [[nodiscard]] QString transcriptPath() const { return m_window.transcriptPath(); }
    [[nodiscard]] QByteArray log() const { return m_window.log(); }
    [[nodiscard]] QString logPath() const {
        return m_walk.homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/operation.log"));
    }
    [[nodiscard]] QString userInfoPath() const {
        return m_walk.homePath(QStringLiteral("XDG_DATA_HOME/PlimoX/Core/userInfo.json"));
    }

    e2e::Walk m_walk;
    e2e::StandIns &m_standIns = m_walk.standIns();
    e2e::XDisplay &m_display = m_walk.display();
    e2e::ProgramWindow &m_window = m_walk.window();
    e2e::XDisplay::Window m_signInWindow;
};

QTEST_GUILESS_MAIN(TestSignInEndToEnd)
#include "tst_signin_e2e.moc"
