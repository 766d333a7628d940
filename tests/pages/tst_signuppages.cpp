#include "tests/api/backendfixture.h"

#include "app/account/install.h"
#include "app/connection/connectiontimers.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/formvalidators.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/pages/account/forgotpasswordcontroller.h"
#include "app/pages/account/install.h"
#include "app/pages/account/signincontroller.h"
#include "app/pages/account/signupcontroller.h"
#include "tests/fakes/manualtimers.h"
#include "tests/frame/uitestenv.h"
#include "tests/pages/pagestestenv.h"

#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <vector>

// Each macro references a statically linked QML plugin; without the reference the linker may drop
// it and the module's import would fail when the view loads.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)

using app::accountpages::ForgotPasswordController;
using app::accountpages::SignUpController;
using vendorsim::BackendServer;
using namespace std::chrono_literals;

namespace {

// The paths below are built from this one, so it has to stay first: constants in a single source
// file are initialized from top to bottom.
const QString api = QStringLiteral("/vantoClient/api");
const QString registerPath = api + QStringLiteral("/base/register/check");
const QString signUpCodePath = api + QStringLiteral("/base/register/email/sendCode");
const QString resetCodePath = api + QStringLiteral("/base/clientUser/forgetPwd/send");
const QString resetPath = api + QStringLiteral("/base/clientUser/forgetPwd/check");
const QString demoEmail = QString::fromLatin1(BackendServer::demoEmail);
// Satisfies the password rule tested below: 11 characters with letters, digits and "-" as the
// symbol.
const QString goodPassword = QStringLiteral("new-Pass-42");

BackendServer &server() {
    return BackendFixture::instance().server();
}

} // namespace

// Qt Test runs the private slots as tests, with init() and cleanup() around every test and every
// data row. A slot ending in _data only supplies rows for its namesake.
class TestSignUpPages : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;
    // Not owned: initTestCase() hands the object to the connection code's timer source, so it must
    // not be deleted here.
    fakes::ManualTimers *m_timers = nullptr;
    // Filled by the recorder set up in initTestCase(). Several tests compare the whole list, so
    // one toast too many fails them as well as a missing one.
    QStringList m_toasts;

    // Yields null when nothing matches, which cleanup() uses to see that a page is gone. Callers
    // wait for the page before they dereference the result.
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    static QString currentRoute() { return app::Navigator::instance().currentRouteName(); }
    static SignUpController *signUpPage() {
        return app::ControllerRegistry::instance().find<SignUpController>();
    }
    static ForgotPasswordController *resetPage() {
        return app::ControllerRegistry::instance().find<ForgotPasswordController>();
    }
    // Goes by way of the sign-in page, which sign-up then replaces on the stack: going back from
    // here leads to the main page, not to sign-in.
    SignUpController *openSignUp() {
        app::Navigator::instance().open(QStringLiteral("/signIn"));
        app::ControllerRegistry::instance()
            .find<app::accountpages::SignInController>()
            ->openSignUp();
        // QTRY_VERIFY contains a plain return, which does not compile in a function that returns a
        // pointer. The lambda gives it a void function to leave, so a timeout ends the lambda
        // only.
        [&] { QTRY_VERIFY(find("signUpPage")); }();
        return signUpPage();
    }
    // Unlike sign-up, the reset page lies on top of the sign-in page, so closing it shows /signIn
    // again.
    ForgotPasswordController *openReset() {
        app::Navigator::instance().open(QStringLiteral("/signIn"));
        app::ControllerRegistry::instance()
            .find<app::accountpages::SignInController>()
            ->openForgotPassword();
        [&] { QTRY_VERIFY(find("forgotPasswordPage")); }();
        return resetPage();
    }
    // Moves the reset page to its password step.
    void walkToPasswordStep(ForgotPasswordController *page, const QString &email) {
        page->setEmail(email);
        page->pressMainButton();
        // Exactly one request is expected because init() emptied the journal; a test that has
        // already asked for a reset code can't use this helper.
        QTRY_COMPARE(server().requestsTo(resetCodePath), 1);
        QTRY_VERIFY(!m_toasts.isEmpty());
        // Any non-empty code gets past this step, even "none". If no code was mailed, the failure
        // therefore shows only when the reset itself is sent.
        page->setCode(server().verificationCode(email).value_or(QStringLiteral("none")));
        page->pressMainButton();
        QCOMPARE(page->step(), QStringLiteral("input_password"));
    }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // Blocks until the coroutine has finished, so the preferences are loaded before the pages
        // are installed.
        QCoro::waitFor(app::loadPreferenceStore());
        auto timers = std::make_unique<fakes::ManualTimers>();
        // The raw pointer has to be taken before the move below, which leaves the unique_ptr
        // empty.
        m_timers = timers.get();
        // Done before any page opens, so that the countdowns the pages start are already on the
        // manual timers.
        app::connection::replaceTimerSource(std::move(timers));
        app::account::install();
        app::accountpages::install();
        frametest::recordToasts(this, &m_toasts);
        // An empty string means success; otherwise it holds the reason, which becomes the failure
        // message.
        const QString error = m_window.openRootView();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    // Request counts and toast comparisons in the tests start from zero because of this. Accounts
    // are not put back here, so a test that changes the demo account restores it itself.
    void init() {
        server().clearFaults();
        server().clearJournal();
        m_toasts.clear();
    }

    void cleanup() {
        pagestest::RootViewWindow::backToMainPage();
        // Items can outlast the route change. If one were left, the next test's find() could take
        // the old page for the new one.
        QTRY_VERIFY(!find("signUpPage") && !find("forgotPasswordPage") && !find("signInPage"));
    }

    // ---- The password rule ----

    void thePasswordRule_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("valid");
        // The rows pin the rule down: 8 to 16 UTF-16 code units with at least one ASCII letter,
        // one digit and one symbol, and no line break. This one is the shortest that passes, with
        // 8.
        QTest::newRow("letter, digit and symbol") << "abcdef1!" << true;
        // The upper bound: 13 letters, 2 digits and 1 symbol make 16. The "seventeen" row adds one
        // letter and fails.
        QTest::newRow("sixteen") << "abcdefghijklm12!" << true;
        QTest::newRow("letters and digits only") << "abcdef12" << false;
        QTest::newRow("five mixed") << "ab1!x" << false;
        QTest::newRow("seventeen") << "abcdefghijklmn12!" << false;
        QTest::newRow("no letter") << "1234567!" << false;
        QTest::newRow("no digit") << "abcdefg!" << false;
        QTest::newRow("a blank is a symbol") << "abc 1234" << true;
        // The ä has to count as the symbol: as a letter it would leave the password with letters
        // and digits only, which is refused above.
        QTest::newRow("non-ASCII letter is a symbol") << QStringLiteral("abcdef1ä") << true;
        // Nine units are within the length limits and the first eight pass on their own, so only
        // the trailing line break can be the cause.
        QTest::newRow("line break") << "abcdef1!\n" << false;
        // Eight code units: six, and one character outside the BMP.
        QTest::newRow("surrogate pair counts twice")
            << QString::fromUtf8("abc12\xF0\x9F\x98\x80") + QStringLiteral("x") << true;
        // Four units, two for the pair and one for the "x" make 7, one short of the minimum,
        // although the pair supplies the symbol.
        QTest::newRow("seven code units with a pair")
            << QString::fromUtf8("ab12\xF0\x9F\x98\x80") + QStringLiteral("x") << false;
    }
    void thePasswordRule() {
        QFETCH(QString, password);
        QFETCH(bool, valid);
        QCOMPARE(app::isValidPassword(password), valid);
    }

    // ---- Sign-up ----

    void theSignUpFormChecksInOrder_data() {
        // The error is that of the first failing check, in the order e-mail, code, password.
        // Sending a code depends on the e-mail alone, so it is enabled in each row but the one
        // with the invalid address.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("sendEnabled");
        QTest::newRow("e-mail only") << "new@plimox.test"
                                     << ""
                                     << ""
                                     << "Code can not be empty" << true;
        // The password "x" is too weak as well, yet the e-mail's error is the one reported.
        QTest::newRow("invalid e-mail") << "new@plimox"
                                        << "1"
                                        << "x"
                                        << "Email is invalid" << false;
        QTest::newRow("no password") << "new@plimox.test"
                                     << "1"
                                     << ""
                                     << "Password can not be empty" << true;
        // Eight letters satisfy the length, but there is no digit and no symbol.
        QTest::newRow("weak password") << "new@plimox.test"
                                       << "1"
                                       << "abcdefgh"
                                       << "Password is invalid" << true;
        QTest::newRow("complete") << "new@plimox.test"
                                  << "1" << goodPassword << "" << true;
    }
    void theSignUpFormChecksInOrder() {
        QFETCH(QString, email);
        QFETCH(QString, code);
        QFETCH(QString, password);
        QFETCH(QString, error);
        QFETCH(bool, sendEnabled);
        SignUpController *page = openSignUp();
        // An untouched form is invalid but shows no error. Only after input does an empty error
        // text mean a valid form, as the checks below assume.
        QVERIFY(!page->sendEnabled() && !page->formValid() && page->errorText().isEmpty());
        // Filled in from last to first, so an error tied to the field edited last, not to the
        // first failing check, would be noticed.
        page->setPassword(password);
        page->setCode(code);
        page->setEmail(email);
        QCOMPARE(page->errorText(), error);
        QCOMPARE(page->formValid(), error.isEmpty());
        QCOMPARE(page->sendEnabled(), sendEnabled);
        QTRY_COMPARE(find("sendCodeButton")->isEnabled(), sendEnabled);
        QCOMPARE(find("signUpButton")->isEnabled(), error.isEmpty());
    }

    // The stand-in mails a code; the button counts down from 60 and comes back after a minute.
    void aSentCodeStartsTheResendCountdown() {
        SignUpController *page = openSignUp();
        page->setEmail(QStringLiteral("count@plimox.test"));
        page->sendCode();
        // The countdown starts with the successful reply, not with the press, hence the wait.
        QTRY_VERIFY(page->counting());
        QCOMPARE(m_toasts, QStringList({QStringLiteral("Send verify code success")}));
        QVERIFY(server().verificationCode(QStringLiteral("count@plimox.test")));
        QCOMPARE(page->countdown(), 60);
        QVERIFY(!page->sendEnabled());
        QTRY_COMPARE(find("sendCodeButton")->property("text").toString(), QStringLiteral("60"));
        // Without the toast over the form.
        app::DialogService::instance().reset();
        m_window.grab(QStringLiteral("sign_up_counting"));
        // Pressed while counting; the request count at the end shows that it was ignored.
        page->sendCode();
        m_timers->advance(1s);
        QCOMPARE(page->countdown(), 59);
        // 1 s and 58 s make 59 s, so the countdown goes from 60 to 1 and is still running. The
        // last second ends it and sets the value back to 60, not 0, ready for the next code.
        m_timers->advance(58s);
        QVERIFY(page->counting());
        QCOMPARE(page->countdown(), 1);
        m_timers->advance(1s);
        QVERIFY(!page->counting());
        QCOMPARE(page->countdown(), 60);
        QVERIFY(page->sendEnabled());
        // Nothing pending means the ticking has stopped, not merely that the display was reset.
        QCOMPARE(m_timers->pending(), 0);
        QTRY_COMPARE(find("sendCodeButton")->property("text").toString(), QStringLiteral("Send"));
        // The press while counting sent nothing.
        QCOMPARE(server().requestsTo(signUpCodePath), 1);
    }

    void aRefusedCodeStartsNoCountdown() {
        server().setFault(signUpCodePath,
                          vendorsim::Fault::errorReply(429, QStringLiteral("ERR_TOO_OFTEN"),
                                                       QStringLiteral("Please wait a moment")));
        SignUpController *page = openSignUp();
        page->setEmail(QStringLiteral("busy@plimox.test"));
        page->sendCode();
        // The toast shows that the refusal has arrived; only then do the checks for a countdown
        // that did not start mean anything.
        QTRY_COMPARE(m_toasts, QStringList({QStringLiteral("Please wait a moment")}));
        QVERIFY(!page->counting());
        QVERIFY(page->sendEnabled());
        QCOMPARE(m_timers->pending(), 0);
    }

    void closingThePageStopsTheCountdown() {
        SignUpController *page = openSignUp();
        page->setEmail(QStringLiteral("leave@plimox.test"));
        page->sendCode();
        QTRY_VERIFY(page->counting());
        QCOMPARE(m_timers->pending(), 1);
        app::Navigator::instance().goBack();
        // Checked without waiting: leaving the page has to drop the pending tick at once.
        QCOMPARE(m_timers->pending(), 0);
        // Runs well past the minute, so a tick left behind would fire now, after the page was
        // closed.
        m_timers->advance(120s);
    }

    void signingUpWithoutTheAgreementSendsNothing() {
        SignUpController *page = openSignUp();
        page->setEmail(QStringLiteral("nosign@plimox.test"));
        page->setCode(QStringLiteral("123456"));
        page->setPassword(goodPassword);
        // Everything but the agreement is filled in correctly, so it is the only thing that can
        // hold the request back. The toast is compared at once, as the refusal needs no reply.
        page->signUp();
        QCOMPARE(m_toasts, QStringList({QStringLiteral("Please select Agree before SignIn")}));
        // A missing request can't be polled for, so a request sent by mistake gets a moment to
        // reach the journal.
        QTest::qWait(100);
        QCOMPARE(server().requestsTo(registerPath), 0);
    }

    void aWrongCodeIsRefusedAndThePageStays() {
        const QString email = QStringLiteral("wrong@plimox.test");
        SignUpController *page = openSignUp();
        page->setEmail(email);
        page->sendCode();
        QTRY_VERIFY(page->counting());
        const QString mailed = server().verificationCode(email).value_or(QString());
        // Guarantees a code other than the mailed one: "111111", or "222222" if "111111" happens
        // to be the one sent.
        page->setCode(mailed == QStringLiteral("111111") ? QStringLiteral("222222")
                                                         : QStringLiteral("111111"));
        page->setPassword(goodPassword);
        page->setAgreed(true);
        page->signUp();
        // The first toast reports the sent code, the second the refusal. The cast gives both sides
        // the same type, which the macro requires.
        QTRY_COMPARE(int(m_toasts.size()), 2);
        QCOMPARE(m_toasts.last(), QStringLiteral("The verification code is wrong or has expired"));
        QVERIFY(!server().accounts().contains(email));
        QCOMPARE(currentRoute(), QStringLiteral("/signUp"));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
    }

    // With the mailed code the account exists, and the sign-in page takes the sign-up's place.
    void signingUpWithTheMailedCodeCreatesTheAccount() {
        const QString email = QStringLiteral("fresh@plimox.test");
        SignUpController *page = openSignUp();
        // Taken with sign-up open. The same depth afterwards shows that sign-in replaced the page
        // and was not pushed on top of it.
        const int depth = app::Navigator::instance().depth();
        page->setEmail(email);
        page->sendCode();
        QTRY_VERIFY(page->counting());
        page->setCode(server().verificationCode(email).value_or(QStringLiteral("none")));
        page->setPassword(goodPassword);
        page->setAgreed(true);
        QVERIFY(page->formValid());
        page->signUp();
        QTRY_COMPARE(currentRoute(), QStringLiteral("/signIn"));
        QCOMPARE(app::Navigator::instance().depth(), depth);
        QCOMPARE(m_toasts.last(), QStringLiteral("Sign up success"));
        QVERIFY(server().accounts().contains(email));
        QCOMPARE(server().accounts().at(email).password, goodPassword);
        // A successful registration uses the code up.
        QVERIFY(!server().verificationCode(email));
        // Keeps the last register request. It has to be found, since value() throws on a null
        // JSON; the account checked above exists only through such a request.
        nlohmann::ordered_json body;
        for (const auto &entry : server().journal()) {
            if (entry.path == registerPath)
                body = nlohmann::ordered_json::parse(entry.body.toStdString());
        }
        QCOMPARE(QString::fromStdString(body.value("downloadSource", std::string())),
                 QStringLiteral("windows_official"));
        QVERIFY(QString::fromStdString(body.value("password", std::string())) != goodPassword);
        // The countdown went with the page.
        QCOMPARE(m_timers->pending(), 0);
        QTRY_VERIFY(find("signInPage"));
    }

    void signInAndSignUpReplaceEachOther() {
        openSignUp();
        // Main page and sign-up; the sign-in page opened on the way no longer counts.
        QCOMPARE(app::Navigator::instance().depth(), 2);
        QTest::qWait(350);
        m_window.grab(QStringLiteral("sign_up_page"));
        m_window.clickAt(find("haveAccountButton"));
        QTRY_COMPARE(currentRoute(), QStringLiteral("/signIn"));
        QCOMPARE(app::Navigator::instance().depth(), 2);
        app::Navigator::instance().goBack();
        QCOMPARE(currentRoute(), QStringLiteral("/main"));
    }

    // ---- Password reset ----

    void theResetStepsCheckTheirFields() {
        ForgotPasswordController *page = openReset();
        QCOMPARE(page->step(), QStringLiteral("input_email"));
        QCOMPARE(page->buttonText(), QStringLiteral("Send Email"));
        page->setEmail(QStringLiteral("demo@plimox"));
        QVERIFY(!page->formValid());
        QCOMPARE(page->errorText(), QStringLiteral("Email is invalid"));
        page->setEmail(demoEmail);
        QVERIFY(page->formValid());
        QVERIFY(page->errorText().isEmpty());
        page->pressMainButton();
        // Compared right after the press: the page moves on without waiting for the reply, which
        // arrives later as the toast.
        QCOMPARE(page->step(), QStringLiteral("input_code"));
        QCOMPARE(page->buttonText(), QStringLiteral("Confirm"));
        QVERIFY(!page->formValid());
        QTRY_COMPARE(m_toasts, QStringList({QStringLiteral("Send verify code success")}));
        // This step asks only for a non-empty code; whether it is the right one is decided by the
        // reset request.
        page->setCode(QStringLiteral("1"));
        QVERIFY(page->formValid());
        page->pressMainButton();
        QCOMPARE(page->step(), QStringLiteral("input_password"));
        QVERIFY(!page->formValid());

        // Each row gets one check further: empty, too weak, then acceptable, so that the complaint
        // moves on to the confirmation field.
        const QList<std::pair<QString, QString>> steps = {
            {QString(), QStringLiteral("Password can not be empty")},
            {QStringLiteral("abcdefgh"), QStringLiteral("Password is invalid")},
            {goodPassword, QStringLiteral("Confirm password can not be empty")}};
        for (const auto &[password, error] : steps) {
            page->setNewPassword(password);
            // The field is already empty, so the first row asks for the check explicitly and does
            // not rely on the setter to trigger it.
            if (password.isEmpty())
                page->validateResetStep();
            QCOMPARE(page->errorText(), error);
            QVERIFY(!page->formValid());
        }
        // "new-Pass-42x" against "new-Pass-42": both filled in, but different.
        page->setConfirmation(goodPassword + QLatin1Char('x'));
        QCOMPARE(page->errorText(), QStringLiteral("The password does not match"));
        page->setConfirmation(goodPassword);
        QVERIFY(page->errorText().isEmpty());
        QVERIFY(page->formValid());
        QTRY_VERIFY(find("resetConfirmPasswordField"));
        QVERIFY(!find("resetEmailField"));
        m_window.grab(QStringLiteral("forgot_password_new_password"));
    }

    // Typed into the page: a malformed address says why "Send Email" stays off, an empty field
    // says nothing.
    void aMalformedResetAddressSaysWhy() {
        ForgotPasswordController *page = openReset();
        // The click goes to the item's place on the window, so the page must have stopped moving.
        QVERIFY(m_window.pagesAtRest());
        m_window.clickAt(find("resetEmailInput"));
        for (const QChar c : QStringLiteral("demo@plimox"))
            QTest::keyClick(m_window.view.get(), c.toLatin1());
        QCOMPARE(page->email(), QStringLiteral("demo@plimox"));
        QTRY_COMPARE(find("resetError")->property("text").toString(),
                     QStringLiteral("Email is invalid"));
        QVERIFY(!find("resetMainButton")->isEnabled());
        m_window.grab(QStringLiteral("forgot_password_invalid_email"));
        for (const QChar c : QStringLiteral(".test"))
            QTest::keyClick(m_window.view.get(), c.toLatin1());
        QTRY_COMPARE(find("resetError")->property("text").toString(), QString());
        QVERIFY(find("resetMainButton")->isEnabled());
        // Passing through "x" makes the clearing below a real change. The error then goes away
        // although the form stays invalid.
        page->setEmail(QStringLiteral("x"));
        page->setEmail(QString());
        QCOMPARE(page->errorText(), QString());
        QVERIFY(!page->formValid());
    }

    // A wrong code is refused by the reset itself: the error step shows the backend's message,
    // and the page closes three seconds later; the password stays.
    void aWrongCodeEndsInTheErrorStepThatClosesItself() {
        // Read from the server, not assumed, so that the check after the refused reset compares
        // with the true earlier value.
        const QString before = server().accounts().at(demoEmail).password;
        ForgotPasswordController *page = openReset();
        page->setEmail(demoEmail);
        page->pressMainButton();
        QTRY_VERIFY(server().verificationCode(demoEmail));
        const QString mailed = server().verificationCode(demoEmail).value_or(QString());
        page->setCode(mailed == QStringLiteral("111111") ? QStringLiteral("222222")
                                                         : QStringLiteral("111111"));
        page->pressMainButton();
        page->setNewPassword(goodPassword);
        page->setConfirmation(goodPassword);
        page->pressMainButton();
        QTRY_COMPARE(page->step(), QStringLiteral("change_error"));
        QCOMPARE(page->stepText(), QStringLiteral("The verification code is wrong or has expired"));
        QCOMPARE(page->stepIcon(),
                 QStringLiteral("assets/svg/forget_password_icon_change_error.svg"));
        QCOMPARE(page->buttonText(), QStringLiteral("Go back(3s)"));
        QCOMPARE(server().accounts().at(demoEmail).password, before);
        QTRY_VERIFY(find("resetMainButton")->isEnabled());
        // Without the toast over the form.
        app::DialogService::instance().reset();
        m_window.grab(QStringLiteral("forgot_password_error"));

        // The label lags one tick behind: it still says 3s after the first second and 2s after the
        // second. The third closes the page, so 1s is never shown.
        m_timers->advance(1s);
        QCOMPARE(page->buttonText(), QStringLiteral("Go back(3s)"));
        m_timers->advance(1s);
        QCOMPARE(page->buttonText(), QStringLiteral("Go back(2s)"));
        QCOMPARE(currentRoute(), QStringLiteral("/forgetPassword"));
        m_timers->advance(1s);
        QCOMPARE(currentRoute(), QStringLiteral("/signIn"));
        QCOMPARE(m_timers->pending(), 0);
    }

    // With the mailed code the stand-in takes the new password; the button closes the page at
    // once and the countdown goes with it.
    void theMailedCodeResetsThePassword() {
        const QString before = server().accounts().at(demoEmail).password;
        ForgotPasswordController *page = openReset();
        walkToPasswordStep(page, demoEmail);
        page->setNewPassword(goodPassword);
        page->setConfirmation(goodPassword);
        page->pressMainButton();
        QTRY_COMPARE(page->step(), QStringLiteral("change_success"));
        QCOMPARE(page->stepText(), QStringLiteral("Your password has been changed successfully!"));
        QCOMPARE(server().accounts().at(demoEmail).password, goodPassword);
        QVERIFY(!server().verificationCode(demoEmail));
        // The countdown that closes the page runs after a success too; this is its one timer.
        QCOMPARE(m_timers->pending(), 1);
        QTRY_VERIFY(find("forgotPasswordStepIcon"));
        // Without the toast over the form.
        app::DialogService::instance().reset();
        m_window.grab(QStringLiteral("forgot_password_success"));
        page->pressMainButton();
        QCOMPARE(currentRoute(), QStringLiteral("/signIn"));
        QCOMPARE(m_timers->pending(), 0);
        // The demo account is shared by the whole run, so its earlier password goes back.
        server().accounts().at(demoEmail).password = before;
    }

    // The resend link asks for another code and stays; a refused code request still moves on.
    void resendingAndARefusedCodeStayOnTheCodeStep() {
        ForgotPasswordController *page = openReset();
        page->setEmail(QStringLiteral("nobody@plimox.test"));
        page->pressMainButton();
        QCOMPARE(page->step(), QStringLiteral("input_code"));
        QTRY_COMPARE(m_toasts,
                     QStringList({QStringLiteral("No account uses this e-mail address")}));
        // A code of any length makes this step valid, so the invalid form after the link shows
        // that the typed code no longer counts.
        page->setCode(QStringLiteral("12"));
        // What this link does depends on the step: here it requests another code, on the e-mail
        // step it closes the page.
        page->pressBottomLink();
        QCOMPARE(page->step(), QStringLiteral("input_code"));
        QVERIFY(!page->formValid());
        // The refused first request and the one from the link.
        QTRY_COMPARE(server().requestsTo(resetCodePath), 2);
    }

    void theCancelLinkClosesTheResetPage() {
        ForgotPasswordController *page = openReset();
        page->pressBottomLink();
        QCOMPARE(currentRoute(), QStringLiteral("/signIn"));
    }
};

int main(int argc, char *argv[]) {
    // Comes before the application object, because Qt reads environment settings such as the
    // platform while constructing it.
    BackendFixture::prepareEnvironment();
    QGuiApplication app(argc, argv);
    // Declared after the application, so its window is destroyed first, while the QGuiApplication
    // still exists.
    TestSignUpPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signuppages.moc"
