/*
 * Runs the sign-in code against a backend server held by the test fixture and checks what a user,
 * the log, the server's journal and the disk would see. A test calls the password or the browser
 * entry point. Server faults, two fake host channels and the hooks set in initTestCase() shape the
 * answers and record events, toasts and dialogs in members of TestSignIn. The app's singletons and
 * those members outlive a single test, so init() puts them back before the next one. Qt Test calls
 * the private slots and pairs a slot with the one named the same plus _data, which fills its rows.
 */
#include "tests/api/backendfixture.h"
#include "tests/api/hostiletokens.h"

#include "app/account/accounthooks.h"
#include "app/account/install.h"
#include "app/account/mfacheck.h"
#include "app/account/passwordsignin.h"
#include "app/account/signinchain.h"
#include "app/account/websignin.h"
#include "app/api/backendapi.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appcontext.h"
#include "app/frame/appfiles.h"
#include "app/frame/dialogservice.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "engine/methodchannel.h"
#include "tests/fakes/awaittask.h"
#include "tests/fakes/channelcall.h"
#include "tests/frame/uitestenv.h"
#include "vendor-sim/backend/totp.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <qcoro/qcorosignal.h>

// Lets a Fault travel inside a QVariant, which addColumn and QFETCH need for the "fault" columns.
// The macro specialises a Qt template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(vendorsim::Fault)

using app::LoginType;
using app::SessionState;
using app::SignState;
using fakes::awaitTask;
using nlohmann::ordered_json;
using vendorsim::BackendServer;
using vendorsim::MfaMode;

namespace {

// Comes first because the paths below are built from it during static initialisation, which runs
// from top to bottom within one file.
const QString api = QStringLiteral("/vantoClient/api");
const QString serviceTokenPath = api + QStringLiteral("/base/v3/service-token");
const QString baseTokenPath = api + QStringLiteral("/base/v4/base-token");
const QString mfaCheckPath = api + QStringLiteral("/base/mfa/check");
const QString totpValidPath = api + QStringLiteral("/base/v1/totp/valid");
const QString userInfoPath = api + QStringLiteral("/c-end/user-info");
// Has to match what the server holds for the business account: the failure tests also use it to
// get past the password step and reach the later step they break.
const QString businessPassword = QStringLiteral("company-password-1");
// Shared by the hook that shows the region dialog and the test that looks for it by tag.
const QString regionTag = QStringLiteral("regionDialog");

BackendServer &server() {
    return BackendFixture::instance().server();
}

// Returns a reference into the server's own accounts. Assigning mfaMode therefore changes how the
// server answers, and a test can read back what the server changed.
vendorsim::BackendAccount &account(const char *email) {
    return server().accounts().at(QString::fromLatin1(email));
}

QString demoEmail() {
    return QString::fromLatin1(BackendServer::demoEmail);
}
QString demoPassword() {
    return QString::fromLatin1(BackendServer::demoPassword);
}
QString businessEmail() {
    return QString::fromLatin1(BackendServer::businessEmail);
}

// A time-based code is good for a short while only, so call this right before the sign-in that
// uses it rather than keeping a code around.
QString codeNow(const QString &secret) {
    return vendorsim::totpCode(secret, std::chrono::system_clock::now());
}

QString userInfoFilePath() {
    return awaitTask(app::getUserInfoFilePath());
}

// The base token the stand-in hands out for a password, as the web sign-in page would.
QString baseTokenFor(const QString &email, const QString &password) {
    // Goes through the app's own request with the password encrypted first, so it adds one
    // base-token request to the server's journal.
    app::PasswordSignInRequest request;
    request.username = email;
    request.password = app::encryptText(password);
    const app::ApiResult result = awaitTask(app::requestBaseToken(request));
    // Call it with credentials the server accepts: the reply is read as a success, and at() throws
    // when a key is absent.
    return QString::fromStdString(result.data->at("data").at("baseToken").get<std::string>());
}

// The token is percent-encoded because a raw "+", "&" or "=" would change how the query is read:
// "a+b=" becomes "a%2Bb%3D". The type goes in as it is and must already suit a URL.
QString callbackFor(const QString &token, const QString &type) {
    return QStringLiteral("vantoqor://auth/callback?token=") +
           QString::fromLatin1(QUrl::toPercentEncoding(token)) + QStringLiteral("&type=") + type;
}

// One record for both login hooks. A success leaves errorMsg and email empty, so tests tell the
// two apart by name.
struct LoginEvent {
    QString name;
    LoginType loginType;
    QString errorMsg;
    QString startDate;
    std::optional<QString> email;
};

// The web-authentication window's answer: a callback text, or the window's failure.
struct WindowAnswer {
    QString callback;
    // Wins over the callback: once it is not empty, answerWindow() throws and the callback text is
    // ignored.
    QString errorCode;
};

// Holds the window open until the test closes it.
class WindowGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void closed();
};

// The answer is taken by value because a coroutine may outlive its caller's arguments; the copy
// lives in its frame. The gate is a bare pointer, so it must live until the window has answered. A
// null gate answers at once.
QCoro::Task<QVariant> answerWindow(WindowAnswer answer, WindowGate *gate) {
    if (gate)
        co_await qCoro(gate, &WindowGate::closed);
    // An exception thrown in a coroutine is kept in its task and rethrown to whoever awaits it, so
    // the app meets this as a failed channel call.
    if (!answer.errorCode.isEmpty())
        throw engine::MethodCallError(answer.errorCode,
                                      QStringLiteral("the window answered ") + answer.errorCode);
    co_return QVariant(answer.callback);
}

// Lets a test start an attempt and go on while it runs. The optional stays empty until the attempt
// ends, which tells "still running" from "ended with false". The pointer must stay valid until
// then.
QCoro::Task<> authenticate(std::optional<bool> *result) {
    *result = co_await app::account::WebSignInService::instance().authenticateInBrowser();
}

} // namespace

// Q_OBJECT in a .cpp file needs the include of tst_signin.moc at the end, or the slots'
// meta-object is not defined. One object serves the whole run, so its members keep their values
// from test to test until init() clears them.
class TestSignIn : public QObject {
    Q_OBJECT

    QList<LoginEvent> m_events;
    // Filled through the pointer that initTestCase() hands to recordToasts, in the order the
    // toasts appear.
    QStringList m_toasts;
    QList<app::account::MfaCodeDialogConfig> m_mfaDialogs;
    // One entry per code tried: nullopt for an accepted code, otherwise the text the dialog would
    // show beneath the input.
    QList<std::optional<QString>> m_mfaAnswers;
    // One entry per dialog, taken as it opens: true would mean that the loading overlay covers it.
    QList<bool> m_overlayDuringMfa;
    // The codes the fake two-factor dialog types, one per try; empty: it cancels.
    QStringList m_typedCodes;
    int m_regionDialogs = 0;
    // Takes the app's calls on the channel of this name. A test that opens the window sets its own
    // answer first, since init() resets the previous one.
    fakes::FakeHostChannel m_window{QStringLiteral("webview_window")};
    fakes::FakeHostChannel m_front{QStringLiteral("bring_window_to_front")};

    // The two-factor dialog as a user works it: types the codes in turn until one is accepted.
    static QCoro::Task<bool> typeCodes(TestSignIn *test, app::account::MfaCodeDialogConfig config) {
        // Both records are made before the first co_await, so they show the state at the moment
        // the dialog opens and not after a code was checked.
        test->m_mfaDialogs.append(config);
        test->m_overlayDuringMfa.append(app::DialogService::instance().isLoadingVisible());
        // A copy, so the loop does not depend on the member while the coroutine is suspended in
        // verify().
        const QStringList codes = test->m_typedCodes;
        for (const QString &code : codes) {
            // The check itself is the app's: the callback comes in with the config, and the dialog
            // merely reports the outcome. An empty answer means accepted and ends the dialog with
            // true.
            const std::optional<QString> answer = co_await config.verify(code);
            test->m_mfaAnswers.append(answer);
            if (!answer)
                co_return true;
        }
        // Reached when the codes have run out, or at once when there are none. The sign-in takes
        // false as a cancel.
        co_return false;
    }

    // The welcome agreement's buttons: 0 agrees, 1 declines.
    int m_welcomeShown = 0;
    // The index of the button to press; while it is empty, nobody presses and the dialog stays
    // open.
    std::optional<int> m_welcomeButton;
    int showWelcome(app::account::WelcomeAgreementActions actions) {
        ++m_welcomeShown;
        app::DialogOptions options;
        options.kind = QStringLiteral("custom");
        options.tag = QString::fromLatin1(app::account::welcomeDialogTag);
        options.closesOnBack = false;
        // The order sets the indexes that m_welcomeButton refers to: 0 runs onAgree, 1 runs
        // onClose.
        options.buttons = {std::move(actions.onAgree), std::move(actions.onClose)};
        const int id = app::DialogService::instance().showDialog(std::move(options));
        if (m_welcomeButton) {
            const int button = *m_welcomeButton;
            // The press waits for the next turn of the event loop, so the caller gets the dialog's
            // id back before either action runs. Pressing here directly would run the action
            // inside the hook. With this as context, the timer is dropped if the test object goes
            // away.
            QTimer::singleShot(
                0, this, [id, button] { app::DialogService::instance().pressButton(id, button); });
        }
        return id;
    }

    // Joins name and type, as in "Login_success/account", so that comparing the whole list checks
    // the number, order and kind of the events in one step.
    QStringList eventNames() const {
        QStringList names;
        for (const LoginEvent &event : m_events)
            names << event.name + u'/' + app::memberName(event.loginType);
        return names;
    }

    static bool hasDialog(const QString &tag) {
        for (const auto &entry : app::DialogService::instance().model().entries()) {
            if (entry.options.tag == tag)
                return true;
        }
        return false;
    }

    static bool signInWithPassword(const QString &email, const QString &password,
                                   bool remember = false) {
        return awaitTask(app::account::signInWithPassword(email, password, remember));
    }

    // Opens the page above "/main", which makes a later return to the main page visible as a
    // change of route.
    static void openSignInPage() {
        app::Navigator::instance().open(QStringLiteral("/signIn"));
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/signIn"));
    }

    // Covers memory, the record file and the preferences. The keys are tested with contains(), so
    // even a stored false counts as something left behind. A failing check in a helper returns
    // from the helper alone; the test is marked as failed but runs on.
    static void expectSignedOutWithNothingStored() {
        QVERIFY(!SessionState::instance().isSignedIn());
        QVERIFY(!app::UserStore::instance().currentAccount().value());
        QVERIFY(!QFile::exists(userInfoFilePath()));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("remember_key")));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("account_key")));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("password_key")));
    }

    // The sign-in failed with `message` and the toast `toast` (none for an empty text).
    void expectFailure(const QString &message, const QString &toast, LoginType type) {
        // Compares the whole list, so a second event or a stray success fails here too. It also
        // guards the next line: on a mismatch the helper returns before first() touches an empty
        // list.
        QCOMPARE(eventNames(), QStringList{QStringLiteral("Login_error/") + app::memberName(type)});
        QCOMPARE(m_events.first().errorMsg, message);
        // An empty toast text demands that no toast was shown at all, not that an empty one
        // appeared.
        QCOMPARE(m_toasts, toast.isEmpty() ? QStringList() : QStringList{toast});
        QVERIFY(BackendFixture::instance().logEntries().contains(QStringLiteral("signInError---") +
                                                                 message));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
    }

private Q_SLOTS:
    // Runs once, before the first test. The preferences are loaded here since init() walks through
    // them before each test.
    void initTestCase() {
        (void)BackendFixture::instance();
        QCoro::waitFor(app::loadPreferenceStore());
        // Comes before the hooks are assigned, so that the test's versions are the ones in force
        // whatever installing may set.
        app::account::install();
        // With these two cleared, no work of the main page or of a sign-out mixes with the sign-in
        // under test.
        app::frameHooks().mainPageStart = {};
        app::frameHooks().signOutCleanup = {};
        auto &hooks = app::account::accountHooks();
        // The hooks are global and hold this, so the test object must outlive any sign-in still
        // running; main() keeps it on the stack until the tests are done.
        hooks.logLoginSuccessEvent = [this](LoginType type, const QString &startDate) {
            m_events.append({QStringLiteral("Login_success"), type, QString(), startDate, {}});
        };
        hooks.logLoginErrorEvent = [this](LoginType type, const QString &message,
                                          const QString &startDate,
                                          const std::optional<QString> &email) {
            m_events.append({QStringLiteral("Login_error"), type, message, startDate, email});
        };
        hooks.showMfaCodeDialog = [this](app::account::MfaCodeDialogConfig config) {
            return typeCodes(this, std::move(config));
        };
        // The dialog has no buttons and ignores the back action, so it stays open until init()
        // resets the dialog service. That lets a test check that it is still there after the
        // sign-in has ended.
        hooks.showUnavailableRegionDialog = [this] {
            ++m_regionDialogs;
            app::DialogOptions options;
            options.kind = QStringLiteral("custom");
            options.tag = regionTag;
            options.closesOnBack = false;
            app::DialogService::instance().showDialog(std::move(options));
        };
        hooks.showWelcomeAgreement = [this](app::account::WelcomeAgreementActions actions) {
            return showWelcome(std::move(actions));
        };
        frametest::recordToasts(this, &m_toasts);

        app::registerFrameRoutes();
        // Registered with an empty QUrl: the tests compare route names and need no page behind
        // them.
        app::Navigator::instance().addRoute(
            app::RouteEntry{QStringLiteral("/signIn"), {}, {}, QUrl()});
        app::Navigator::instance().start(QStringLiteral("/main"));
    }

    // Qt Test calls this before each test function and again before each row of its data, so the
    // rows do not see one another's state either.
    void init() {
        // The state is assigned directly and not reached through a sign-out, so resetting does not
        // depend on the code under test.
        app::UserStore::instance().currentAccount() = std::nullopt;
        SessionState::instance().signState() = SignState::signOut();
        SessionState::instance().webSignInPending() = false;
        QFile::remove(userInfoFilePath());
        // QFile::remove does not delete a folder, and the failed-write test leaves one at this
        // path. Without this line the tests after it could not store their record.
        QDir(userInfoFilePath()).removeRecursively();
        // A copy: the loop deletes keys from the store itself, which must not disturb the
        // iteration.
        const ordered_json values = app::preferenceStore().values();
        for (auto it = values.begin(); it != values.end(); ++it)
            QCoro::waitFor(app::removeStoredKey(QString::fromStdString(it.key())));
        // Has to follow the loop that empties the store. Without the stored consent, the browser
        // tests would meet the welcome agreement before the window.
        QCoro::waitFor(app::savePreference(QStringLiteral("agreed_privacy_policy"), true));
        // Removes a sign-in page left open by a test whose sign-in failed.
        app::Navigator::instance().popUntilRoute(app::isMainRoute);
        app::DialogService::instance().reset();
        server().clearFaults();
        server().clearJournal();
        // Tests change these accounts in place, and the server turns an unbound one into a bound
        // one. Put back here: the demo account asks for a code, the business account does not.
        account(BackendServer::demoEmail).mfaMode = MfaMode::bound;
        account(BackendServer::businessEmail).mfaMode = MfaMode::off;
        account(BackendServer::businessEmail).totpSecret =
            QStringLiteral("MZXW6YTBOI2DKNRXHA4TAMJS");
        account(BackendServer::businessEmail).qrCodeUrl.reset();
        // The log and the records are cleared after the steps above, so that whatever these logged
        // or showed is not counted against the test.
        BackendFixture::instance().clearLog();
        m_events.clear();
        m_toasts.clear();
        m_mfaDialogs.clear();
        m_mfaAnswers.clear();
        m_overlayDuringMfa.clear();
        m_typedCodes.clear();
        m_regionDialogs = 0;
        m_window.clear();
        m_window.setAnswer({});
        m_front.clear();
        m_welcomeShown = 0;
        m_welcomeButton.reset();
    }

    // ---- The chain ----

    void signsInWithoutTwoFactorAndReturnsToTheMainPage() {
        // Without this the route would be "/main" from the start, and the check for the return to
        // it would prove nothing.
        openSignInPage();
        QVERIFY(signInWithPassword(businessEmail(), businessPassword, true));

        const QStringList log = BackendFixture::instance().logEntries();
        const qsizetype passed = log.indexOf(QStringLiteral("MFA not enabled, login pass"));
        // Needed before the next line: with the entry missing, passed would be -1 and passed + 1
        // would be 0, which a success entry at the top of the log would match.
        QVERIFY(passed >= 0);
        QCOMPARE(log.indexOf(QStringLiteral("MFA auth success")), passed + 1);
        QVERIFY(m_mfaDialogs.isEmpty());

        QVERIFY(SessionState::instance().isSignedIn());
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/main"));
        const auto info = app::currentAccountInfo();
        QVERIFY(info);
        QCOMPARE(info->email, std::optional<QString>(businessEmail()));
        QCOMPARE(info->lastPlatform, std::optional<QString>(QStringLiteral("windows_company")));
        QCOMPARE(info->lastPlatform, info->queryPlatform);
        // Asks the server whose token this is, so a token made up on the client's side would fail.
        // A missing token becomes an empty text and does not throw.
        QVERIFY(server().accountForToken(info->token.value_or(QString())));
        // The session is on disk, encrypted.
        const auto stored = awaitTask(app::loadStoredAccount());
        QVERIFY(stored);
        // Read back through the app's own loader, which shows that the token survives being
        // written and read.
        QCOMPARE(app::accountInfoOf(*stored).token, info->token);

        QCOMPARE(eventNames(), QStringList{QStringLiteral("Login_success/account")});
        // Three digits after the point, or six: ".123" and ".123456" pass, ".1234" does not. The
        // anchors refuse extra text on either side.
        static const QRegularExpression date(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}(\d{3})?$)"));
        QVERIFY2(date.match(m_events.first().startDate).hasMatch(),
                 qPrintable(m_events.first().startDate));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());

        // The password left encrypted; the service-token request named the device.
        const auto &journal = server().journal();
        const auto signIn = std::find_if(journal.begin(), journal.end(), [](const auto &entry) {
            return entry.path == baseTokenPath;
        });
        const ordered_json body = ordered_json::parse(signIn->body.toStdString());
        // Comparing the encrypted texts relies on encryptText giving the same result for the same
        // input.
        QCOMPARE(QString::fromStdString(body["password"].get<std::string>()),
                 app::encryptText(businessPassword));
        QVERIFY(!signIn->body.contains(businessPassword.toUtf8()));
        // Both keys are sent with the value null and not left out: operator[] on a const nlohmann
        // object requires that the key exists.
        QVERIFY(body["deviceCode"].is_null() && body["verifyCode"].is_null());
        // Polled, because the preference may be written after the sign-in has already returned
        // true.
        QTRY_VERIFY(app::readBoolPreference(QStringLiteral("remember_key")));
    }

    // The rows fail the same request at different depths: no data, data without a token, a refusal
    // by the server, and a token too long to accept. The expected message shows which check caught
    // it.
    void failuresOfTheServiceTokenLeaveTheUserSignedOut_data() {
        QTest::addColumn<vendorsim::Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("reply without data")
            << vendorsim::Fault::successEnvelope(nullptr) << "GetTokenResponseEntity is null";
        QTest::newRow("data without token")
            << vendorsim::Fault::successEnvelope({{"deviceCode", "d"}}) << "token is null";
        QTest::newRow("refused") << vendorsim::Fault::errorReply(500, QStringLiteral("ERR_SERVER"),
                                                                 QStringLiteral("Service down"))
                                 << "Service down";
        // 5 * 1024 * 1024 gives the 5242880 characters named in the message, far above the limit
        // of 8192. The message masks the token and gives its length, so the log does not grow by 5
        // MB.
        QTest::newRow("token of 5 MB")
            << vendorsim::Fault::successEnvelope({{"token", std::string(5 * 1024 * 1024, 'a')}})
            << "token refused: *** (5242880 characters) is longer than 8192 characters";
    }
    void failuresOfTheServiceTokenLeaveTheUserSignedOut() {
        QFETCH(vendorsim::Fault, fault);
        QFETCH(QString, message);
        server().setFault(serviceTokenPath, fault);
        openSignInPage();
        // Remember is true on purpose: if a failed sign-in stored the e-mail or password, the
        // check for stored keys below would find them.
        QVERIFY(!signInWithPassword(businessEmail(), businessPassword, true));
        expectFailure(message, QStringLiteral("signFailed"), LoginType::account);
        QCOMPARE(m_events.first().email, std::optional<QString>(businessEmail()));
        // The account record is fetched with the token, so a count of zero shows that the chain
        // stopped at the service token.
        QCOMPARE(server().requestsTo(userInfoPath), 0);
        expectSignedOutWithNothingStored();
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/signIn"));
    }

    void aServiceTokenThatCouldWriteHeadersFailsTheSignIn_data() {
        // The rows are shared with other tests; they have to define the column "token", which the
        // test fetches.
        hostiletokens::addRows(hostiletokens::Path::replyRecord);
    }

    // The chain ends before the token is ever sent; neither the log nor the event carries it.
    void aServiceTokenThatCouldWriteHeadersFailsTheSignIn() {
        QFETCH(QString, token);
        server().handOutSessionToken(token);
        openSignInPage();
        QVERIFY(!signInWithPassword(businessEmail(), businessPassword, true));

        QCOMPARE(server().requestsTo(serviceTokenPath), 1);
        QCOMPARE(server().requestsTo(userInfoPath), 0);
        QCOMPARE(hostiletokens::writtenByToken(server(), token), QString());
        // Checked here as well as in expectFailure(), because first() on the next line needs the
        // list to hold an event.
        QCOMPARE(eventNames(), QStringList{QStringLiteral("Login_error/account")});
        const QString message = m_events.first().errorMsg;
        // The rest of the message differs from row to row, so only its start is fixed. The text
        // printed on failure is cut to 200 characters in case the message is very long.
        QVERIFY2(message.startsWith(QStringLiteral("token refused: ")),
                 qPrintable(message.left(200)));
        expectFailure(message, QStringLiteral("signFailed"), LoginType::account);
        QVERIFY(!hostiletokens::logCarries(BackendFixture::instance().logEntries(), token));
        expectSignedOutWithNothingStored();
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/signIn"));
    }

    // Fails at the step after the service token: a valid token has been received by then, yet it
    // must not leave a session or a file behind.
    void aRefusedAccountRecordLeavesTheUserSignedOut() {
        server().setFault(userInfoPath, vendorsim::Fault::errorReply(
                                            500, QStringLiteral("ERR_SERVER"),
                                            QStringLiteral("The account is not available")));
        QVERIFY(!signInWithPassword(businessEmail(), businessPassword, true));
        expectFailure(QStringLiteral("The account is not available"), QStringLiteral("signFailed"),
                      LoginType::account);
        expectSignedOutWithNothingStored();
    }

    // Here the toast carries the server's own text, whereas failures later in the chain show the
    // general "signFailed".
    void aWrongPasswordShowsTheBackendsMessage() {
        QVERIFY(!signInWithPassword(businessEmail(), QStringLiteral("not-the-password")));
        expectFailure(QStringLiteral("Incorrect e-mail or password"),
                      QStringLiteral("Incorrect e-mail or password"), LoginType::account);
        // No service token is asked for once the password has been refused.
        QCOMPARE(server().requestsTo(serviceTokenPath), 0);
        expectSignedOutWithNothingStored();
    }

    // The refusal can come at the first request or after the two-factor step; both must end in the
    // same single dialog.
    void aRefusedRegionShowsOnlyTheDialog_data() {
        QTest::addColumn<QString>("path");
        QTest::newRow("password request") << baseTokenPath;
        QTest::newRow("service token") << serviceTokenPath;
    }
    void aRefusedRegionShowsOnlyTheDialog() {
        QFETCH(QString, path);
        server().setFault(
            path, vendorsim::Fault::errorReply(403, QStringLiteral("ERR_COUNTRY_BLACKLIST"),
                                               QStringLiteral("Not available in your region")));
        // The demo account asks for a code first: the dialog must outlive the overlay's end.
        m_typedCodes = {codeNow(QString::fromLatin1(BackendServer::demoTotpSecret))};
        QVERIFY(!signInWithPassword(demoEmail(), demoPassword()));
        // The empty toast text matters: the dialog already tells the user, so a toast on top would
        // say it twice.
        expectFailure(QStringLiteral("Not available in your region"), QString(),
                      LoginType::account);
        QCOMPARE(m_regionDialogs, 1);
        QVERIFY(hasDialog(regionTag));
        expectSignedOutWithNothingStored();
    }

    // The record file serves the next start of the app. Failing to write it is logged but neither
    // ends the session nor bothers the user with a toast.
    void aFailedWriteOfTheRecordStillSignsIn() {
        // A folder where the file should be: the write fails.
        QVERIFY(QDir().mkpath(userInfoFilePath()));
        openSignInPage();
        QVERIFY(signInWithPassword(businessEmail(), businessPassword, true));
        QVERIFY(SessionState::instance().isSignedIn());
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/main"));
        QCOMPARE(eventNames(), QStringList{QStringLiteral("Login_success/account")});
        QVERIFY(m_toasts.isEmpty());
        const QStringList log = BackendFixture::instance().logEntries();
        // Matches the start alone, as the rest is the reason for the failure and may differ
        // between systems.
        QVERIFY(std::any_of(log.begin(), log.end(), [](const QString &line) {
            return line.startsWith(QStringLiteral("saveUserInfoFile error: "));
        }));
        QTRY_VERIFY(app::readBoolPreference(QStringLiteral("remember_key")));
    }

    // ---- Two-factor ----

    void aBoundAccountAsksForACodeUntilOneIsAccepted() {
        const QString secret = QString::fromLatin1(BackendServer::demoTotpSecret);
        QSignalSpy overlay(&app::DialogService::instance(), &app::DialogService::loadingChanged);
        // The wrong code comes first and the right one second, so a single dialog has to go
        // through a refusal and an acceptance.
        m_typedCodes = {QStringLiteral("000000"), codeNow(secret)};
        // The current code can happen to be 000000. The first try would then be accepted, leaving
        // one answer where the test expects two.
        if (m_typedCodes.first() == m_typedCodes.last())
            m_typedCodes.first() = QStringLiteral("111111");
        QVERIFY(signInWithPassword(demoEmail(), demoPassword()));

        QCOMPARE(m_mfaDialogs.size(), 1);
        const auto &dialog = m_mfaDialogs.first();
        QCOMPARE(dialog.title, QStringLiteral("mfaDialogTitle"));
        // A bound account has its secret already, so the dialog must not show the secret or the
        // fields that go with binding.
        QVERIFY(!dialog.qrUrl && !dialog.secret && !dialog.description && !dialog.prompt);
        QCOMPARE(m_mfaAnswers,
                 (QList<std::optional<QString>>{QStringLiteral("mfaAuthFailTip"), std::nullopt}));
        // The overlay went for the dialog and came back for the rest of the chain.
        QCOMPARE(m_overlayDuringMfa, QList<bool>{false});
        // The four changes are: on at the start, off for the dialog, on again after it, off at the
        // end.
        QCOMPARE(overlay.size(), 4);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QVERIFY(
            BackendFixture::instance().logEntries().contains(QStringLiteral("MFA auth success")));
        QVERIFY(SessionState::instance().isSignedIn());
    }

    void anUnboundAccountBindsItsSecretFirst() {
        // A reference, so the mode read at the end is the one the server set when it accepted the
        // code.
        auto &business = account(BackendServer::businessEmail);
        business.mfaMode = MfaMode::unbound;
        m_typedCodes = {codeNow(business.totpSecret)};
        QVERIFY(signInWithPassword(businessEmail(), businessPassword));
        QCOMPARE(m_mfaDialogs.size(), 1);
        const auto &dialog = m_mfaDialogs.first();
        QCOMPARE(dialog.secret, std::optional<QString>(business.totpSecret));
        QVERIFY(dialog.qrUrl->startsWith(QStringLiteral("otpauth://totp/")));
        QVERIFY(dialog.qrUrl->contains(QStringLiteral("secret=") + business.totpSecret));
        QCOMPARE(dialog.description,
                 std::optional<QString>(QStringLiteral("mfaDialogBindDescription")));
        QCOMPARE(dialog.prompt, std::optional<QString>(QStringLiteral("mfaDialogBindPrompt")));
        // The accepted code is what binds the account; the next sign-in would get the plain
        // dialog.
        QCOMPARE(business.mfaMode, MfaMode::bound);
        QVERIFY(SessionState::instance().isSignedIn());
    }

    void aCancelledDialogEndsTheSignIn_data() {
        QTest::addColumn<bool>("bound");
        QTest::addColumn<QString>("message");
        QTest::newRow("verify") << true << "MFA auth cancel or fail";
        QTest::newRow("bind") << false << "MFA auth bind";
    }
    // init() left m_typedCodes empty, so typeCodes() returns false without trying a code. The two
    // modes report different messages, which shows which branch was taken.
    void aCancelledDialogEndsTheSignIn() {
        QFETCH(bool, bound);
        QFETCH(QString, message);
        account(BackendServer::businessEmail).mfaMode = bound ? MfaMode::bound : MfaMode::unbound;
        QVERIFY(!signInWithPassword(businessEmail(), businessPassword));
        QCOMPARE(m_mfaDialogs.size(), 1);
        expectFailure(message, QStringLiteral("signFailed"), LoginType::account);
        QCOMPARE(server().requestsTo(serviceTokenPath), 0);
        expectSignedOutWithNothingStored();
        // A cancelled dialog must leave the account as it was; above all, an unbound one must not
        // end up bound.
        QCOMPARE(account(BackendServer::businessEmail).mfaMode,
                 bound ? MfaMode::bound : MfaMode::unbound);
    }

    // Roughly one row per field, in the order the messages show them being needed: enable_mfa,
    // first_bind, totp_secret, qrCode_url. A row supplies the fields before the one it breaks, so
    // the expected message can come from that field alone.
    void anIncompleteStatusEndsTheSignInBeforeAnyDialog_data() {
        QTest::addColumn<vendorsim::Fault>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("no data") << vendorsim::Fault::successEnvelope(nullptr)
                                 << "MFA data is null";
        QTest::newRow("refused") << vendorsim::Fault::errorReply(500, QStringLiteral("ERR_SERVER"),
                                                                 QStringLiteral("Busy"))
                                 << "MFA status request failed, Busy";
        QTest::newRow("no enable_mfa")
            << vendorsim::Fault::successEnvelope({{"first_bind", true}}) << "MFA enableMfa is null";
        QTest::newRow("no first_bind") << vendorsim::Fault::successEnvelope(
                                              {{"enable_mfa", true}, {"totp_secret", "MZXW6YTB"}})
                                       << "MFA firstBind is null";
        QTest::newRow("empty secret")
            << vendorsim::Fault::successEnvelope(
                   {{"enable_mfa", true}, {"first_bind", true}, {"totp_secret", ""}})
            << "MFA totpSecret is null";
        // With first_bind false the account still has to bind, and that dialog needs the QR
        // address. A bound account does without it.
        QTest::newRow("bind without QR address")
            << vendorsim::Fault::successEnvelope({{"enable_mfa", true},
                                                  {"first_bind", false},
                                                  {"totp_secret", "MZXW6YTB"},
                                                  {"qrCode_url", nullptr}})
            << "MFA qrcodeUrl is null";
    }
    void anIncompleteStatusEndsTheSignInBeforeAnyDialog() {
        QFETCH(vendorsim::Fault, fault);
        QFETCH(QString, message);
        // The fault replaces the server's reply, so the mode of the account plays no part here.
        server().setFault(mfaCheckPath, fault);
        QVERIFY(!signInWithPassword(businessEmail(), businessPassword));
        QVERIFY(m_mfaDialogs.isEmpty());
        expectFailure(message, QStringLiteral("signFailed"), LoginType::account);
        expectSignedOutWithNothingStored();
    }

    // Text that is not JSON, an HTML error page and a well-formed reply without the expected field
    // all say nothing about the code. The user gets the network tip and is not told that the code
    // was wrong.
    void aCodeCheckWithoutAnAnswerIsANetworkError() {
        for (const vendorsim::Fault &fault :
             {vendorsim::Fault::nonJsonBody(), vendorsim::Fault::htmlErrorPage(502),
              vendorsim::Fault::successEnvelope({{"other", true}})}) {
            server().setFault(totpValidPath, fault);
            QCOMPARE(
                awaitTask(app::account::verifyTotpCode(
                    QStringLiteral("123456"), QString::fromLatin1(BackendServer::demoTotpSecret))),
                std::optional<QString>(QStringLiteral("mfaNetworkErrorTip")));
        }
        server().clearFaults();
        // The counter-check: with the faults gone, the same function accepts a right code and
        // returns no message, so the tips above came from the replies.
        QCOMPARE(awaitTask(app::account::verifyTotpCode(
                     codeNow(QString::fromLatin1(BackendServer::demoTotpSecret)),
                     QString::fromLatin1(BackendServer::demoTotpSecret))),
                 std::optional<QString>());
    }

    // ---- The browser sign-in ----

    void theUrlCarriesANewEncryptedClientCode() {
        // Builds the address twice, because a client id that is fixed or reused shows only when
        // two are compared.
        auto &service = app::account::WebSignInService::instance();
        const QString first = service.buildWebSignInUrl(QStringLiteral("vantoqor"));
        const QString second = service.buildWebSignInUrl(QStringLiteral("vantoqor"));
        const QString prefix =
            app::AppContext::instance().config().webSignInUrl + QStringLiteral("?clientCode=");
        QStringList clientIds;
        for (const QString &url : {first, second}) {
            QVERIFY(url.startsWith(prefix));
            const QString value = url.mid(prefix.size());
            // Encrypted text written as Base64 may hold "+", "/" and "=". Left raw in a query, "+"
            // is often read as a space, so they must be percent-encoded; "%" itself is allowed.
            for (const char *forbidden : {"+", "/", "=", "?", "&"})
                QVERIFY2(!value.contains(QLatin1String(forbidden)), qPrintable(value));
            // Undoes the steps in reverse: percent-decoding first, decryption second.
            const QString plain = app::decryptStoredText(
                QString::fromUtf8(QByteArray::fromPercentEncoding(value.toLatin1())));
            // Compact JSON, keys in their order.
            QVERIFY(!plain.contains(u' '));
            // ordered_json keeps the keys as they were written. The default json type sorts them
            // by name, which would hide their real order.
            const ordered_json code = ordered_json::parse(plain.toStdString());
            QStringList keys;
            for (const auto &[key, item] : code.items())
                keys << QString::fromStdString(key);
            QCOMPARE(keys, (QStringList{"scheme", "currentDate", "clientId", "deviceType",
                                        "downloadSource"}));
            // The caller passes the bare scheme "vantoqor"; the client code carries it with "://"
            // added.
            QCOMPARE(code["scheme"].get<std::string>(), "vantoqor://");
            QCOMPARE(code["deviceType"].get<std::string>(), "windows");
            QCOMPARE(code["downloadSource"].get<std::string>(), "windows_official");
            QVERIFY(code["currentDate"].is_number_integer());
            // The value counts milliseconds, so the test allows five seconds between building the
            // address and checking it.
            QVERIFY(qAbs(code["currentDate"].get<qint64>() - QDateTime::currentMSecsSinceEpoch()) <
                    5000);
            const QUuid id(QString::fromStdString(code["clientId"].get<std::string>()));
            QCOMPARE(id.version(), QUuid::Random);
            // 32 hex digits and 4 hyphens make 36. QUuid would also parse the form with braces,
            // which has 38 characters, so the length is checked separately.
            QCOMPARE(QString::fromStdString(code["clientId"].get<std::string>()).size(), 36);
            clientIds << QString::fromStdString(code["clientId"].get<std::string>());
        }
        QVERIFY(clientIds.first() != clientIds.last());
    }

    void theBrowserSignInCompletesTheChain() {
        // Fetched before the window opens, as the page in the browser would do. The lambda below
        // keeps its own copy because it runs later.
        const QString baseToken = baseTokenFor(businessEmail(), businessPassword);
        m_window.setAnswer([baseToken](engine::MethodCall) {
            return answerWindow({callbackFor(baseToken, QStringLiteral("password")), {}}, nullptr);
        });
        // Returns before the chain is finished, so the checks that follow poll the state and the
        // events.
        app::account::startWebSignIn();
        QTRY_VERIFY(SessionState::instance().isSignedIn());
        // Two events in this order: the browser step reports H5, then the shared chain that it
        // hands the base token to reports account.
        QTRY_COMPARE(eventNames(), (QStringList{QStringLiteral("Login_success/H5"),
                                                QStringLiteral("Login_success/account")}));
        QCOMPARE(m_welcomeShown, 0);

        QCOMPARE(m_window.methods(), QStringList{QStringLiteral("authenticate")});
        const QVariantMap arguments = m_window.calls().first().arguments.toMap();
        QVERIFY(arguments.value(QStringLiteral("url"))
                    .toString()
                    .startsWith(app::AppContext::instance().config().webSignInUrl +
                                QStringLiteral("?clientCode=")));
        QCOMPARE(arguments.value(QStringLiteral("callbackUrlScheme")).toString(),
                 QStringLiteral("vantoqor"));
        // 300000 ms are five minutes, the time the user has to finish in the browser window.
        QCOMPARE(arguments.value(QStringLiteral("timeoutMs")).toInt(), 300000);
        QTRY_COMPARE(m_front.methods(), QStringList{QStringLiteral("bringToFront")});
        QVERIFY(!SessionState::instance().webSignInPending().value());
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        // The callback holds the base token: it is never written to the log.
        const QStringList log = BackendFixture::instance().logEntries();
        QVERIFY(std::none_of(log.begin(), log.end(),
                             [&](const QString &line) { return line.contains(baseToken); }));
    }

    void theCallbackIsChecked_data() {
        QTest::addColumn<QString>("callback");
        QTest::addColumn<QString>("message");
        const QString missing = QStringLiteral("baseToken or type is null");
        QTest::newRow("other path") << "vantoqor://auth/other?token=t&type=password"
                                    << "host or path error";
        QTest::newRow("other host") << "vantoqor://login/callback?token=t&type=password"
                                    << "host or path error";
        QTest::newRow("no token") << "vantoqor://auth/callback?type=password" << missing;
        QTest::newRow("empty token") << "vantoqor://auth/callback?token=&type=password" << missing;
        QTest::newRow("no type") << "vantoqor://auth/callback?token=t" << missing;
        QTest::newRow("empty type") << "vantoqor://auth/callback?token=t&type=" << missing;
        QTest::newRow("not a URL") << ""
                                   << "host or path error";
    }
    void theCallbackIsChecked() {
        QFETCH(QString, callback);
        QFETCH(QString, message);
        m_window.setAnswer([callback](engine::MethodCall) {
            return answerWindow({callback, {}}, nullptr);
        });
        QVERIFY(!awaitTask(app::account::WebSignInService::instance().authenticateInBrowser()));
        expectFailure(message, QStringLiteral("signFailed"), LoginType::H5);
        // No account is known yet at this point, so the event carries no e-mail, unlike a failed
        // password sign-in.
        QCOMPARE(m_events.first().email, std::nullopt);
        // A refused callback must not reach the shared chain, whose two-factor check would show up
        // as a request here.
        QCOMPARE(server().requestsTo(mfaCheckPath), 0);
        // The window did navigate to the callback.
        QVERIFY(!SessionState::instance().webSignInPending().value());
    }

    void aSecondSignInWhileSignedInIsRefused() {
        SessionState::instance().signState() = SignState::signIn();
        // The callback is well formed, so the failure cannot come from the checks on host, path,
        // token or type; it comes from the state set above.
        m_window.setAnswer([](engine::MethodCall) {
            return answerWindow({callbackFor(QStringLiteral("t"), QStringLiteral("password")), {}},
                                nullptr);
        });
        QVERIFY(!awaitTask(app::account::WebSignInService::instance().authenticateInBrowser()));
        expectFailure(QStringLiteral("pleaseDonotSignInRepeatedly"),
                      QStringLiteral("pleaseDonotSignInRepeatedly"), LoginType::H5);
    }

    void aWindowThatEndsWithoutCallbackLeavesThePasswordSignInOffered_data() {
        QTest::addColumn<QString>("code");
        QTest::newRow("closed") << "canceled";
        QTest::newRow("timed out") << "timeout";
        QTest::newRow("busy") << "busy";
    }
    void aWindowThatEndsWithoutCallbackLeavesThePasswordSignInOffered() {
        QFETCH(QString, code);
        m_window.setAnswer([code](engine::MethodCall) {
            return answerWindow({{}, code}, nullptr);
        });
        QVERIFY(!awaitTask(app::account::WebSignInService::instance().authenticateInBrowser()));
        // The text is the error code, ": " and the message thrown by answerWindow(), for example
        // "canceled: the window answered canceled".
        expectFailure(code + QStringLiteral(": the window answered ") + code,
                      QStringLiteral("signFailed"), LoginType::H5);
        // Stays true since no callback arrived, while the tests with a callback find it false.
        // Both belong to the rule that the flag is cleared by the callback and not by the end of
        // the attempt.
        QVERIFY(SessionState::instance().webSignInPending().value());
        QTRY_COMPARE(m_front.methods(), QStringList{QStringLiteral("bringToFront")});
    }

    void onlyOneWindowOpensAtATime() {
        // Declared before the task that waits on it, so it is destroyed after that task.
        WindowGate gate;
        m_window.setAnswer([&gate](engine::MethodCall) {
            return answerWindow({{}, QStringLiteral("canceled")}, &gate);
        });
        auto &service = app::account::WebSignInService::instance();
        std::optional<bool> first;
        // The task starts running at once and stops at the gate. Awaiting it here would block,
        // because the gate is opened further down in this same function.
        QCoro::Task<> running = authenticate(&first);
        // Waits until the window is really open; otherwise the next call might be the first
        // attempt and not the second.
        QTRY_COMPARE(m_window.calls().size(), 1);
        QVERIFY(!awaitTask(service.authenticateInBrowser()));
        QCOMPARE(m_window.calls().size(), 1);
        // The running attempt keeps its overlay.
        QVERIFY(app::DialogService::instance().isLoadingVisible());
        // The refused attempt leaves no event behind; the single one counted at the end belongs to
        // the first attempt.
        QVERIFY(m_events.isEmpty());
        Q_EMIT gate.closed();
        // An empty optional does not equal false, so this waits for the attempt to end and checks
        // its result together.
        QTRY_COMPARE(first, std::optional<bool>(false));
        QCOMPARE(m_events.size(), 1);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
    }

    void theAgreementComesBeforeTheWindow_data() {
        QTest::addColumn<int>("button");
        QTest::addColumn<bool>("opens");
        QTest::newRow("agree") << 0 << true;
        QTest::newRow("decline") << 1 << false;
    }
    void theAgreementComesBeforeTheWindow() {
        QFETCH(int, button);
        QFETCH(bool, opens);
        // Takes back the consent that init() stores, which is what makes the agreement appear.
        QVERIFY(awaitTask(app::removeStoredKey(QStringLiteral("agreed_privacy_policy"))));
        m_window.setAnswer([](engine::MethodCall) {
            return answerWindow({{}, QStringLiteral("canceled")}, nullptr);
        });
        m_welcomeButton = button;
        fakes::awaitDone(app::account::WebSignInService::instance().startWebSignIn());
        QCOMPARE(m_welcomeShown, 1);
        QVERIFY(!hasDialog(QString::fromLatin1(app::account::welcomeDialogTag)));
        // Agreeing stores the consent; declining must not, or the next attempt would skip the
        // question.
        QCOMPARE(app::readBoolPreference(QStringLiteral("agreed_privacy_policy")), opens);
        QTRY_COMPARE(m_window.calls().size(), opens ? 1 : 0);
        if (!opens) {
            // Polling cannot prove an absence, as a count of 0 matches at once. The test lets the
            // event loop run for 50 ms and then looks again.
            QTest::qWait(50);
            QCOMPARE(m_window.calls().size(), 0);
            QVERIFY(m_events.isEmpty());
            return;
        }
        // Accepted once, never asked again.
        QTRY_COMPARE(m_events.size(), 1);
        // Nobody would press a button now, so an agreement shown again would raise the count to 2
        // and keep the window from opening.
        m_welcomeButton.reset();
        fakes::awaitDone(app::account::WebSignInService::instance().startWebSignIn());
        QCOMPARE(m_welcomeShown, 1);
        QTRY_COMPARE(m_window.calls().size(), 2);
    }
};

int main(int argc, char **argv) {
    // Comes before the application object, so that whatever it prepares is in place when Qt starts
    // up.
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestSignIn test;
    // Returns 0 when the tests pass and a non-zero value otherwise, which becomes the exit code.
    // The arguments go to Qt Test, so a single test can be run by its name.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signin.moc"
