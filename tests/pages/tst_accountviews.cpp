#include "tests/api/backendfixture.h"

#include "app/account/accounthooks.h"
#include "app/account/install.h"
#include "app/account/mfacheck.h"
#include "app/account/websignin.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/pages/account/accountviews.h"
#include "app/pages/account/install.h"
#include "app/pages/account/mfacodedialog.h"
#include "app/pages/account/qrcodeitem.h"
#include "app/pages/account/signincontroller.h"
#include "tests/fakes/channelcall.h"
#include "tests/pages/pagestestenv.h"
#include "tests/pages/totpcodes.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickItem>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// In a static build nothing else refers to the QML plugins, so without these imports the linker
// can drop them and their QML modules would not load.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)

namespace {

// The bind dialog draws this URI and the scan is compared with it character by character, so the
// %20 escapes must stay as they are. Its secret is also given to that dialog as plain text.
const QString otpauth = QStringLiteral(
    "otpauth://totp/Plimo%20X:demo@plimox.test?secret=PLIMOXDEMOSECRETKEY2345ABCDEFGHI"
    "&issuer=Plimo%20X");

// Carries the code out of the coroutine below to the test that compares it. The static lives as
// long as the process and is overwritten by each refusal.
QString &lastRefusedCode() {
    static QString code;
    return code;
}

// The code is taken by value so that it lives in the coroutine's own frame. The returned text is
// the message the bind test then expects in the status line.
QCoro::Task<std::optional<QString>> refuseEveryCode(QString code) {
    lastRefusedCode() = code;
    co_return QStringLiteral("Authentication failed");
}

// Writes the answer when the dialog ends, so the pointer must stay valid until then.
QCoro::Task<> runVerifyDialog(std::optional<bool> *answer) {
    *answer = co_await app::account::showMfaVerifyDialog([](QString code) {
        // The lambda captures nothing and passes on the task it gets without being a coroutine
        // itself, so no closure has to outlive the check.
        return app::account::verifyTotpCode(
            std::move(code), QString::fromLatin1(vendorsim::BackendServer::demoTotpSecret));
    });
}

// Takes its own copy of the config, which the caller may drop or reuse while the dialog is open.
QCoro::Task<> runDialog(app::account::MfaCodeDialogConfig config, std::optional<bool> *answer) {
    *answer = co_await app::accountpages::showMfaCodeDialog(std::move(config));
}

QCoro::Task<> runAgreement(std::optional<bool> *answer) {
    *answer = co_await app::account::WebSignInService::instance().ensurePrivacyAgreement();
}

// The count rises as soon as the hook is called, since a QCoro task runs up to its first
// suspension without being awaited.
QCoro::Task<> countStop(int *stops) {
    ++*stops;
    co_return;
}

} // namespace

class TestAccountViews : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;

    // Gives null while the item does not exist, so the tests poll it with QTRY_VERIFY before they
    // use the result.
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    QImage grab(const QString &name) { return m_window.grab(name); }
    void clickAt(QQuickItem *item) { m_window.clickAt(item); }
    // QTest types into widgets only; a window gets its keys one by one.
    void typeText(const QString &text) {
        // toLatin1 gives 0 for a character outside Latin-1, so the text must stay within that set.
        for (const QChar c : text)
            QTest::keyClick(m_window.view.get(), c.toLatin1());
    }
    int dialogCount() const { return app::DialogService::instance().dialogCount(); }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // waitFor spins an event loop until the load is done, so the preferences are there before
        // the installs and the root view.
        QCoro::waitFor(app::loadPreferenceStore());
        app::account::install();
        app::accountpages::install();
        // An empty string means the window opened; otherwise the text becomes the failure message.
        // A failure in initTestCase keeps the tests from running at all.
        const QString error = m_window.openRootView();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    // Qt Test calls this after every test, failed ones included, and after each row of a
    // data-driven one.
    void cleanup() { pagestest::RootViewWindow::backToMainPage(); }

    void theWelcomeAgreementFillsTheWindowAndOnlyItsButtonsEndIt() {
        QVERIFY(QCoro::waitFor(app::removeStoredKey(QStringLiteral("agreed_privacy_policy"))));
        std::optional<bool> answer;
        // The agreement starts here and moves on while the QTRY macros below process events. The
        // task is kept in a variable until the test ends.
        QCoro::Task<> running = runAgreement(&answer);
        QTRY_VERIFY(find("welcomeAgreement"));
        QQuickItem *view = find("welcomeAgreement");
        QCOMPARE(view->width(), 375.0);
        QCOMPARE(view->height(), 700.0);
        // Opacity multiplies down the item tree, so the view is fully shown when its own value and
        // its parent's are both 1. Waiting for that keeps a half-faded view out of the screenshot.
        QTRY_COMPARE(view->opacity() * view->parentItem()->opacity(), 1.0);
        // The rich texts are laid out: a title line and several paragraphs.
        QVERIFY(find("welcomeTitle")->height() >= 24);
        QVERIFY(find("welcomeContent")->height() > 200);
        grab(QStringLiteral("welcome_agreement"));

        // Neither Escape nor a click near the left edge may end the agreement: the dialog must
        // still be counted and the answer still be empty.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, QPoint(5, 300));
        QCOMPARE(dialogCount(), 1);
        QVERIFY(!answer);

        clickAt(find("welcomeAgreeButton"));
        // An empty optional is unequal to both true and false, so this waits for a real answer.
        QTRY_COMPARE(answer, std::optional<bool>(true));
        QCOMPARE(dialogCount(), 0);
        QVERIFY(app::readBoolPreference(QStringLiteral("agreed_privacy_policy")));
    }

    void theWelcomeAgreementsCloseIconDeclines() {
        // The test before ends with this flag stored as true, so it has to be removed again before
        // the agreement is asked for.
        QVERIFY(QCoro::waitFor(app::removeStoredKey(QStringLiteral("agreed_privacy_policy"))));
        std::optional<bool> answer;
        QCoro::Task<> running = runAgreement(&answer);
        QTRY_VERIFY(find("welcomeCloseIcon"));
        // The icon can be found as soon as it exists, which may be before the view has settled, so
        // the click waits a little.
        QTest::qWait(200);
        clickAt(find("welcomeCloseIcon"));
        QTRY_COMPARE(answer, std::optional<bool>(false));
        QCOMPARE(dialogCount(), 0);
        QVERIFY(!app::readBoolPreference(QStringLiteral("agreed_privacy_policy")));
    }

    void theSignInPageTakesTheTypedForm() {
        app::Navigator::instance().open(QStringLiteral("/signIn"));
        QTRY_VERIFY(find("signInPage"));
        // Looked up after the page is showing. Reading the typed values back from the controller
        // proves that the fields pass them on, not merely that they display them.
        auto *controller =
            app::ControllerRegistry::instance().find<app::accountpages::SignInController>();
        QTest::qWait(400);
        QQuickItem *button = find("signInButton");
        QVERIFY(!button->isEnabled());
        // The title bar shows the page's whole title.
        QQuickItem *title = find("titleArea");
        QVERIFY(title->width() > 40);
        QCOMPARE(title->childItems().first()->property("text").toString(),
                 QStringLiteral("Sign in"));

        clickAt(find("signInEmailInput"));
        typeText(QStringLiteral("demo@plimox"));
        QCOMPARE(controller->email(), QStringLiteral("demo@plimox"));
        QTRY_COMPARE(find("signInError")->property("text").toString(),
                     QStringLiteral("Email is invalid"));
        grab(QStringLiteral("sign_in_page_invalid"));

        typeText(QStringLiteral(".test"));
        clickAt(find("signInPasswordInput"));
        typeText(QStringLiteral("demo-password-1"));
        QCOMPARE(controller->password(), QStringLiteral("demo-password-1"));
        QVERIFY(controller->formValid());
        // The button is enabled before the agreement box is clicked, so a valid form does not
        // depend on the agreement.
        QVERIFY(button->isEnabled());
        // Echo mode 2 is TextInput.Password, so the typed characters are masked.
        QCOMPARE(find("signInPasswordInput")->property("echoMode").toInt(), 2);
        clickAt(find("agreementCheckBox"));
        QVERIFY(controller->agreed());
        QQuickItem *remember = find("rememberSwitch");
        // Inside the page's margins, at the height of its row.
        QVERIFY(remember->width() > 40);
        // The switch's right edge must leave at least 29.5 of the 375 units of window width free.
        QVERIFY(remember->mapToScene(QPointF(remember->width(), 0)).x() <= 345.5);
        clickAt(remember);
        QVERIFY(controller->remember());
        grab(QStringLiteral("sign_in_page"));
    }

    // The verify function refuses every code, so this dialog can end here by cancelling but not by
    // success.
    void theBindDialogDrawsItsQrCodeAndTakesDigitsOnly() {
        app::account::MfaCodeDialogConfig config;
        config.title = QStringLiteral("Two-factor authentication");
        config.description = app::translateKey(QStringLiteral("mfaDialogBindDescription"));
        config.qrUrl = otpauth;
        config.secret = QStringLiteral("PLIMOXDEMOSECRETKEY2345ABCDEFGHI");
        config.prompt = app::translateKey(QStringLiteral("mfaDialogBindPrompt"));
        config.verify = refuseEveryCode;
        std::optional<bool> answer;
        QCoro::Task<> running = runDialog(config, &answer);
        QTRY_VERIFY(find("mfaCodeDialog"));
        QTest::qWait(300);
        const QImage image = grab(QStringLiteral("mfa_bind_dialog"));

        // The six cells stand inside the dialog.
        QQuickItem *card = find("mfaCodeDialog");
        QQuickItem *lastCell = find("mfaCodeCell5");
        // Maps the right edge of the last cell into the dialog's coordinates and asks for at least
        // 16 units up to the dialog's edge.
        QVERIFY(lastCell->mapToItem(card, QPointF(lastCell->width(), 0)).x() <= card->width() - 16);
        // The painted modules are the symbol's modules.
        auto *qr = qobject_cast<app::accountpages::QrCodeItem *>(find("mfaQrCode"));
        QVERIFY(qr);
        const app::accountpages::QrMatrix &matrix = qr->matrix();
        QVERIFY(!matrix.isEmpty());
        const QPointF origin = qr->mapToScene(QPointF(0, 0));
        // The symbol spans the whole width of the item, with no margin inside it. The same module
        // size is used for the rows.
        const double module = qr->width() / matrix.size;
        const double ratio = image.devicePixelRatio();
        for (int y = 0; y < matrix.size; ++y) {
            for (int x = 0; x < matrix.size; ++x) {
                // Samples the middle of each module, away from blurred edges, and converts from
                // scene units to image pixels. With an origin of 100, a module of 4 and a ratio of
                // 2, column 3 is read at (100 + 3.5 * 4) * 2 = 228.
                const QPoint centre(int((origin.x() + (x + 0.5) * module) * ratio),
                                    int((origin.y() + (y + 0.5) * module) * ratio));
                const bool dark = qGray(image.pixel(centre)) < 128;
                QVERIFY2(dark == matrix.isDark(x, y),
                         qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
            }
        }
        // A scanner reads the URI back.
        const QString zbarimg = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        // Where zbarimg is not installed this part is left out, and the module comparison above
        // stands alone.
        if (!zbarimg.isEmpty()) {
            const QRect area = QRectF(origin, QSizeF(qr->width(), qr->height())).toRect();
            const QString crop = viewtest::screenshotPath(QStringLiteral("mfa_qr_code"));
            image.copy(area.adjusted(-10, -10, 10, 10)).scaled(520, 520).save(crop);
            QProcess scan;
            // --raw prints the decoded text without the symbology prefix and -q drops the summary,
            // so the trimmed output can equal the URI.
            scan.start(zbarimg, {QStringLiteral("--raw"), QStringLiteral("-q"), crop});
            QVERIFY(scan.waitForFinished(10000));
            QCOMPARE(QString::fromUtf8(scan.readAllStandardOutput()).trimmed(), otpauth);
        }

        // Typed letters never reach the cells; the sixth digit checks the code.
        typeText(QStringLiteral("12a34b56"));
        QTRY_COMPARE(find("mfaStatusText")->property("text").toString(),
                     QStringLiteral("Authentication failed"));
        // Eight keys were pressed and six digits arrived, 12a34b56 becoming 123456. This reads
        // what the verify function received, not what the cells show.
        QCOMPARE(lastRefusedCode(), QStringLiteral("123456"));
        grab(QStringLiteral("mfa_bind_dialog_refused"));

        // Escape is the dialog's cancel.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_COMPARE(answer, std::optional<bool>(false));
        QCOMPARE(dialogCount(), 0);
        // The toast may not exist yet on the first polls, so the null check comes before its
        // message is read.
        QTRY_VERIFY(find("toast") && find("toast")->property("message").toString() ==
                                         QStringLiteral("Two-factor authentication cancelled"));
    }

    // The stand-in refuses a code: the cells are empty at once, so the next code is typed
    // without deleting the refused one first, and the stand-in takes it.
    void aRefusedCodeLeavesTheCellsEmptyForTheNext() {
        const QString secret = QString::fromLatin1(vendorsim::BackendServer::demoTotpSecret);
        // Set before the dialog opens, so that the first check already meets an account in bound
        // mode.
        BackendFixture::instance()
            .server()
            .accounts()
            .at(QString::fromLatin1(vendorsim::BackendServer::demoEmail))
            .mfaMode = vendorsim::MfaMode::bound;
        std::optional<bool> answer;
        QCoro::Task<> running = runVerifyDialog(&answer);
        QTRY_VERIFY(find("mfaCodeDialog"));
        QTest::qWait(300);

        typeText(pagestest::wrongCode(secret));
        // The status text hides while the stand-in checks the code.
        QTRY_VERIFY(find("mfaStatusText") && find("mfaStatusText")->property("text").toString() ==
                                                 QStringLiteral("Authentication failed"));
        // The input holds the text and the cells draw it, so both are checked: a cleared input
        // above stale digits would fail in the loop.
        QCOMPARE(find("mfaCodeInput")->property("text").toString(), QString());
        for (int cell = 0; cell < 6; ++cell) {
            const QByteArray name = "mfaCodeCell" + QByteArray::number(cell);
            QCOMPARE(find(name.constData())->childItems().first()->property("text").toString(),
                     QString());
        }
        grab(QStringLiteral("mfa_verify_dialog_refused"));

        // A TOTP code is valid for a short time step, so it is computed right before it is typed.
        typeText(pagestest::codeNow(secret));
        QTRY_COMPARE(answer, std::optional<bool>(true));
        QCOMPARE(dialogCount(), 0);
    }

    // Each row runs the test once: false taps confirm after three digits, true taps it while a
    // full code is still being checked.
    void theKeysStayInTheCellsAfterConfirm_data() {
        QTest::addColumn<bool>("whileChecking");
        QTest::newRow("three digits") << false;
        QTest::newRow("a refused code") << true;
    }

    // One tap on confirm, everything else by keys: after a short code the hint shows and the
    // next digits land in the first empty cell; after a code refused while the tap took the keys
    // the next code is typed just as well.
    void theKeysStayInTheCellsAfterConfirm() {
        QFETCH(bool, whileChecking);
        const QString secret = QString::fromLatin1(vendorsim::BackendServer::demoTotpSecret);
        vendorsim::BackendServer &server = BackendFixture::instance().server();
        server.accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).mfaMode =
            vendorsim::MfaMode::bound;
        std::optional<bool> answer;
        QCoro::Task<> running = runVerifyDialog(&answer);
        QTRY_VERIFY(find("mfaCodeDialog"));
        QTest::qWait(300);
        QQuickItem *input = find("mfaCodeInput");
        // The status text hides while the stand-in checks a code.
        const auto statusText = [this] {
            QQuickItem *text = find("mfaStatusText");
            return text ? text->property("text").toString() : QString();
        };
        const QString refused = pagestest::wrongCode(secret);

        if (!whileChecking) {
            // Were the refused code 482913, 482 is typed before the tap, then 9 makes 4829, and 13
            // completes the six digits and starts the check.
            typeText(refused.left(3));
            clickAt(find("mfaConfirmButton"));
            QCOMPARE(statusText(), QStringLiteral("Enter your 6-digit security code"));
            typeText(refused.mid(3, 1));
            QCOMPARE(input->property("text").toString(), refused.left(4));
            QTest::qWait(500);
            grab(QStringLiteral("mfa_verify_dialog_after_short_confirm"));
            typeText(refused.mid(4));
        } else {
            // The stand-in holds its answer while the tap lands.
            vendorsim::Fault slow;
            // The delay has to outlast both the wait for the checking indicator and the tap. It is
            // set before typing because the sixth digit sends the request.
            slow.delay = std::chrono::milliseconds(1500);
            slow.times = 1;
            server.setFault(QStringLiteral("/vantoClient/api/base/v1/totp/valid"), slow);
            typeText(refused);
            QTRY_VERIFY(find("mfaVerifying")->isVisible());
            clickAt(find("mfaConfirmButton"));
        }
        // The longer timeout leaves ample room for the 1.5 seconds the second row adds.
        QTRY_COMPARE_WITH_TIMEOUT(statusText(), QStringLiteral("Authentication failed"), 10000);
        QCOMPARE(input->property("text").toString(), QString());

        const QString accepted = pagestest::codeNow(secret);
        // The code goes in as two digits and then four, because text and focus must be checked
        // before the sixth digit ends the dialog.
        typeText(accepted.left(2));
        QCOMPARE(input->property("text").toString(), accepted.left(2));
        QVERIFY(input->hasActiveFocus());
        typeText(accepted.mid(2));
        QTRY_COMPARE(answer, std::optional<bool>(true));
        QCOMPARE(dialogCount(), 0);
        // The server is shared by all the tests, so a fault must not stay behind for the next one.
        server.clearFaults();
    }

    void theUnavailableRegionDialogStaysUntilItsButtonEndsTheApp() {
        // Stands in for the host's window channel and records the method names called on it, so
        // the request to close the window can be checked.
        fakes::FakeHostChannel window(QStringLiteral("window_manager"));
        int stops = 0;
        // The hook refers to the local counter, so it has to be cleared before this test returns.
        app::frameHooks().stopCore = [&stops] { return countStop(&stops); };
        app::SessionState::instance().connectionState() = app::ConnectionState(2);
        app::accountpages::showUnavailableRegionDialog();
        QTRY_VERIFY(find("unavailableRegionDialog"));
        grab(QStringLiteral("unavailable_region_dialog"));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, QPoint(5, 5));
        QCOMPARE(dialogCount(), 1);
        clickAt(find("regionConfirmButton"));
        // Confirming must lead to exactly one call on the channel. The stop count is then compared
        // without waiting, so the core must have been stopped by the time destroy is seen.
        QTRY_COMPARE(window.methods(), QStringList{QStringLiteral("destroy")});
        QCOMPARE(stops, 1);
        app::SessionState::instance().connectionState() = app::ConnectionState(0);
        app::frameHooks().stopCore = {};
    }
};

// Written out instead of using QTEST_MAIN because the environment has to be prepared before
// QGuiApplication is constructed and reads it. The result of qExec becomes the exit code and is
// nonzero when a test fails.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    TestAccountViews test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accountviews.moc"
