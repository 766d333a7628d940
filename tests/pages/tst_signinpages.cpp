/*
 * Drives the sign-in page and the two-factor dialog against a simulated backend, checking form
 * errors, remembered credentials, log lines, toasts and the requests the server has seen. Pages
 * are reached by opening a route and looking up the page's controller; the dialog is reached by
 * starting a password sign-in as a coroutine and waiting for its state object to appear among the
 * dialog entries. Application state lives in process-wide singletons, so init() resets it before
 * each test. Dialog delays are queued in m_delays rather than timed, and run when a test calls for
 * them.
 */
#include "tests/api/backendfixture.h"

#include "app/account/accounthooks.h"
#include "app/account/install.h"
#include "app/account/passwordsignin.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/pages/account/install.h"
#include "app/pages/account/mfacodedialog.h"
#include "app/pages/account/signincontroller.h"
#include "tests/fakes/awaittask.h"
#include "tests/frame/uitestenv.h"
#include "tests/pages/totpcodes.h"

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

Q_DECLARE_METATYPE(vendorsim::Fault)

using app::SessionState;
using app::SignState;
using app::accountpages::MfaCodeDialogState;
using app::accountpages::SignInController;
using fakes::awaitTask;
using pagestest::codeNow;
using pagestest::wrongCode;
using vendorsim::BackendServer;
using vendorsim::MfaMode;

namespace {

// The three constants below are built from this file's own statics and run top to bottom at
// start-up, so `api` has to stay above the paths that append to it.
const QString api = QStringLiteral("/vantoClient/api");
const QString baseTokenPath = api + QStringLiteral("/base/v4/base-token");
const QString totpValidPath = api + QStringLiteral("/base/v1/totp/valid");
const QString demoSecret = QString::fromLatin1(BackendServer::demoTotpSecret);

// Hands out the one shared server, so a test that changes an account or sets a fault changes it
// for later tests too, until init() puts it back.
BackendServer &server() {
    return BackendFixture::instance().server();
}

// The delays of the dialogs, run when the test says so.
struct Delay {
    int ms;
    // Turns null by itself when the object is destroyed, which lets runDelays() skip an action
    // whose owner has gone.
    QPointer<QObject> context;
    std::function<void()> action;
};

// The strings come by value because the coroutine outlives the call that starts it; references
// could dangle after the first suspension. `done` is a bare pointer, so its target must outlive
// the sign-in. It is set once the awaited call finishes, whether or not anyone is signed in: a
// cancelled dialog sets it as well.
QCoro::Task<> signInDetached(QString email, QString password, bool remember, bool *done) {
    co_await app::account::signInWithPassword(std::move(email), std::move(password), remember);
    *done = true;
}

} // namespace

// QTest calls the private slots as tests, with init() before each one and before each row of a
// `_data` table. Because the class has Q_OBJECT and sits in a .cpp file, the moc output has to be
// included at the end.
class TestSignInPages : public QObject {
    Q_OBJECT

    QStringList m_toasts;
    // Filled in order of scheduling by the function that initTestCase() installs; the test for
    // fading errors relies on that order to tell the first clearing from the second.
    std::vector<Delay> m_delays;
    bool m_signInDone = false;

    // Runs and drops the pending delays of `ms`.
    void runDelays(int ms) {
        // Due delays are moved out before any of them runs, because an action may schedule another
        // delay and so grow m_delays during the loop. A delay added that way waits for the next
        // call, even with the same `ms`.
        std::vector<Delay> due;
        for (auto it = m_delays.begin(); it != m_delays.end();) {
            if (it->ms == ms) {
                due.push_back(std::move(*it));
                // erase() already returns the following element, so the iterator is advanced only
                // in the other branch.
                it = m_delays.erase(it);
            } else {
                ++it;
            }
        }
        for (auto &delay : due) {
            // Checked just before each action, since an earlier action may have destroyed the
            // context of a later one.
            if (delay.context)
                delay.action();
        }
    }

    // The result can be null when no such controller is registered. It belongs to the page, so
    // don't use it after closePages().
    static SignInController *openSignInPage() {
        app::Navigator::instance().open(QStringLiteral("/signIn"));
        return app::ControllerRegistry::instance().find<SignInController>();
    }

    // Stops at the main route that initTestCase() started, leaving it as the base for the next
    // page.
    static void closePages() { app::Navigator::instance().popUntilRoute(app::isMainRoute); }

    // `cipher` is stored as given, so callers encrypt the password first or pass damaged text on
    // purpose. A failing QVERIFY leaves only this helper: the test is marked as failed, but its
    // caller runs on.
    static void storeCredentials(bool remember, const QString &email, const QString &cipher) {
        QVERIFY(awaitTask(app::savePreference(QStringLiteral("remember_key"), remember)));
        QVERIFY(awaitTask(app::savePreference(QStringLiteral("account_key"), email)));
        QVERIFY(awaitTask(app::savePreference(QStringLiteral("password_key"), cipher)));
    }

    // The open two-factor dialog's state, once it shows.
    static MfaCodeDialogState *openMfaDialog() {
        // Stays null if no dialog turns up before qWaitFor's timeout, so callers check the result.
        // The wait also runs the event loop, which the sign-in coroutine needs to get as far as
        // its dialog.
        MfaCodeDialogState *found = nullptr;
        (void)QTest::qWaitFor([&found] {
            for (const auto &entry : app::DialogService::instance().model().entries()) {
                const QVariant state =
                    entry.options.properties.value(QStringLiteral("dialogState"));
                // An entry without a `dialogState` property yields an invalid variant, then a null
                // object, and the cast skips it. Other kinds of dialog are passed over in the same
                // way.
                if (auto *dialog = qobject_cast<MfaCodeDialogState *>(state.value<QObject *>()))
                    found = dialog;
            }
            return found != nullptr;
        });
        return found;
    }

    // Returns as soon as the coroutine first suspends; the dropped task carries on from the event
    // loop. The flag is cleared beforehand so that a value left by an earlier sign-in can't be
    // taken for this one's end.
    void startPasswordSignIn(const QString &email, const QString &password) {
        m_signInDone = false;
        signInDetached(email, password, false, &m_signInDone);
    }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        app::account::install();
        app::accountpages::install();
        // Emptied after both install() calls, so that nothing set there by them stays in place
        // during the tests.
        app::frameHooks().mainPageStart = {};
        app::frameHooks().signOutCleanup = {};
        // Without this replacement the error text and the cancel tip would depend on real time;
        // with it, a delay passes only when a test runs its action.
        app::DialogService::instance().setDelayScheduler(
            [this](int ms, QObject *context, std::function<void()> action) {
                m_delays.push_back({ms, QPointer<QObject>(context), std::move(action)});
            });
        frametest::recordToasts(this, &m_toasts);
        app::registerFrameRoutes();
        app::Navigator::instance().start(QStringLiteral("/main"));
    }

    // Pages and dialogs are closed before the delays and toasts are cleared, so that anything
    // queued by the closing is dropped too. The app log is cleared last, which keeps lines written
    // by this reset out of the tests that compare log entries.
    void init() {
        closePages();
        app::DialogService::instance().reset();
        m_delays.clear();
        m_toasts.clear();
        app::UserStore::instance().currentAccount() = std::nullopt;
        SessionState::instance().signState() = SignState::signOut();
        QFile::remove(awaitTask(app::getUserInfoFilePath()));
        // A copy, because removing keys changes the store while the loop is still walking over the
        // values.
        const nlohmann::ordered_json values = app::preferenceStore().values();
        for (auto it = values.begin(); it != values.end(); ++it)
            QCoro::waitFor(app::removeStoredKey(QString::fromStdString(it.key())));
        server().clearFaults();
        server().clearJournal();
        server().accounts().at(QString::fromLatin1(BackendServer::demoEmail)).mfaMode =
            MfaMode::bound;
        // The bind test leaves this account bound, so mode and secret are set again each time.
        // With MFA off, the test for remembered accounts gets through its sign-in without a
        // dialog.
        auto &business = server().accounts().at(QString::fromLatin1(BackendServer::businessEmail));
        business.mfaMode = MfaMode::off;
        business.totpSecret = QStringLiteral("MZPC8CQKNX2SNLDBGX8HZLXN");
        BackendFixture::instance().clearLog();
    }

    // ---- The password page ----

    void theFormChecksItsFieldsInOrder_data() {
        // QTest stores the string literals in these rows as QString, matching the column types. An
        // empty `error` means that the form must be valid.
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << ""
                                 << ""
                                 << "emailEmpty";
        QTest::newRow("e-mail only") << "a@example.com"
                                     << ""
                                     << "passwordEmpty";
        QTest::newRow("complete") << "a@example.com"
                                  << "p"
                                  << "";
        QTest::newRow("domain without a dot") << "a@example"
                                              << "p"
                                              << "emailInvalid";
        QTest::newRow("one-letter last label") << "a@example.c"
                                               << "p"
                                               << "emailInvalid";
        // The next row has the same blank inside quotes and must pass, so the pair pins down that
        // only a quoted local part may hold blanks.
        QTest::newRow("blank in the local part") << "a b@example.com"
                                                 << "p"
                                                 << "emailInvalid";
        QTest::newRow("quoted local part with blanks") << "\"a b\"@example.com"
                                                       << "p"
                                                       << "";
        QTest::newRow("two dots in a row") << "a..b@example.com"
                                           << "p"
                                           << "emailInvalid";
        QTest::newRow("dotted local part") << "first.last@mail.example.org"
                                           << "p"
                                           << "";
        QTest::newRow("bracketed address") << "a@[127.0.0.1]"
                                           << "p"
                                           << "";
        QTest::newRow("not trimmed") << " a@example.com"
                                     << "p"
                                     << "emailInvalid";
        // In Perl-style patterns `$` also matches just before a final line break, so a pattern
        // ending that way would wrongly accept this address.
        QTest::newRow("line break at the end") << "a@example.com\n"
                                               << "p"
                                               << "emailInvalid";
        QTest::newRow("hyphenated domain") << "a@my-host.example.net"
                                           << "p"
                                           << "";
    }
    void theFormChecksItsFieldsInOrder() {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        SignInController *controller = openSignInPage();
        QVERIFY(controller);
        QSignalSpy changes(controller, &SignInController::formChanged);
        // The e-mail goes in last, so the error compared below is the one left after both fields
        // have their values. In the "e-mail only" row that is "passwordEmpty", not "emailEmpty".
        controller->setPassword(password);
        controller->setEmail(email);
        // An untouched form shows no error even though it isn't valid, as the "not remembered" row
        // further down expects. With both fields empty the check is therefore asked for directly.
        if (email.isEmpty() && password.isEmpty())
            controller->validateSignInForm();
        QCOMPARE(controller->errorText(), error);
        QCOMPARE(controller->formValid(), error.isEmpty());
        QVERIFY(!changes.isEmpty());
    }

    void rememberedCredentialsFillTheForm_data() {
        QTest::addColumn<bool>("remember");
        QTest::addColumn<bool>("damaged");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::newRow("remembered") << true << false << "demo@plimox.test"
                                    << "secret-1";
        // Only the password is lost when its stored text can't be decrypted; the e-mail must still
        // be filled in.
        QTest::newRow("damaged password") << true << true << "demo@plimox.test"
                                          << "";
        QTest::newRow("not remembered") << false << false << ""
                                        << "";
    }
    void rememberedCredentialsFillTheForm() {
        QFETCH(bool, remember);
        QFETCH(bool, damaged);
        QFETCH(QString, email);
        QFETCH(QString, password);
        storeCredentials(remember, QStringLiteral("demo@plimox.test"),
                         damaged ? QStringLiteral("bm90IGEgY2lwaGVy")
                                 : app::encryptText(QStringLiteral("secret-1")));
        SignInController *controller = openSignInPage();
        QCOMPARE(controller->remember(), remember);
        // The form is filled once the page has drawn its first frame.
        QTRY_COMPARE(controller->formValid(), remember && !damaged);
        // In the damaged row the form is invalid both before and after filling, so the wait above
        // can end at once. Waiting for the e-mail is what shows that the filling has happened, and
        // the plain compares below rely on it.
        QTRY_COMPARE(controller->email(), email);
        QCOMPARE(controller->password(), password);
        QCOMPARE(controller->errorText(),
                 remember && damaged ? QStringLiteral("passwordEmpty") : QString());
    }

    // The user's path through the screens in the app log: the sign-in page opens without a line.
    void thePagesLogTheirPath_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("openLine");
        QTest::addColumn<QString>("closeLine");
        QTest::newRow("sign in") << "/signIn"
                                 << ""
                                 << "close sign in";
        QTest::newRow("sign confirm") << "/signConfirm"
                                      << "open sign confirm"
                                      << "close sign confirm";
    }
    void thePagesLogTheirPath() {
        QFETCH(QString, route);
        QFETCH(QString, openLine);
        QFETCH(QString, closeLine);
        storeCredentials(true, QStringLiteral("demo@plimox.test"),
                         app::encryptText(QStringLiteral("secret-1")));
        app::Navigator::instance().open(route);
        QCOMPARE(app::Navigator::instance().currentRouteName(), route);
        // Closing too early could skip the page's start. A route with an open line is awaited
        // through the log; the sign-in page writes none, so its filled e-mail serves as the sign
        // instead.
        if (!openLine.isEmpty())
            QTRY_VERIFY(BackendFixture::instance().logEntries().contains(openLine));
        else if (auto *signIn = app::ControllerRegistry::instance().find<SignInController>())
            QTRY_COMPARE(signIn->email(), QStringLiteral("demo@plimox.test")); // ready has run
        closePages();
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains(closeLine));
        const QStringList log = BackendFixture::instance().logEntries();
        // Keeps just the lines with an "open " or "close " prefix, in log order. Comparing the
        // whole list then also catches a doubled line or one from another page.
        QStringList pathLines;
        for (const QString &line : log) {
            if (line.startsWith(QStringLiteral("open ")) ||
                line.startsWith(QStringLiteral("close ")))
                pathLines.append(line);
        }
        QStringList expected;
        if (!openLine.isEmpty())
            expected.append(openLine);
        expected.append(closeLine);
        QCOMPARE(pathLines, expected);
    }

    void withoutTheAgreementNothingIsSent() {
        SignInController *controller = openSignInPage();
        controller->setEmail(QString::fromLatin1(BackendServer::businessEmail));
        controller->setPassword(QStringLiteral("company-password-1"));
        // Makes sure that the missing agreement is the one thing that can hold the sign-in back.
        QVERIFY(controller->formValid());
        controller->signIn();
        QCOMPARE(m_toasts, QStringList{QStringLiteral("clickAgree")});
        // Runs the event loop for a moment, so that a request sent by mistake would have time to
        // reach the server's journal.
        QTest::qWait(50);
        QVERIFY(server().journal().isEmpty());
        QVERIFY(BackendFixture::instance().logEntries().contains(QStringLiteral("click sign in")));
    }

    void aSignInRemembersTheAccountOnlyWhenAsked_data() {
        QTest::addColumn<bool>("remember");
        QTest::newRow("remember") << true;
        QTest::newRow("forget") << false;
    }
    void aSignInRemembersTheAccountOnlyWhenAsked() {
        QFETCH(bool, remember);
        // What an earlier visit stored goes when the switch is off.
        storeCredentials(true, QStringLiteral("old@plimox.test"), app::encryptText("old"));
        const QString email = QString::fromLatin1(BackendServer::businessEmail);
        const QString password = QStringLiteral("company-password-1");
        SignInController *controller = openSignInPage();
        controller->setEmail(email);
        controller->setPassword(password);
        controller->setRemember(remember);
        controller->setAgreed(true);
        controller->signIn();
        QTRY_VERIFY(SessionState::instance().isSignedIn());
        QTRY_COMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/main"));
        // The fallback is the opposite of the expected value, so a missing key can't pass. With
        // `remember` false, for instance, an absent key reads as true and the wait goes on until
        // false is really stored.
        QTRY_COMPARE(app::readBoolPreference(QStringLiteral("remember_key"), !remember), remember);
        QTRY_COMPARE(app::preferenceStore().contains(QStringLiteral("password_key")), remember);
        QCOMPARE(app::preferenceStore().contains(QStringLiteral("account_key")), remember);
        if (remember) {
            QCOMPARE(app::readStringSetting(QStringLiteral("account_key")), email);
            const QString stored = app::readStringSetting(QStringLiteral("password_key"));
            // The password must not be stored as plain text, yet has to decrypt back to what was
            // typed.
            QVERIFY(stored != password);
            QCOMPARE(app::decryptStoredText(stored), password);
        }
        QVERIFY(BackendFixture::instance().logEntries().contains(
            remember ? QStringLiteral("remember account check")
                     : QStringLiteral("remember account uncheck")));

        // The next visit shows what was remembered.
        SessionState::instance().signState() = SignState::signOut();
        SignInController *next = openSignInPage();
        QTRY_COMPARE(next->email(), remember ? email : QString());
        QCOMPARE(next->password(), remember ? password : QString());
    }

    // ---- The two-factor dialog ----

    void theCellsTakeDigitsOnlyAndFiveDoNotSend() {
        startPasswordSignIn(QString::fromLatin1(BackendServer::demoEmail),
                            QString::fromLatin1(BackendServer::demoPassword));
        MfaCodeDialogState *dialog = openMfaDialog();
        QVERIFY(dialog);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QSignalSpy shakes(dialog, &MfaCodeDialogState::shakeRequested);
        // Letters, blanks and hyphens are dropped, and so is the Arabic-Indic five. A Unicode
        // digit test would keep that one and make six characters, which would send the code; plain
        // 0 to 9 leaves "12345".
        dialog->setCode(QStringLiteral("1a2 3-4٥5"));
        QCOMPARE(dialog->code(), QStringLiteral("12345"));
        dialog->confirm();
        QCOMPARE(shakes.size(), 1);
        QVERIFY(!dialog->verifying());
        QTest::qWait(50);
        QCOMPARE(server().requestsTo(totpValidPath), 0);

        // The sixth digit sends at once; confirm while the check runs only shakes.
        dialog->setCode(wrongCode(demoSecret));
        QCOMPARE(dialog->code().size(), 6);
        // Checked with no wait in between, so setCode() itself must start the check.
        QVERIFY(dialog->verifying());
        QVERIFY(dialog->errorText().isEmpty());
        dialog->confirm();
        QCOMPARE(shakes.size(), 2);
        QTRY_VERIFY(!dialog->verifying());
        // Still one request, which proves that the confirm() made during the check sent nothing.
        QCOMPARE(server().requestsTo(totpValidPath), 1);
        QCOMPARE(dialog->errorText(), QStringLiteral("mfaAuthFailTip"));
        // A failed check leaves the dialog open for another try.
        QCOMPARE(app::DialogService::instance().dialogCount(), 1);
        dialog->cancel();
        QTRY_VERIFY(m_signInDone);
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
    }

    void aWrongCodeShowsAnErrorThatFadesAndARightOneSignsIn() {
        startPasswordSignIn(QString::fromLatin1(BackendServer::demoEmail),
                            QString::fromLatin1(BackendServer::demoPassword));
        // A guarded pointer, since the dialog's state is destroyed after the successful sign-in
        // and the last line of this test waits for that.
        QPointer<MfaCodeDialogState> dialog = openMfaDialog();
        QVERIFY(dialog);
        QSignalSpy shakes(dialog, &MfaCodeDialogState::shakeRequested);
        dialog->setCode(wrongCode(demoSecret));
        QTRY_COMPARE(dialog->errorText(), QStringLiteral("mfaAuthFailTip"));
        QCOMPARE(shakes.size(), 1);
        QVERIFY(!dialog->verifying());

        // A second error restarts the one clearing: the first one's end leaves the new text.
        server().setFault(totpValidPath, [] {
            vendorsim::Fault garbled = vendorsim::Fault::nonJsonBody();
            // Limits the fault to a single answer, so the right code sent later gets a normal
            // reply.
            garbled.times = 1;
            return garbled;
        }());
        // The wrong code may be the same six digits as before, so the field is emptied first to
        // make the next call a real change.
        dialog->setCode(QString());
        dialog->setCode(wrongCode(demoSecret));
        QTRY_COMPARE(dialog->errorText(), QStringLiteral("mfaNetworkErrorTip"));
        // Holds copies, so an action that schedules something new can't disturb this list.
        // Filtering by `errorShownMs` leaves out delays queued for other purposes.
        std::vector<Delay> clearings;
        for (auto &delay : m_delays) {
            if (delay.ms == MfaCodeDialogState::errorShownMs)
                clearings.push_back(delay);
        }
        QCOMPARE(int(clearings.size()), 2);
        // Belongs to the first error, whose text has already been replaced; running it must leave
        // the newer "mfaNetworkErrorTip" alone. Only the second clearing empties the text.
        clearings.front().action();
        QCOMPARE(dialog->errorText(), QStringLiteral("mfaNetworkErrorTip"));
        clearings.back().action();
        QCOMPARE(dialog->errorText(), QString());
        QCOMPARE(shakes.size(), 2);
        m_delays.clear();

        dialog->setCode(QString());
        // Worked out right at the send, because a TOTP code holds only for a short time step.
        dialog->setCode(codeNow(demoSecret));
        QTRY_VERIFY(m_signInDone);
        QVERIFY(SessionState::instance().isSignedIn());
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
        QVERIFY(
            BackendFixture::instance().logEntries().contains(QStringLiteral("MFA auth success")));
        QTRY_VERIFY(!dialog);
    }

    void theBackKeyCancelsTheDialog() {
        startPasswordSignIn(QString::fromLatin1(BackendServer::demoEmail),
                            QString::fromLatin1(BackendServer::demoPassword));
        QVERIFY(openMfaDialog());
        // A tap outside leaves it.
        app::DialogService::instance().scrimTapped(
            app::DialogService::instance().model().entries().back().id);
        QCOMPARE(app::DialogService::instance().dialogCount(), 1);
        app::DialogService::instance().backAction();
        QTRY_VERIFY(m_signInDone);
        QVERIFY(!SessionState::instance().isSignedIn());
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QCOMPARE(m_toasts, QStringList{QStringLiteral("signFailed")});
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("signInError---MFA auth cancel or fail")));
        // The cancel tip is scheduled 250 ms after the failure toast, so it sits in m_delays and
        // can't appear in the compare above.
        runDelays(250);
        QCOMPARE(m_toasts,
                 (QStringList{QStringLiteral("signFailed"), QStringLiteral("mfaDialogCancelTip")}));
    }

    void theBindDialogCopiesTheSecretAndBindsIt() {
        // A reference into the server's own accounts, so the last compare sees the mode that the
        // server changed when the code was accepted.
        auto &business = server().accounts().at(QString::fromLatin1(BackendServer::businessEmail));
        business.mfaMode = MfaMode::unbound;
        startPasswordSignIn(QString::fromLatin1(BackendServer::businessEmail),
                            QStringLiteral("company-password-1"));
        MfaCodeDialogState *dialog = openMfaDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->qrKind(), int(MfaCodeDialogState::DrawnQrCode));
        QVERIFY(!dialog->description().isEmpty() && !dialog->prompt().isEmpty());
        dialog->copySecret();
        QCOMPARE(QGuiApplication::clipboard()->text(), business.totpSecret);
        QCOMPARE(m_toasts, QStringList{QStringLiteral("copySuccess")});
        QCOMPARE(app::DialogService::instance().toastPosition(), 2);

        dialog->setCode(codeNow(business.totpSecret));
        QTRY_VERIFY(m_signInDone);
        QVERIFY(SessionState::instance().isSignedIn());
        QCOMPARE(business.mfaMode, MfaMode::bound);
    }

    void theQrBlockFollowsTheAddress_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("copied");
        QTest::newRow("otpauth") << "otpauth://totp/x?secret=MZXW6YTB"
                                 << int(MfaCodeDialogState::DrawnQrCode) << "S";
        QTest::newRow("image") << "https://127.0.0.1/qr.png" << int(MfaCodeDialogState::QrImage)
                               << "S";
        QTest::newRow("other") << "ftp://127.0.0.1/qr" << int(MfaCodeDialogState::UnknownQrCode)
                               << "S";
        QTest::newRow("none") << "" << int(MfaCodeDialogState::NoQrCode) << "S";
    }
    // Builds the dialog state straight from a config, with no sign-in, server request or open
    // dialog involved.
    void theQrBlockFollowsTheAddress() {
        QFETCH(QString, url);
        QFETCH(int, kind);
        QFETCH(QString, copied);
        app::account::MfaCodeDialogConfig config;
        // The "none" row leaves `qrUrl` unset instead of setting it to an empty address.
        if (!url.isEmpty())
            config.qrUrl = url;
        config.secret = copied;
        MfaCodeDialogState state(config);
        QCOMPARE(state.qrKind(), kind);
        state.copySecret();
        QCOMPARE(QGuiApplication::clipboard()->text(), copied);
        // Without a secret the address is copied.
        config.secret.reset();
        // A second state is built because the config was changed after the first one had been made
        // from it.
        MfaCodeDialogState withoutSecret(config);
        withoutSecret.copySecret();
        QCOMPARE(QGuiApplication::clipboard()->text(), url);
    }
};

int main(int argc, char **argv) {
    // Comes before the application object, because QGuiApplication reads environment variables
    // such as QT_QPA_PLATFORM while it is being constructed.
    BackendFixture::prepareEnvironment();
    // The clipboard used by the copy tests belongs to the GUI application, so a QCoreApplication
    // would not do.
    QGuiApplication application(argc, argv);
    TestSignInPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signinpages.moc"
