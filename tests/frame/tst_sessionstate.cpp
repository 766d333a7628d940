/*
 * Checks the reactive values the app's state is built on, then the session state made from them,
 * and last the helpers for the account and its token. In a session, listeners on the sign state
 * and the token state set each other, so one assignment can set off a chain. The tests follow that
 * chain through the order of the log messages, a count of clean-ups and the notices asked for.
 * Fake hooks installed once for the run record the clean-ups and notices in the test object, and
 * init() clears these records.
 */
#include "app/frame/applogger.h"
#include "app/frame/framehooks.h"
#include "app/frame/sessionstate.h"
#include "app/frame/themechoice.h"
#include "app/frame/userstore.h"
#include "frametestenv.h"

#include <QtTest>

#include <qcoro/qcorotask.h>

using app::SignState;
using app::TokenState;

class TestSessionState : public QObject {
    Q_OBJECT

private:
    // One sandbox serves the whole run, since the log sink is configured once. Tests tell their
    // own log lines apart by m_logMark and do not delete the file.
    std::unique_ptr<frametest::XdgSandbox> m_sandbox;
    // Index of the first log line that newLogMessages() has not returned yet.
    qsizetype m_logMark = 0;
    // Counts clean-ups that were started, including those that then fail.
    int m_cleanups = 0;
    bool m_cleanupFails = false;
    std::vector<app::NoticeDialogRequest> m_notices;

    // The messages logged since the last call, without their time and level.
    QStringList newLogMessages() {
        const QStringList lines = app::readLogLines(app::AppLogger::instance());
        QStringList messages;
        // section() returns all that follows the first " INFO ". A line of another level would
        // give an empty string, so the expected lists also check that the messages are logged as
        // INFO.
        for (qsizetype i = m_logMark; i < lines.size(); ++i)
            messages << lines[i].section(QStringLiteral(" INFO "), 1);
        // Moves the mark to the end, so a line is handed out once. Calling the method and ignoring
        // its result therefore discards what was logged so far.
        m_logMark = lines.size();
        return messages;
    }

    // A fresh session with its listeners, as the session's start registers them.
    std::unique_ptr<app::SessionState> listeningSession() {
        auto session = std::make_unique<app::SessionState>();
        session->listenSessionState();
        return session;
    }

    // A signed-in session whose start has been logged already.
    std::unique_ptr<app::SessionState> signedInSession() {
        auto session = listeningSession();
        // The assignment runs the listeners, which validate the token and log two lines; the next
        // call throws these away so that a test sees just its own.
        session->signState() = SignState::signIn();
        newLogMessages();
        return session;
    }

    // Takes its context as parameters, which are copied into the coroutine frame. The hook that
    // calls it is a plain lambda handing on the task, so nothing here depends on a lambda's
    // captures after a suspension.
    static QCoro::Task<> fakeCleanup(TestSessionState *test, app::SessionState *state) {
        ++test->m_cleanups;
        // Inside a coroutine the exception is kept in the task and reaches whoever awaits it, not
        // the code that merely made the call.
        if (test->m_cleanupFails)
            throw std::runtime_error("no route");
        // The real clean-up resets the state; the listeners must bear that.
        state->connectionState() = app::ConnectionState(0);
        // Makes the function a coroutine; without a co_ keyword it would be an ordinary function
        // lacking its return value.
        co_return;
    }

private Q_SLOTS:
    void initTestCase() {
        // Made before the log sink is configured, so that the log does not land in the real user's
        // directories.
        m_sandbox = std::make_unique<frametest::XdgSandbox>();
        frametest::setUpAppContext();
        QCoro::waitFor(app::configureLogSink(app::AppLogger::instance()));
        auto &hooks = app::frameHooks();
        // The hooks are shared by the whole process and capture this object, so their records are
        // reset in init() while the hooks themselves stay.
        hooks.signOutCleanup = [this](app::SessionState &state) {
            return fakeCleanup(this, &state);
        };
        hooks.showNoticeDialog = [this](app::NoticeDialogRequest request) {
            m_notices.push_back(std::move(request));
        };
        // Wraps the key in marks, so a test can tell a translated text from a raw key: "warn"
        // becomes "«warn»".
        hooks.translate = [](const QString &key) { return QStringLiteral("«%1»").arg(key); };
    }
    void init() {
        // Discards lines left by the test or data row before.
        newLogMessages();
        m_cleanups = 0;
        m_cleanupFails = false;
        m_notices.clear();
    }
    // The user store is a singleton, so an account left in it would be found by the next test.
    void cleanup() { app::UserStore::instance().currentAccount() = std::nullopt; }

    void notifiesOnFirstAssignmentAndOnChangeOnly() {
        app::Reactive<app::ConnectionState> state{app::ConnectionState(0)};
        QList<int> seen;
        auto subscription =
            state.listen([&](const app::ConnectionState &value) { seen << value.state(); });
        state = app::ConnectionState(0); // first assignment, equal to the creation value
        state = app::ConnectionState(0);
        state = app::ConnectionState(2);
        state = app::ConnectionState(2);
        state = app::ConnectionState(0);
        // Of five assignments three are heard: the first 0 although it equals the initial value,
        // then 2, then 0 again. The two repeats are silent.
        QCOMPARE(seen, QList<int>({0, 2, 0}));

        subscription.cancel();
        // The value still changes after cancel(), but the list stays as it was because nobody
        // listens any more.
        state = app::ConnectionState(1);
        QCOMPARE(seen, QList<int>({0, 2, 0}));
    }

    void comparesThemeChoicesByModeOnly() {
        app::Reactive<app::ThemeChoice> choice{
            app::ThemeChoice(app::ThemeMode::system, "darkModeAutomatic", "darkModeAutomatic")};
        int notified = 0;
        auto subscription = choice.listen([&](const app::ThemeChoice &) { ++notified; });
        choice = app::ThemeChoice(app::ThemeMode::dark, "darkModeManuallyDark", "darkModeEnable");
        // The mode is dark again, so this counts as equal although both labels differ. The
        // assignment is dropped entirely, and the label checked below is still the one from the
        // first.
        choice = app::ThemeChoice(app::ThemeMode::dark, "other", "labels");
        QCOMPARE(notified, 1);
        QCOMPARE(choice().labelKey(), QStringLiteral("darkModeManuallyDark"));
    }

    void dropsAListenerWithItsContext() {
        app::Reactive<int> value{0};
        int heard = 0;
        // Each listener holds the token: its use count tells how many are still registered.
        const auto token = std::make_shared<int>(0);
        auto context = std::make_unique<QObject>();
        // The returned subscription is not kept; with a context object the listener lives until
        // that object is destroyed.
        for (int visit = 0; visit < 3; ++visit)
            value.listen(context.get(), [&heard, token](int) { ++heard; });
        value = 1;
        QCOMPARE(heard, 3);
        // The test's own pointer and the copies in three listeners make four.
        QCOMPARE(token.use_count(), 4);
        context.reset();
        // Back to one: destroying the context has also freed the listeners, not just silenced
        // them.
        QCOMPARE(token.use_count(), 1);
        value = 2;
        QCOMPARE(heard, 3);

        // A value that goes before its listener's context leaves nothing behind either.
        auto shortLived = std::make_unique<app::Reactive<int>>(0);
        auto survivor = std::make_unique<QObject>();
        shortLived->listen(survivor.get(), [token](int) {});
        shortLived.reset();
        QCOMPARE(token.use_count(), 1);
        // The context now goes after the value it listened to, and its destruction must not reach
        // for that value.
        survivor.reset();
    }

    void ignoresAssignmentsOnceDisposed() {
        app::Reactive<bool> flag{false};
        int notified = 0;
        auto subscription = flag.listen([&](bool) { ++notified; });
        // After disposal an assignment neither notifies nor changes the value, so the flag still
        // reads false below.
        flag.dispose();
        flag = true;
        QCOMPARE(notified, 0);
        QCOMPARE(flag(), false);
    }

    void firstStartWithoutAnAccountCleansUpOnce() {
        auto session = listeningSession();
        // Registers a second time on purpose. Had it added a second set of listeners, each message
        // below would appear twice and the clean-up would be counted twice.
        session->listenSessionState();
        session->signState() = SignState::signOut();
        // The sign-state listener logs first and then sets the token state to false, whose own
        // listener logs the second line.
        QCOMPARE(newLogMessages(), QStringList({"signStateChanged, state:signOut",
                                                "tokenStateChanged, state:false"}));
        QCOMPARE(m_cleanups, 1);
        QCOMPARE(session->tokenState()(), TokenState(false));
        QVERIFY(m_notices.empty());

        // Now equal: no listener runs again.
        session->signState() = SignState::signOut();
        QVERIFY(newLogMessages().isEmpty());
        QCOMPARE(m_cleanups, 1);
    }

    void signInValidatesTheToken() {
        auto session = listeningSession();
        session->signState() = SignState::signIn();
        QCOMPARE(newLogMessages(),
                 QStringList({"signStateChanged, state:signIn", "tokenStateChanged, state:true"}));
        QCOMPARE(m_cleanups, 0);
        QVERIFY(session->isSignedIn());
    }

    void anInvalidTokenSignsOut() {
        auto session = signedInSession();
        // Starts the chain at the token state, so the two messages come in the opposite order from
        // a direct sign-out.
        app::applyBackendErrorCode(QStringLiteral("ERR_TOKEN_EXPIRED"), *session);
        // The token listener runs first and signs out; the sign-state listener's own
        // assignment of false is equal and notifies nobody.
        QCOMPARE(newLogMessages(), QStringList({"tokenStateChanged, state:false",
                                                "signStateChanged, state:signOut"}));
        // Both listeners ran, yet the clean-up must happen once for the whole chain.
        QCOMPARE(m_cleanups, 1);
        QCOMPARE(session->signState()(), SignState::signOut());
        QCOMPARE(session->tokenState()(), TokenState(false));
    }

    void goingOfflineShowsTheNoticeAndCleansUp() {
        auto session = signedInSession();
        session->signState() = SignState::offLine();
        QCOMPARE(newLogMessages(), QStringList({"signStateChanged, state:offLine",
                                                "tokenStateChanged, state:false"}));
        QCOMPARE(m_notices.size(), std::size_t(1));
        QCOMPARE(m_notices[0].content, QStringLiteral("«offline»"));
        QCOMPARE(m_notices[0].title, QStringLiteral("«warn»"));
        QVERIFY(m_notices[0].dismissible);
        // The notice carries neither a tag nor a confirm action; it can just be dismissed.
        QVERIFY(!m_notices[0].tag);
        QVERIFY(!m_notices[0].onConfirm);
        QCOMPARE(m_cleanups, 1);
        // No signOut message was logged, so the state is still offLine, and isSignedOut() has to
        // count that as signed out.
        QVERIFY(session->isSignedOut());
    }

    void aFailingCleanupStaysInside() {
        m_cleanupFails = true;
        auto session = listeningSession();
        session->signState() = SignState::signOut();
        // The failure is logged between the two state messages: the exception is caught and the
        // token state is still set to false afterwards.
        QCOMPARE(newLogMessages(),
                 QStringList({"signStateChanged, state:signOut", "signOutCleanup failed: no route",
                              "tokenStateChanged, state:false"}));
        QCOMPARE(session->tokenState()(), TokenState(false));
    }

    void appliesBackendErrorCodes_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QStringList>("log");
        // The two lists hold the same messages in different orders, which tells whether a code
        // acts on the token state or on the sign state first.
        const QStringList tokenFirst = {"tokenStateChanged, state:false",
                                        "signStateChanged, state:signOut"};
        const QStringList signFirst = {"signStateChanged, state:signOut",
                                       "tokenStateChanged, state:false"};
        for (const char *code : {"BLACK_TOKEN", "ERR_TOKEN_EXPIRED", "ERR_INVALID_TOKEN",
                                 "ERR_ABNORMAL_TOKEN", "ERR_TOKEN_NOT_EXIST"})
            QTest::newRow(code) << QString::fromLatin1(code) << tokenFirst;
        QTest::newRow("PWD_HAS_MODIFIED") << QStringLiteral("PWD_HAS_MODIFIED") << signFirst;
        QTest::newRow("other code") << QStringLiteral("ERR_NODE_NOT_FOUND") << QStringList();
        // Codes are matched by exact case, so this spelling changes nothing.
        QTest::newRow("lower-case token code")
            << QStringLiteral("err_token_expired") << QStringList();
        QTest::newRow("empty code") << QString() << QStringList();
    }
    void appliesBackendErrorCodes() {
        QFETCH(QString, code);
        QFETCH(QStringList, log);
        auto session = signedInSession();
        app::applyBackendErrorCode(code, *session);
        QCOMPARE(newLogMessages(), log);
        // An empty log list means the code must leave the session alone, and the remaining
        // expectations follow from that: no clean-up, still signed in, token still valid.
        QCOMPARE(m_cleanups, log.isEmpty() ? 0 : 1);
        QCOMPARE(session->isSignedIn(), log.isEmpty());
        QCOMPARE(session->tokenState()().valid(), log.isEmpty());
    }

    void answersTheCurrentToken() {
        auto &account = app::UserStore::instance().currentAccount();
        QCOMPARE(app::currentToken(), QString());
        // Without an account there is nothing to hold the token, so the call is ignored and
        // creates no account.
        app::setSessionToken(QStringLiteral("ignored"));
        QCOMPARE(account(), std::nullopt);

        // A JSON null token must read as an empty string, the same answer as having no account.
        account = app::AccountRecord({{"token", nullptr}, {"uuid", "u"}});
        QCOMPARE(app::currentToken(), QString());
        int notified = 0;
        auto subscription = account.listen([&](const auto &) { ++notified; });
        app::setSessionToken(QStringLiteral("tok-2"));
        QCOMPARE(app::currentToken(), QStringLiteral("tok-2"));
        // The token is replaced inside the current account without telling the account's
        // listeners.
        QCOMPARE(notified, 0);
    }

    // In the expected records the fetched fields come first, followed by the fields the session
    // keeps for itself.
    void copiesTheFetchedAccount_data() {
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("fetched");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray current(
            R"({"token":"mine","email":"old@e","lastPlatform":"win","pwdIsNull":true})");
        // The server's "token" and "lastPlatform" give way to the session's "mine" and "win", and
        // the empty newToken replaces nothing. "pwdIsNull" disappears because the fetched record
        // does not have it.
        QTest::newRow("empty newToken keeps the token")
            << current
            << QByteArray(
                   R"({"token":"server","newToken":"","lastPlatform":"x","email":"new@e","uuid":"u"})")
            << QByteArray(R"({"email":"new@e","uuid":"u","token":"mine","lastPlatform":"win"})");
        // "fresh" ends up under "token" and newToken itself is not carried over. A fetched null,
        // like the email here, is copied as null.
        QTest::newRow("newToken replaces the token")
            << current << QByteArray(R"({"newToken":"fresh","email":null})")
            << QByteArray(R"({"email":null,"token":"fresh","lastPlatform":"win"})");
        // Without a fetched record the email and the other profile fields go too; token and
        // lastPlatform remain.
        QTest::newRow("no fetched record leaves the session fields")
            << current << QByteArray() << QByteArray(R"({"token":"mine","lastPlatform":"win"})");
        // One kept from a file of an earlier start: the session's fields keep no refused token.
        QTest::newRow("a refused newToken held is dropped")
            << QByteArray(R"({"token":"mine","newToken":"a\r\nX-Evil: 1","lastPlatform":"win"})")
            << QByteArray(R"({"email":"new@e"})")
            << QByteArray(
                   R"({"email":"new@e","token":"mine","newToken":null,"lastPlatform":"win"})");
        // A newToken already held stays beside the token and does not replace it; only a fetched
        // one does that.
        QTest::newRow("a newToken held that could be sent stays")
            << QByteArray(R"({"token":"mine","newToken":"held","lastPlatform":"win"})")
            << QByteArray(R"({"email":"new@e"})")
            << QByteArray(
                   R"({"email":"new@e","token":"mine","newToken":"held","lastPlatform":"win"})");
    }
    void copiesTheFetchedAccount() {
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, fetched);
        QFETCH(QByteArray, expected);
        app::AccountRecord currentRecord(nlohmann::ordered_json::parse(current.toStdString()));
        std::optional<app::AccountRecord> fetchedRecord;
        // An empty column stands for having no fetched record, which differs from a record with no
        // fields.
        if (!fetched.isEmpty())
            fetchedRecord =
                app::AccountRecord(nlohmann::ordered_json::parse(fetched.toStdString()));
        app::copyUserInfo(currentRecord, fetchedRecord);
        // Compares the serialized text, so the order of the fields is checked along with their
        // values.
        QCOMPARE(QByteArray::fromStdString(currentRecord.json().dump()), expected);
    }
};

QTEST_GUILESS_MAIN(TestSessionState)
#include "tst_sessionstate.moc"
