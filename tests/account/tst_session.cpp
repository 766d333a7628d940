/*
 * Drives the account session through restore, sign-out and refresh against a simulated backend and
 * checks what is left in memory, on disk and in the server's journal. The hooks are wired once to
 * counters and a gate in the fixture, so a test can hold the core stop and tell when a clean-up
 * has finished. Before each test and data row the shared stores, the files, the journal and the
 * counters are reset. A test then prepares a stored file or preferences, assigns the sign state or
 * calls an account function, and waits for the outcome. Restore and sign-out work on sessions of
 * their own, refresh on the global one.
 */
#include "tests/api/backendfixture.h"
#include "tests/api/hostiletokens.h"

#include "app/account/accountfetch.h"
#include "app/account/accounthooks.h"
#include "app/account/install.h"
#include "app/account/session.h"
#include "app/account/signinerrors.h"
#include "app/api/backendapi.h"
#include "app/core/platformfacilities.h"
#include "app/frame/aeshelpers.h"
#include "app/frame/appfiles.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/framehooks.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/frame/windowshell.h"
#include "engine/methodchannel.h"
#include "tests/fakes/awaittask.h"
#include "tests/fakes/fakeplatform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>

#include <qcoro/qcorosignal.h>

// Lets a fault be a column of test data, which QTest stores by meta type. The macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(vendorsim::Fault)

using app::ConnectionState;
using app::SessionState;
using app::SignState;
using fakes::awaitDone;
using fakes::awaitTask;
using nlohmann::ordered_json;

namespace {

const QString userInfoPath = QStringLiteral("/vantoClient/api/c-end/user-info");
const QString unreadPath = QStringLiteral("/vantoClient/api/workTicket/unread/query");
const QString freeLinesPath = QStringLiteral("/vantoClient/api/c-end/store/free-lines");
// The order counts: presentLocationKeys() keeps it, and the tests compare its result with this
// whole list.
const QStringList locationKeys = {
    QStringLiteral("selected_location_key"), QStringLiteral("connect_type_key"),
    QStringLiteral("location_list_key"), QStringLiteral("recent_location_key")};
// A successful restore is expected to remove only "finished" for the demo account and all three
// for the business one. existingReportFolders() answers in this order.
const QStringList reportFolders = {QStringLiteral("pending"), QStringLiteral("processing"),
                                   QStringLiteral("finished")};

vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

QString storedFilePath() {
    return awaitTask(app::getUserInfoFilePath());
}

// A file that is missing or cannot be opened reads as an empty text, so a test that cares about
// the difference has to ask QFile::exists as well.
QString storedFileText() {
    QFile file(storedFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The stand-in's record of an account, with the session token the client would keep.
ordered_json accountJson(const char *email, const char *token) {
    // Works on a copy, so a test can change or erase fields without altering the account the
    // server answers with.
    ordered_json info = server().accounts().at(QString::fromLatin1(email)).info;
    info["token"] = token;
    return info;
}

// Writes the account file in the form the app saves today or, with `encrypted` false, as plain
// JSON. A failed QVERIFY in here returns from this helper only, and the calling test carries on.
void storeAccount(const ordered_json &json, bool encrypted) {
    if (encrypted) {
        // A separate store keeps the global one empty, so an account found there after a restore
        // must have come from the file.
        app::UserStore store;
        store.currentAccount() = app::AccountRecord(json);
        QVERIFY(awaitTask(app::saveUserInfoFile(store)));
    } else {
        app::writeTextFile(QString::fromStdString(json.dump()), storedFilePath());
    }
}

// Holds the core stop until the test opens it.
class StopGate : public QObject {
    Q_OBJECT
Q_SIGNALS:
    // Wakes only a stop that is already waiting. An emission before gatedStop() reaches its
    // co_await is lost and the stop would hang.
    void opened();
};

// The host's side of the tray channel: the calls it received.
class TrayRecorder {
public:
    // The handler holds its own reference to the list, so a call that arrives after the recorder
    // is gone still has a place to go. Each call is answered with an empty value.
    TrayRecorder() : m_calls(std::make_shared<QList<engine::MethodCall>>()) {
        engine::MethodChannel(QStringLiteral("system_tray"), engine::ChannelSide::Host)
            .setMethodCallHandler(
                [calls = m_calls](engine::MethodCall call) -> QCoro::Task<QVariant> {
                    calls->append(call);
                    co_return QVariant();
                });
    }
    // Gives one entry per setSystemTrayInfo call, in order of arrival. A call without an icon path
    // yields an empty string instead of being skipped, so it would show up in a comparison.
    [[nodiscard]] QStringList iconPaths() const {
        QStringList paths;
        for (const auto &call : *m_calls) {
            if (call.method == QLatin1String("setSystemTrayInfo"))
                paths << call.arguments.toMap().value(QStringLiteral("iconPath")).toString();
        }
        return paths;
    }
    void clear() { m_calls->clear(); }

private:
    std::shared_ptr<QList<engine::MethodCall>> m_calls;
};

} // namespace

// One object serves all tests and data rows, so every counter and flag below has to be reset in
// init(). The sessions are the exception: they pile up until the object is destroyed.
class TestSession : public QObject {
    Q_OBJECT

    fakes::Journal m_shell;
    TrayRecorder m_tray;
    StopGate m_gate;
    // While true, a core stop waits for the gate after it has recorded its state.
    bool m_holdStop = false;
    // The connection state seen at each core stop. Its length is the number of stops.
    QList<int> m_stopStates;
    // The session freshSession() made last. gatedStop() reads this one whichever session asked for
    // the stop, so a test should sign out only its newest session.
    SessionState *m_stopping = nullptr;
    int m_pushClosed = 0;
    // Counts clean-ups that ran to their end. One that throws is not counted.
    int m_cleanupsFinished = 0;
    std::vector<std::unique_ptr<SessionState>> m_sessions;

    // A static coroutine with pointer parameters, because parameters are copied into the coroutine
    // frame while the captures of a lambda die with the lambda. Both objects must outlive the
    // clean-up.
    static QCoro::Task<> countedCleanup(TestSession *test, SessionState *state) {
        co_await app::account::signOutCleanup(state);
        ++test->m_cleanupsFinished;
    }

    // Records the state before it waits, so a test can check it while the stop is still held.
    // Signing out a connected session appends 2; with no session made yet it appends -1.
    static QCoro::Task<> gatedStop(TestSession *test) {
        test->m_stopStates << (test->m_stopping
                                   ? test->m_stopping->connectionState().value().state()
                                   : -1);
        if (test->m_holdStop)
            co_await qCoro(&test->m_gate, &StopGate::opened);
    }

    // A session as a fresh start has it: listeners registered, nothing assigned yet. It lives
    // until the test case ends, so clean-ups that outlive a test still find it.
    SessionState &freshSession() {
        m_sessions.push_back(std::make_unique<SessionState>());
        m_sessions.back()->listenSessionState();
        // The pointer stays valid when the vector grows, since the vector moves only the owning
        // pointers and not the sessions.
        m_stopping = m_sessions.back().get();
        return *m_sessions.back();
    }

    // The theme is the control value: a clean-up has to remove the location keys and leave this
    // one alone.
    static void putPreferences() {
        for (const QString &key : locationKeys)
            QCoro::waitFor(app::savePreference(key, QStringLiteral("stored ") + key));
        QCoro::waitFor(app::savePreference(QStringLiteral("theme"), QStringLiteral("dark")));
    }

    static QStringList presentLocationKeys() {
        QStringList present;
        for (const QString &key : locationKeys) {
            if (app::preferenceStore().contains(key))
                present << key;
        }
        return present;
    }

    // The nested file makes each folder non-empty at two levels, so only a recursive removal gets
    // rid of it.
    static void makeReportFolders() {
        for (const QString &folder : reportFolders) {
            const QString path = app::account::reportFolderPath(folder);
            QDir().mkpath(path + QStringLiteral("/nested"));
            app::writeTextFile(QStringLiteral("{}"), path + QStringLiteral("/nested/event.json"));
        }
    }

    static QStringList existingReportFolders() {
        QStringList existing;
        for (const QString &folder : reportFolders) {
            if (QDir(app::account::reportFolderPath(folder)).exists())
                existing << folder;
        }
        return existing;
    }

    // initTestCase() checks the result once, which is why the tests use it without a check of
    // their own.
    static app::MainController *mainController() {
        return app::ControllerRegistry::instance().find<app::MainController>();
    }

    // A clean-up is over once its last step, the signed-out location fetch, reached the backend.
    bool waitForCleanups(int count) {
        // The count of clean-ups must match exactly, so one too many makes the wait time out and
        // fail just like one too few. The requests may exceed it. Both numbers start from zero in
        // init(), so `count` is the total for the running test, not the number still to come.
        return QTest::qWaitFor([&] {
            return m_cleanupsFinished == count && server().requestsTo(freeLinesPath) >= count;
        });
    }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // init() reads and empties the preference store before every test, so it has to be loaded
        // first.
        QCoro::waitFor(app::loadPreferenceStore());

        // The fake shell writes its calls to m_shell, where a test can look up the commands a
        // clean-up ran.
        auto facilities = std::make_unique<app::PlatformFacilities>();
        facilities->shell = std::make_unique<fakes::FakeShell>(m_shell);
        app::replacePlatformFacilities(std::move(facilities));

        app::account::install();
        // The main controller of these tests must not restore the process's own session.
        app::frameHooks().mainPageStart = {};
        // Assigned after install(), so these hooks have the last word. This one runs the real
        // clean-up and only adds the counting.
        app::frameHooks().signOutCleanup = [this](SessionState &state) {
            return countedCleanup(this, &state);
        };
        // There is no core in these tests: a stop is just recorded and, on request, held at the
        // gate.
        app::account::accountHooks().stopCore = [this] { return gatedStop(this); };
        app::account::accountHooks().closePushChannel = [this] { ++m_pushClosed; };

        app::registerFrameRoutes();
        // An entry without a page, enough for signOutCleanup() to have a route other than /main on
        // top.
        app::Navigator::instance().addRoute(
            app::RouteEntry{QStringLiteral("/signIn"), {}, {}, QUrl()});
        // Comes last because it opens the main page, which needs the routes and must find
        // mainPageStart already emptied. The check after it proves that the page's controller was
        // registered.
        app::Navigator::instance().start(QStringLiteral("/main"));
        QVERIFY(mainController());
    }

    // QTest calls this before each test function and again before each data row, so no row sees
    // what the one before it left.
    void init() {
        app::UserStore::instance().currentAccount() = std::nullopt;
        app::UserStore::instance().companyConfig() = std::nullopt;
        SessionState::instance().signState() = SignState::signOut();
        QFile::remove(storedFilePath());
        // Iterates over a copy, because removing a key changes the store's own values.
        const ordered_json values = app::preferenceStore().values();
        for (auto it = values.begin(); it != values.end(); ++it)
            QCoro::waitFor(app::removeStoredKey(QString::fromStdString(it.key())));
        for (const QString &folder : reportFolders)
            QDir(app::account::reportFolderPath(folder)).removeRecursively();
        server().clearFaults();
        // Request counts and journal().first() in the tests are relative to this point.
        server().clearJournal();
        BackendFixture::instance().clearLog();
        m_shell.calls.clear();
        m_tray.clear();
        // The counters are cleared after the assignments above, so anything those set off directly
        // is not charged to the coming test.
        m_holdStop = false;
        m_stopStates.clear();
        m_pushClosed = 0;
        m_cleanupsFinished = 0;
    }

    // ---- Restore ----

    void restoreWithoutUsableAccount_data() {
        // A null text means that no file is written, an empty one that an empty file is.
        QTest::addColumn<QString>("fileText");
        QTest::newRow("no file") << QString();
        QTest::newRow("empty file") << QStringLiteral("");
        QTest::newRow("record without token") << QStringLiteral("{\"email\":\"a@b.test\"}");
        QTest::newRow("record with an empty token")
            << QStringLiteral("{\"email\":\"a@b.test\",\"token\":\"\"}");
    }

    // The first assignment of signOut runs the clean-up once, which removes the file and the
    // location preferences.
    void restoreWithoutUsableAccount() {
        QFETCH(QString, fileText);
        // isNull() and not isEmpty(): the latter would turn the "empty file" row into a second "no
        // file" row.
        if (!fileText.isNull())
            app::writeTextFile(fileText, storedFilePath());
        putPreferences();
        SessionState &state = freshSession();

        QVERIFY(!awaitTask(app::account::restoreStoredAccount(&state)));
        QCOMPARE(state.signState().value(), SignState::signOut());
        QVERIFY(waitForCleanups(1));
        QVERIFY(!state.tokenState().value().valid());
        QVERIFY(!app::UserStore::instance().currentAccount().value());
        QVERIFY(!QFile::exists(storedFilePath()));
        QCOMPARE(presentLocationKeys(), QStringList());
        QCOMPARE(app::readStringSetting(QStringLiteral("theme")), QStringLiteral("dark"));
        // Without a token there is nothing to ask the server about. The clean-up's location fetch
        // goes to another path and does not count here.
        QCOMPARE(server().requestsTo(userInfoPath), 0);
    }

    void restoreStoredSession_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("token");
        QTest::addColumn<bool>("encrypted");
        // The report folders that are still there after the restore.
        QTest::addColumn<QStringList>("keptFolders");
        const QString demo = QString::fromLatin1(vendorsim::BackendServer::demoEmail);
        const QString demoToken = QString::fromLatin1(vendorsim::BackendServer::demoToken);
        QTest::newRow("consumer") << demo << demoToken << true
                                  << QStringList{QStringLiteral("pending"),
                                                 QStringLiteral("processing")};
        QTest::newRow("legacy plain file")
            << demo << demoToken << false
            << QStringList{QStringLiteral("pending"), QStringLiteral("processing")};
        QTest::newRow("business") << QString::fromLatin1(vendorsim::BackendServer::businessEmail)
                                  << QString::fromLatin1(vendorsim::BackendServer::businessToken)
                                  << true << QStringList();
    }

    void restoreStoredSession() {
        QFETCH(QString, email);
        QFETCH(QString, token);
        QFETCH(bool, encrypted);
        QFETCH(QStringList, keptFolders);
        ordered_json stored = accountJson(email.toUtf8().constData(), token.toUtf8().constData());
        // The fetched record replaces what the file held.
        stored["routerName"] = "stale-router";
        // With the field gone from the file, the value checked at the end cannot have come from
        // there.
        stored.erase("lastPlatform");
        storeAccount(stored, encrypted);
        makeReportFolders();
        SessionState &state = freshSession();

        QVERIFY(awaitTask(app::account::restoreStoredAccount(&state)));
        QCOMPARE(state.signState().value(), SignState::signIn());
        QVERIFY(state.tokenState().value().valid());
        const auto &account = app::UserStore::instance().currentAccount().value();
        QVERIFY(account);
        QCOMPARE(account->token(), token);
        QCOMPARE(account->text("routerName"), QStringLiteral("router-eu-1"));
        QCOMPARE(account->text("lastPlatform"), account->text("queryPlatform"));

        // The oldest journal entry is taken for the user-info request, so the checks below also
        // rely on the restore sending nothing before it.
        QCOMPARE(server().requestsTo(userInfoPath), 1);
        const vendorsim::JournalEntry &request = server().journal().first();
        QCOMPARE(request.header("x-token"), token.toUtf8());
        QVERIFY(request.queryValue(QStringLiteral("clientVersion")).has_value());

        // Polls, since the folders may disappear only after the restore has returned.
        QTRY_COMPARE(existingReportFolders(), keptFolders);
        QCOMPARE(m_cleanupsFinished, 0);
        if (!encrypted) {
            // The legacy file was rewritten in the encrypted form.
            const QString text = storedFileText().trimmed();
            QVERIFY(!text.startsWith(QLatin1Char('{')));
            // `stored` still has the stale router name and no lastPlatform, so this asks for the
            // file's old content in the new form, not for the fetched record. The comparison of
            // ordered_json also takes the order of the fields into account.
            QVERIFY(ordered_json::parse(app::decryptStoredText(text).toStdString()) == stored);
        }
    }

    void restoreWithFailedReload_data() {
        QTest::addColumn<vendorsim::Fault>("fault");
        // Null where no particular text is expected, as for a dropped connection; the test then
        // checks only the type of the exception.
        QTest::addColumn<QString>("message");
        QTest::newRow("error status")
            << vendorsim::Fault::errorReply(500, QStringLiteral("SYS_ERR"), QStringLiteral("busy"))
            << QStringLiteral("busy");
        QTest::newRow("no record")
            << vendorsim::Fault::successEnvelope(nullptr) << QStringLiteral("UserInfo is null");
        vendorsim::Fault dropped;
        dropped.dropConnection = true;
        QTest::newRow("no reply") << dropped << QString();
    }

    // The app goes on signed in with the stored record.
    void restoreWithFailedReload() {
        QFETCH(vendorsim::Fault, fault);
        QFETCH(QString, message);
        const ordered_json stored =
            accountJson(vendorsim::BackendServer::demoEmail, "stored-token");
        storeAccount(stored, true);
        makeReportFolders();
        server().setFault(userInfoPath, fault);
        SessionState &state = freshSession();

        try {
            // The restore has to end in a SignInFailure. Any other exception leaves the test and
            // fails it, and a normal return runs into QFAIL.
            awaitTask(app::account::restoreStoredAccount(&state));
            QFAIL("the restore succeeded");
        } catch (const app::account::SignInFailure &failure) {
            if (!message.isNull())
                QCOMPARE(failure.message(), message);
        }
        QCOMPARE(state.signState().value(), SignState::signIn());
        // The stored JSON goes through the app's own conversion first, because the store holds the
        // converted record and not the raw fields of the file.
        QCOMPARE(app::UserStore::instance().currentAccount().value(),
                 app::accountRecordOf(app::accountInfoFromJson(stored)));
        // Even "finished" stays: the folders are sorted out only after a reload that succeeded.
        QCOMPARE(existingReportFolders(), reportFolders);
        QCOMPARE(m_cleanupsFinished, 0);
        QVERIFY(QFile::exists(storedFilePath()));
    }

    void unreadableStoredFileIsLeftAlone() {
        // Base64, but not the encryption of anything.
        const QString text = QStringLiteral("bm90IGFuIGFjY291bnQ=");
        app::writeTextFile(text, storedFilePath());
        putPreferences();
        SessionState &state = freshSession();

        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 awaitTask(app::account::restoreStoredAccount(&state)));
        // Gives a clean-up that was started by mistake a chance to run before its counter is
        // compared with 0.
        QCoreApplication::processEvents();
        QCOMPARE(m_cleanupsFinished, 0);
        QVERIFY(!app::UserStore::instance().currentAccount().value());
        QCOMPARE(storedFileText(), text);
        QCOMPARE(presentLocationKeys(), locationKeys);
    }

    void aStoredTokenThatCouldWriteHeadersMakesTheFileDamaged_data() {
        // An empty token is a record without a session (restoreWithoutUsableAccount).
        hostiletokens::addRows(hostiletokens::Path::storedFile);
    }

    // As for any file that cannot serve: signed out, nothing sent, the file left as it is.
    void aStoredTokenThatCouldWriteHeadersMakesTheFileDamaged() {
        QFETCH(QString, token);
        ordered_json stored =
            server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).info;
        stored["token"] = token.toStdString();
        storeAccount(stored, true);
        // Read back after saving, so the later comparison is with the exact encrypted text and
        // notices a rewrite of the same account too.
        const QString text = storedFileText();
        putPreferences();
        SessionState &state = freshSession();

        // Collects the outcome as text. A restore that does not throw leaves it empty and another
        // exception gets a different beginning, so the one check below fails in both cases and
        // prints the reason.
        QString why;
        try {
            awaitTask(app::account::restoreStoredAccount(&state));
        } catch (const app::StoredDocumentError &error) {
            why = QString::fromUtf8(error.what());
        } catch (const std::exception &error) {
            why =
                QStringLiteral("not refused as a damaged file: ") + QString::fromUtf8(error.what());
        }
        QVERIFY2(why.startsWith(QStringLiteral("userInfo.json holds a token that cannot be sent")),
                 qPrintable(why.left(200)));
        // The message may say that the token cannot be sent, but must not repeat it.
        QVERIFY(!hostiletokens::logCarries({why}, token));
        QCoreApplication::processEvents();
        // The session reads as signed out without having been assigned so: an assignment would
        // have started a clean-up, and the count below is 0.
        QCOMPARE(state.signState().value(), SignState::signOut());
        QVERIFY(!state.tokenState().value().valid());
        QVERIFY(!app::UserStore::instance().currentAccount().value());
        QCOMPARE(m_cleanupsFinished, 0);
        QCOMPARE(storedFileText(), text);
        QCOMPARE(presentLocationKeys(), locationKeys);
        QVERIFY(server().journal().isEmpty());
        QCOMPARE(hostiletokens::writtenByToken(server(), token), QString());
    }

    // No file is stored, so the restore itself ends signed out and accounts for the first
    // clean-up. What follows checks the link it made between this controller and the session:
    // signing in leaves tab 1 selected, signing out goes back to tab 0.
    void restoredSessionShowsFirstTabWhenSignedOut() {
        SessionState &state = freshSession();
        app::MainController controller;
        awaitDone(app::account::restoreSession(&controller, &state));
        QVERIFY(waitForCleanups(1));

        controller.state()->setTabIndex(1);
        state.signState() = SignState::signIn();
        QCOMPARE(controller.state()->tabIndex(), 1);
        state.signState() = SignState::signOut();
        QCOMPARE(controller.state()->tabIndex(), 0);
        // The total is now 2. Waiting for it also keeps this clean-up from ending in the next test
        // and being counted there.
        QVERIFY(waitForCleanups(2));
    }

    // ---- Sign-out ----

    void signOutCleanup_data() {
        // The number is passed straight to ConnectionState. The core is stopped for 1, 2 and 4; in
        // state 0 nothing runs and in state 3 it is on its way down already.
        QTest::addColumn<int>("connection");
        QTest::addColumn<bool>("stopsCore");
        QTest::newRow("disconnected") << 0 << false;
        QTest::newRow("connecting") << 1 << true;
        QTest::newRow("connected") << 2 << true;
        QTest::newRow("disconnecting") << 3 << false;
        QTest::newRow("reloading") << 4 << true;
    }

    void signOutCleanup() {
        QFETCH(int, connection);
        QFETCH(bool, stopsCore);
        // From here to the unread flag the test fills everything that the clean-up has to empty,
        // so each check at the end can fail.
        storeAccount(
            accountJson(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken),
            true);
        BackendFixture::instance().signInDemoAccount();
        app::UserStore::instance().companyConfig() =
            app::CompanyConfigRecord(ordered_json{{"killSwitch", true}});
        putPreferences();
        SessionState &state = freshSession();
        state.signState() = SignState::signIn();
        state.connectionState() = ConnectionState(connection);
        state.connectType() = app::ConnectType::location;
        state.hasUnreadTicketReply() = true;
        // Puts another page on top and selects another tab, so the return to /main and tab 0 is
        // visible.
        app::Navigator::instance().open(QStringLiteral("/signIn"));
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/signIn"));
        mainController()->state()->setTabIndex(1);
        // Has no effect in the rows that never stop the core.
        m_holdStop = true;

        // The assignment alone starts the clean-up through the session's listener. The route and
        // the tab are checked without a wait, so they must change before the clean-up first
        // suspends.
        state.signState() = SignState::signOut();

        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/main"));
        QCOMPARE(mainController()->state()->tabIndex(), 0);
        if (stopsCore) {
            // Nothing is reset until the core has stopped.
            QCOMPARE(m_stopStates, QList<int>{connection});
            // One round of events with the gate closed, in which a reset that does not wait for
            // the core would show itself.
            QCoreApplication::processEvents();
            QCOMPARE(state.connectionState().value().state(), connection);
            QVERIFY(state.hasUnreadTicketReply().value());
            QVERIFY(app::UserStore::instance().currentAccount().value());
            QCOMPARE(m_tray.iconPaths(), QStringList());
            // The stop is known to be waiting by now, because its state was recorded just before
            // the wait.
            Q_EMIT m_gate.opened();
        }
        QVERIFY(waitForCleanups(1));

        QCOMPARE(m_stopStates.size(), stopsCore ? 1 : 0);
        // The icon is set back only when the core was stopped. It arrives over the message
        // channel, possibly after the clean-up was counted, hence the polling.
        QTRY_COMPARE(m_tray.iconPaths(), stopsCore
                                             ? QStringList{QString::fromLatin1(app::trayIconPath)}
                                             : QStringList());
        QCOMPARE(state.connectionState().value().state(), 0);
        QCOMPARE(state.connectType().value(), app::ConnectType::smart);
        QVERIFY(!state.hasUnreadTicketReply().value());
        QCOMPARE(m_pushClosed, 1);
        QVERIFY(!app::UserStore::instance().currentAccount().value());
        QVERIFY(!app::UserStore::instance().companyConfig().value());
        QVERIFY(!QFile::exists(storedFilePath()));
        QCOMPARE(presentLocationKeys(), QStringList());
        QCOMPARE(app::readStringSetting(QStringLiteral("theme")), QStringLiteral("dark"));
        // Expected exactly once in every row, also in those where the core was not stopped.
        QCOMPARE(m_shell.calls.filter(QStringLiteral("ipconfig [/renew]")).size(), 1);
        // The location list fetched afterwards is the signed-out one, without a token.
        QVERIFY(!server().journal().isEmpty());
        // Only the location requests are looked at, as others may still carry the token. A missing
        // header and an empty one both count as no token.
        for (const auto &entry : server().journal()) {
            if (entry.path == freeLinesPath)
                QVERIFY(entry.header("x-token").value_or(QByteArray()).isEmpty());
        }
    }

    void failedDeleteIsLoggedAndCleanupGoesOn() {
        // A folder in the file's place cannot be removed as a file.
        const QString path = storedFilePath();
        QVERIFY(QDir().mkpath(path));
        app::writeTextFile(QStringLiteral("x"), path + QStringLiteral("/inside"));
        putPreferences();

        // Called directly and not through a sign-out, so no session or core is involved.
        awaitDone(app::account::clearUserData());
        // The log is copied and the folder removed before the first check, because a failed check
        // returns at once. init() could not clear up after it: QFile::remove does not delete a
        // folder.
        const QStringList log = BackendFixture::instance().logEntries();
        QDir(path).removeRecursively();

        const qsizetype at = log.indexOf(QStringLiteral("删除文件出错"));
        QVERIFY2(at >= 0, qPrintable(log.join(QLatin1Char('\n'))));
        // The failure takes three entries in a row: the message, the path and the reason. With the
        // message at index 4 the log needs at least 7 entries, or at() would go past the end.
        QVERIFY(at + 2 < log.size());
        QCOMPARE(log.at(at + 1), path);
        QVERIFY(!log.at(at + 2).isEmpty());
        // The preferences are gone although the file could not be deleted, which shows that the
        // clean-up went on.
        QCOMPARE(presentLocationKeys(), QStringList());
    }

    // ---- Refresh ----

    void refreshTakesFetchedRecord_data() {
        // A null text stands for a reply whose newToken is null.
        QTest::addColumn<QString>("newToken");
        // A null or empty newToken leaves the session its token; any other text replaces it.
        QTest::addColumn<QString>("expectedToken");
        const QString demoToken = QString::fromLatin1(vendorsim::BackendServer::demoToken);
        QTest::newRow("no newToken") << QString() << demoToken;
        QTest::newRow("empty newToken") << QStringLiteral("") << demoToken;
        QTest::newRow("new token")
            << QStringLiteral("rotated-token") << QStringLiteral("rotated-token");
    }

    void refreshTakesFetchedRecord() {
        QFETCH(QString, newToken);
        QFETCH(QString, expectedToken);
        BackendFixture::instance().signInDemoAccount();
        SessionState::instance().signState() = SignState::signIn();
        ordered_json fetched =
            server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail)).info;
        fetched["routerName"] = "router-us-2";
        // Keeps the two cases apart in the reply: a null text becomes JSON null, an empty one an
        // empty string.
        fetched["newToken"] =
            newToken.isNull() ? ordered_json(nullptr) : ordered_json(newToken.toStdString());
        server().setFault(userInfoPath, vendorsim::Fault::successEnvelope(fetched));
        int notified = 0;
        const auto subscription = app::UserStore::instance().currentAccount().listen(
            [&notified](const auto &) { ++notified; });

        awaitDone(app::account::refreshUserInfo());

        // One notification means that the record and its new token are stored in a single step. A
        // listener never sees the new record with the old token.
        QCOMPARE(notified, 1);
        const auto &account = app::UserStore::instance().currentAccount().value();
        QCOMPARE(account->text("routerName"), QStringLiteral("router-us-2"));
        QCOMPARE(account->token(), expectedToken);
        // Reads the file back through the app, to show that the token chosen above was saved as
        // well.
        const auto saved = awaitTask(app::loadStoredAccount());
        QVERIFY(saved);
        QCOMPARE(*saved, *account);
        // The refresh itself still went out with the old token, also in the row where the reply
        // brings a new one.
        QCOMPARE(server().journal().first().header("x-token"),
                 QByteArray(vendorsim::BackendServer::demoToken));
    }

    void aFetchedNewTokenThatCouldWriteHeadersIsRefused_data() {
        hostiletokens::addRows(hostiletokens::Path::replyRecord);
    }

    // The refresh takes the rest of the record; the session keeps its token, saves it and sends it
    // with the requests after.
    void aFetchedNewTokenThatCouldWriteHeadersIsRefused() {
        QFETCH(QString, token);
        const QString demoToken = QString::fromLatin1(vendorsim::BackendServer::demoToken);
        BackendFixture::instance().signInDemoAccount();
        SessionState::instance().signState() = SignState::signIn();
        // Makes the server add this newToken to the demo account's user-info reply.
        server().handOutUserInfoNewToken(token);

        awaitDone(app::account::refreshUserInfo());
        QCOMPARE(server().requestsTo(userInfoPath), 1);
        QCOMPARE(app::currentToken(), demoToken);
        const auto saved = awaitTask(app::loadStoredAccount());
        QVERIFY(saved);
        QCOMPARE(saved->token(), demoToken);

        // A second request, made only to see which token the session sends after the refresh.
        QVERIFY(awaitTask(app::fetchDeviceList()).isSuccess());
        QCOMPARE(server().journal().last().header("x-token"), demoToken.toUtf8());
        QCOMPARE(hostiletokens::writtenByToken(server(), token), QString());
        const QStringList log = BackendFixture::instance().logEntries();
        // An empty newToken counts as none at all, so nothing is refused and no line is logged.
        QCOMPARE(
            log.filter(QStringLiteral("newToken refused, the session keeps its token: ")).size(),
            token.isEmpty() ? 0 : 1);
        QVERIFY(!hostiletokens::logCarries(log, token));
    }

    void aRefusedNewTokenIsNotKeptInTheStoredAccount_data() {
        QTest::addColumn<bool>("refreshed");
        QTest::newRow("saved by the sign-in") << false;
        QTest::newRow("saved again by a refresh") << true;
    }

    // A sign-in's record with a newToken the session refuses: the record is kept and saved as if
    // the reply had none, at the sign-in and at every save after it.
    void aRefusedNewTokenIsNotKeptInTheStoredAccount() {
        // Loads the account twice, first with a normal reply as the measure and then with the
        // refused token. The two results must be alike in memory and in the file.
        QFETCH(bool, refreshed);
        const QString demoToken = QString::fromLatin1(vendorsim::BackendServer::demoToken);
        SessionState::instance().signState() = SignState::signIn();
        QVERIFY(awaitTask(app::account::loadAccountWithToken(demoToken)));
        // A copy, because the second load replaces the record in the store.
        const app::AccountRecord plain = *app::UserStore::instance().currentAccount().value();
        QVERIFY(awaitTask(app::saveUserInfoFile()));
        const qsizetype plainSize = storedFileText().size();
        BackendFixture::instance().clearLog();

        // 5 * 1024 * 1024 is 5,242,880 characters, so a record that kept the token would differ in
        // size beyond doubt.
        const QString refused(5 * 1024 * 1024, u'a');
        server().handOutUserInfoNewToken(refused);
        QVERIFY(awaitTask(app::account::loadAccountWithToken(demoToken)));
        QVERIFY(awaitTask(app::saveUserInfoFile()));
        if (refreshed)
            awaitDone(app::account::refreshUserInfo());
        // One request for each of the two loads, and a third when the account is refreshed.
        QCOMPARE(server().requestsTo(userInfoPath), refreshed ? 3 : 2);

        // Only the length is compared. It follows from the length of the saved record, so an equal
        // size means that the token was not written.
        QCOMPARE(storedFileText().size(), plainSize);
        const auto saved = awaitTask(app::loadStoredAccount());
        QVERIFY(saved);
        QCOMPARE(saved->text("newToken"), std::nullopt);
        QCOMPARE(saved->token(), demoToken);
        QCOMPARE(app::UserStore::instance().currentAccount().value()->json().dump().size(),
                 plain.json().dump().size());
        const QStringList log = BackendFixture::instance().logEntries();
        // The log was cleared after the plain load. One line is expected in both rows, so the
        // refresh must not add another with this text.
        QCOMPARE(log.filter(QStringLiteral("newToken refused, dropped from the account: ")).size(),
                 1);
        QVERIFY(!hostiletokens::logCarries(log, refused));
    }

    void refreshChangesNothing_data() {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<vendorsim::Fault>("fault");
        // The pipeline retries a request that got no reply.
        QTest::addColumn<bool>("asks");
        QTest::newRow("signed out") << false << vendorsim::Fault() << false;
        QTest::newRow("error status")
            << true
            << vendorsim::Fault::errorReply(500, QStringLiteral("SYS_ERR"), QStringLiteral("busy"))
            << true;
        QTest::newRow("success without record")
            << true << vendorsim::Fault::successEnvelope(nullptr) << true;
        vendorsim::Fault dropped;
        dropped.dropConnection = true;
        QTest::newRow("no reply") << true << dropped << true;
    }

    void refreshChangesNothing() {
        QFETCH(bool, signedIn);
        QFETCH(vendorsim::Fault, fault);
        QFETCH(bool, asks);
        // The account is there even in the "signed out" row, so it is the sign state and not a
        // missing account that must prevent the request.
        BackendFixture::instance().signInDemoAccount();
        // A copy of the stored value, with which the store is compared after the refresh.
        const auto before = app::UserStore::instance().currentAccount().value();
        SessionState::instance().signState() =
            signedIn ? SignState::signIn() : SignState::signOut();
        server().setFault(userInfoPath, fault);
        int notified = 0;
        const auto subscription = app::UserStore::instance().currentAccount().listen(
            [&notified](const auto &) { ++notified; });

        awaitDone(app::account::refreshUserInfo());

        QCOMPARE(server().requestsTo(userInfoPath) > 0, asks);
        QCOMPARE(notified, 0);
        QCOMPARE(app::UserStore::instance().currentAccount().value(), before);
        // Nothing was saved either: init() removed the file and the failed refresh must not create
        // one.
        QVERIFY(!QFile::exists(storedFilePath()));
    }

    void settingsTabRefreshesAccountAndUnreadFlag() {
        BackendFixture::instance().signInDemoAccount();
        SessionState &session = SessionState::instance();
        session.signState() = SignState::signIn();
        session.hasUnreadTicketReply() = false;
        // A reference to the server's own account, unlike the copies elsewhere, so that setting
        // the flag changes what the server answers.
        auto &demo =
            server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        demo.hasUnreadReply = true;
        // Starts from another tab, so that selecting tab 1 is a real change.
        mainController()->state()->setTabIndex(0);

        mainController()->selectTab(1);

        // Selecting the tab only starts the requests, so each result is polled for. The file comes
        // last, since it is written after the reply; waiting for it keeps the save from reaching
        // into the next test.
        QTRY_VERIFY(session.hasUnreadTicketReply().value());
        QTRY_COMPARE(server().requestsTo(userInfoPath), 1);
        QTRY_VERIFY(QFile::exists(storedFilePath()));
        QCOMPARE(server().requestsTo(unreadPath), 1);
        // Put back by hand, because the server and the global session outlive the test and init()
        // does not reset these flags.
        demo.hasUnreadReply = false;
        session.hasUnreadTicketReply() = false;
    }
};

int main(int argc, char **argv) {
    // Runs before the application object and the fixture exist, so both start in the prepared
    // environment.
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    // Created after the application and so destroyed before it; its sessions and gate never
    // outlive the application object.
    TestSession test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_session.moc"
