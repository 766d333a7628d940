/*
 * Drives the settings tab, the account page and the password and deletion pages in a real window,
 * and checks both what they show and what the backend received. A typical test puts an account
 * into the local store, opens a page by clicks, then polls the items, the route and the toast
 * while the app's asynchronous work runs. The local singletons and the backend server are shared
 * by all tests, so values set in one would reach the next without the resets in init() and
 * cleanup(). Negative checks wait a fixed time first, because nothing signals that something did
 * not happen.
 */
#include "tests/api/backendfixture.h"

#include "app/account/install.h"
#include "app/account/session.h"
#include "app/api/models/records.h"
#include "app/connection/connectionhooks.h"
#include "app/frame/appfiles.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/maincontroller.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/textlookup.h"
#include "app/frame/userstore.h"
#include "app/pages/account/accountcontrollers.h"
#include "app/pages/account/install.h"
#include "app/pages/account/minecontroller.h"
#include "tests/frame/uitestenv.h"
#include "tests/pages/pagestestenv.h"

#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// The two QML modules are linked as static plugins, and nothing else in this file refers to their
// plugin classes. Without the imports the linker could drop them, and the pages' QML modules would
// not be found at run time.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)

using nlohmann::ordered_json;

namespace {

// The fixture's one server for the whole run. Its accounts, faults and journal are changed in
// place, so a test sees what earlier steps left there.
vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Counts journal entries of whatever HTTP method. init() empties the journal, so a result of 1
// means one such request since the test began, and a repeated request counts again.
int requestsEndingWith(const QString &suffix) {
    int count = 0;
    for (const auto &entry : server().journal())
        count += entry.path.endsWith(suffix);
    // Each comparison adds 1 for a match and 0 otherwise.
    return count;
}

// Path ending only, for use with requestsEndingWith(). postedBodies() and setFault() work on whole
// paths, which is why the prefix is kept apart in `api`.
const QString unreadQuery = QStringLiteral("/workTicket/unread/query");
const QString api = QStringLiteral("/vantoClient/api");

// Takes the path without the `api` prefix and matches it exactly, in the order the requests
// arrived. The parser is told not to throw: a malformed body becomes a discarded value and still
// counts in the list's size.
QList<ordered_json> postedBodies(const QString &path) {
    QList<ordered_json> bodies;
    for (const auto &entry : server().journal()) {
        if (entry.path == api + path && entry.method == "POST")
            bodies.append(ordered_json::parse(entry.body.toStdString(), nullptr, false));
    }
    return bodies;
}

// A reference into the server's own map, so a write through it changes what the backend answers
// next. An unknown email throws instead of adding an empty account.
vendorsim::BackendAccount &accountOf(const char *email) {
    return server().accounts().at(QString::fromLatin1(email));
}

// Runs an event loop until the coroutine has delivered the path, so other pending events may be
// handled during the call.
QString userInfoPath() {
    return QCoro::waitFor(app::getUserInfoFilePath());
}

using AccountsRestore = std::map<QString, vendorsim::BackendAccount>;

// The stand-in's account signed in locally, with that session token.
void signInAs(const char *email, const char *token) {
    // Only the local side is signed in here. The server learns of the token in
    // openAccountPageAs(); tests that need just the tab use the server's predefined tokens.
    app::AccountInfo info =
        app::accountInfoFromJson(server().accounts().at(QString::fromLatin1(email)).info);
    info.token = QString::fromLatin1(token);
    // The account goes in before the sign state changes, so whatever reacts to the state already
    // finds the account it belongs to.
    app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
    app::SessionState::instance().signState() = app::SignState::signIn();
}

// Works on a copy of the server's settings and replaces the one flag, so the other fields keep
// realistic values and the server stays as it was.
app::CompanyConfigRecord companyConfig(bool enabled) {
    ordered_json json = server().companyConfig();
    json["companyEnabled"] = enabled;
    return app::CompanyConfigRecord(json);
}

} // namespace

// Qt Test runs each private slot as a test: initTestCase() once, then init(), the test and
// cleanup() for every test and every row of its `_data` table, and cleanupTestCase() at the end.
// The window is opened once and reused, so a test must be able to start from the main page with
// nobody signed in.
class TestAccountPages : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;
    // Calls of the startWebSignIn hook since init(). The hook is replaced by a counter, so a
    // sign-in request shows up here and no browser opens.
    int m_webSignIns = 0;

    // Returns null when there is no matching item, which the tests also use to assert that a row,
    // dot or page is not shown.
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    QImage grab(const QString &name) { return m_window.grab(name); }
    // The check turns a missing item into a test failure before it is used. It returns from this
    // helper only, so the calling test goes on with its next statement, already marked as failed.
    void clickAt(QQuickItem *item) {
        QVERIFY(item);
        m_window.clickAt(item);
    }
    app::MainController *mainController() {
        return app::ControllerRegistry::instance().find<app::MainController>();
    }
    // Tab 1 is the settings tab. With an account signed in, selecting it also sends the user-info
    // and unread requests, so tests that count requests must include this one.
    void showMinePage() {
        mainController()->selectTab(1);
        QTRY_VERIFY(find("minePage"));
    }
    // Reads through the found item without a null check, so the settings page has to be on screen
    // first, as after showMinePage().
    QString cardText() const { return find("mineUserCardText")->property("text").toString(); }
    // The visible menu rows, top to bottom.
    QStringList shownRows() const {
        // The names below are only candidates. The ones found are sorted by position, so the
        // result shows the order on screen and not the order of this list.
        QList<QQuickItem *> rows;
        for (const char *name : {"mineInternetTestRow", "mineAppOptimizationRow", "mineFeedbackRow",
                                 "mineSettingsRow", "mineAboutRow"}) {
            if (QQuickItem *row = find(name))
                rows.append(row);
        }
        // Positions are compared in scene coordinates, since each row's own `y` is relative to its
        // parent and rows may have different parents.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        QStringList names;
        for (QQuickItem *row : rows)
            names << row->objectName();
        // Names and not item pointers are returned, so a test can compare the result with a plain
        // string list and a failure prints readable values.
        return names;
    }

    // A session of this device for the account, stored in userInfo.json, with the account page
    // opened from the settings tab's card.
    void openAccountPageAs(const char *email, const QString &token) {
        // The token must be known to the server before it can be bound to this device. The tests
        // pass a different token each, so one test's session cannot be mistaken for another's.
        server().addSessionToken(token, QString::fromLatin1(email));
        server().bindSessionToDevice(token, QCoro::waitFor(app::getDeviceCode()));
        // The temporary byte array lives until the end of this statement, and signInAs() has
        // copied the text into a QString by then.
        signInAs(email, token.toLatin1().constData());
        // Writes the signed-in account to disk. The sign-out tests later take the disappearance of
        // this file as proof of the clean-up, so it has to exist at the start.
        QCoro::waitFor(app::saveUserInfoFile());
        QVERIFY(QFile::exists(userInfoPath()));
        showMinePage();
        QTRY_COMPARE(cardText(), QString::fromLatin1(email));
        // The tab's page settles before the card takes a tap.
        QTest::qWait(350);
        clickAt(find("mineUserCard"));
        // Allows 10 seconds, twice the default of the QTRY macros.
        QTRY_VERIFY_WITH_TIMEOUT(find("accountPage"), 10000);
        QTest::qWait(350);
    }
    app::accountpages::AccountController *accountPage() {
        return app::ControllerRegistry::instance().find<app::accountpages::AccountController>();
    }
    // Expects the account page to be in front and settled. The wait at the end gives the new page
    // the same time to settle, so the caller can click or type at once.
    void openFromAccountPage(const char *row, const char *page) {
        clickAt(find(row));
        QTRY_VERIFY(find(page));
        QTest::qWait(350);
    }
    // Focuses the field and types, key by key.
    void typeInto(const char *input, const QString &text) {
        clickAt(find(input));
        // Key events go to the window, which hands them to the focused item; the click above is
        // what selects the field. Characters outside Latin-1 would be sent as 0, so the text has
        // to be plain ASCII.
        for (const QChar c : text)
            QTest::keyClick(m_window.view.get(), c.toLatin1());
    }
    QString toast() const { return app::DialogService::instance().toastMessage(); }
    QString currentRoute() const { return app::Navigator::instance().currentRouteName(); }

    // The server's accounts as they were before the first test. cleanup() writes them back, which
    // undoes new passwords, changed flags and deletions.
    AccountsRestore m_accounts;

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // Preferences, installs and the session listener are all in place before the window opens,
        // so the first page already runs with them.
        QCoro::waitFor(app::loadPreferenceStore());
        app::account::install();
        app::accountpages::install();
        app::SessionState::instance().listenSessionState();
        app::connection::connectionHooks().startWebSignIn = [this] { ++m_webSignIns; };
        // The returned text is empty on success; otherwise it becomes the failure message, and no
        // test runs when initTestCase() fails.
        const QString error = m_window.openRootView();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        m_accounts = server().accounts();
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    // Runs before every data row too, so request counts and sign-in counts start at 0 each time
    // and a fault left by an earlier test cannot slow or refuse a request of this one.
    void init() {
        m_webSignIns = 0;
        server().clearFaults();
        server().clearJournal();
        app::SessionState &session = app::SessionState::instance();
        session.connectionState() = app::ConnectionState(app::ConnectionState::disconnected);
        session.hasUnreadTicketReply() = false;
    }

    // The order matters: leave the pages, sign out, wait until the sign-out work is over, and only
    // then empty the store and restore the server. Emptying first would let work still running act
    // on the next test's account.
    void cleanup() {
        pagestest::RootViewWindow::backToMainPage();
        mainController()->state()->setTabIndex(0);
        // The session listener started in initTestCase() reacts to this change with the app's own
        // clean-up, which the next step waits for.
        app::SessionState::instance().signState() = app::SignState::signOut();
        // The clean-up ends before the next test begins.
        QCoro::waitFor(app::account::signOutCleanupFinished());
        app::UserStore::instance().currentAccount() = std::nullopt;
        app::UserStore::instance().companyConfig() = std::nullopt;
        // Pages can outlive the route change for a moment. Waiting for them to go keeps find() in
        // the next test from returning an item of the old page.
        QTRY_VERIFY(!find("accountPage") && !find("changePasswordPage") &&
                    !find("setPasswordPage") && !find("deleteAccountPage"));
        // Needed above all after the deletion test: without the demo account, the lookup in
        // signInAs() would throw in later tests.
        server().accounts() = m_accounts;
    }

    // ---- The settings tab ----

    void theSignedOutPageAsksForASignInAndOpensNothing_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("signOut") << QStringLiteral("signOut");
        QTest::newRow("offLine") << QStringLiteral("offLine");
    }
    // Being offline counts as signed out here: both states must give the same card text, the same
    // three rows and the same reaction to a click.
    void theSignedOutPageAsksForASignInAndOpensNothing() {
        QFETCH(QString, state);
        app::SessionState::instance().signState() = state == QLatin1String("offLine")
                                                        ? app::SignState::offLine()
                                                        : app::SignState::signOut();
        // Drops a toast or dialog an earlier test may have left, so it cannot lie over the rows
        // clicked below.
        app::DialogService::instance().reset();
        showMinePage();
        QCOMPARE(cardText(), QStringLiteral("Please sign in"));
        QCOMPARE(shownRows(),
                 QStringList({QStringLiteral("mineInternetTestRow"),
                              QStringLiteral("mineSettingsRow"), QStringLiteral("mineAboutRow")}));
        if (state == QLatin1String("signOut"))
            grab(QStringLiteral("mine_signed_out"));

        // Without an account both the test row and the card lead to the browser sign-in, so the
        // counter goes from 0 to 1 and then to 2.
        clickAt(find("mineInternetTestRow"));
        QTRY_COMPARE(m_webSignIns, 1);
        clickAt(find("mineUserCard"));
        QTRY_COMPARE(m_webSignIns, 2);
        // Gives a page opened by mistake time to appear. A depth of 1 means the main page is still
        // the only one on the stack.
        QTest::qWait(100);
        QCOMPARE(app::Navigator::instance().depth(), 1);
        // Signed out, an entry is not followed by the unread query.
        clickAt(find("mineAboutRow"));
        // Zero is also the count before the click, so polling would pass at once; the fixed wait
        // gives an unwanted request time to arrive.
        QTest::qWait(200);
        QCOMPARE(requestsEndingWith(unreadQuery), 0);
    }

    void aConsumerSeesTheirEmailAndTheFeedbackEntry_data() {
        QTest::addColumn<bool>("withConfig");
        QTest::newRow("no company settings") << false;
        QTest::newRow("company disabled") << true;
    }
    // Missing company settings and disabled ones must look alike. In the first row the store still
    // holds the empty value from cleanup().
    void aConsumerSeesTheirEmailAndTheFeedbackEntry() {
        QFETCH(bool, withConfig);
        signInAs(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken);
        if (withConfig)
            app::UserStore::instance().companyConfig() = companyConfig(false);
        showMinePage();
        QTRY_COMPARE(cardText(), QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        QCOMPARE(
            shownRows(),
            QStringList({QStringLiteral("mineInternetTestRow"), QStringLiteral("mineFeedbackRow"),
                         QStringLiteral("mineSettingsRow"), QStringLiteral("mineAboutRow")}));
        // The demo account has no unread answer at the server, so the feedback row starts without
        // its dot.
        QVERIFY(!find("mineUnreadDot"));
        // Selecting the tab refreshed the account and the unread flag.
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 1);
        QTRY_COMPARE(requestsEndingWith(QStringLiteral("/c-end/user-info")), 1);
        if (!withConfig)
            grab(QStringLiteral("mine_consumer"));
    }

    // With company settings enabled the tab shows all five rows, the optimization entry second.
    void aBusinessAccountHasTheApplicationOptimizationEntry() {
        signInAs(vendorsim::BackendServer::businessEmail, vendorsim::BackendServer::businessToken);
        app::UserStore::instance().companyConfig() = companyConfig(true);
        showMinePage();
        QTRY_COMPARE(cardText(), QString::fromLatin1(vendorsim::BackendServer::businessEmail));
        QCOMPARE(shownRows(),
                 QStringList({QStringLiteral("mineInternetTestRow"),
                              QStringLiteral("mineAppOptimizationRow"),
                              QStringLiteral("mineFeedbackRow"), QStringLiteral("mineSettingsRow"),
                              QStringLiteral("mineAboutRow")}));
        grab(QStringLiteral("mine_business"));
        // A new company setting takes the entry away again.
        app::UserStore::instance().companyConfig() = companyConfig(false);
        // The tab is not selected again, so this passes only if the page follows the store by
        // itself.
        QTRY_VERIFY(!find("mineAppOptimizationRow"));
    }

    // Only a running connection stops the entry; while connecting it goes through (the route's
    // return is followed by the unread query).
    void theApplicationOptimizationEntryNeedsAStoppedConnection_data() {
        QTest::addColumn<int>("connection");
        QTest::addColumn<bool>("refused");
        QTest::newRow("connected") << int(app::ConnectionState::connected) << true;
        QTest::newRow("connecting") << int(app::ConnectionState::connecting) << false;
        QTest::newRow("disconnected") << int(app::ConnectionState::disconnected) << false;
    }
    // The unread query serves as the sign that the entry went through: the count rises from 1 to 2
    // when it does and stays at 1 when the click is refused.
    void theApplicationOptimizationEntryNeedsAStoppedConnection() {
        QFETCH(int, connection);
        QFETCH(bool, refused);
        signInAs(vendorsim::BackendServer::businessEmail, vendorsim::BackendServer::businessToken);
        app::UserStore::instance().companyConfig() = companyConfig(true);
        showMinePage();
        // Waits for the query sent by selecting the tab. Otherwise that request could arrive after
        // the click and be taken for the entry's own.
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 1);
        // Set after the page is shown, so the click handler has to read the state at the time of
        // the click.
        app::SessionState::instance().connectionState() = app::ConnectionState(connection);
        clickAt(find("mineAppOptimizationRow"));
        if (refused) {
            QTRY_COMPARE(app::DialogService::instance().toastMessage(),
                         QStringLiteral("Please stop connecting"));
            // The toast is up by now; the extra time would let a query arrive if the route had
            // been opened as well.
            QTest::qWait(200);
            QCOMPARE(requestsEndingWith(unreadQuery), 1);
        } else {
            QTRY_COMPARE(requestsEndingWith(unreadQuery), 2);
            QVERIFY(!app::DialogService::instance().isToastVisible());
        }
        QCOMPARE(m_webSignIns, 0);
    }

    // Two flags are involved: the local one, which the dot follows, and the account's flag at the
    // server, which each query copies over it. The counts 1, 2 and 3 stand for the tab, the
    // settings entry and the About entry.
    void theUnreadDotMarksTheFeedbackEntryAndFollowsTheFlag() {
        signInAs(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken);
        showMinePage();
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 1);
        QVERIFY(!find("mineUnreadDot"));
        app::SessionState::instance().hasUnreadTicketReply() = true;
        QTRY_VERIFY(find("mineUnreadDot"));
        QVERIFY(find("mineFeedbackRow")->isAncestorOf(find("mineUnreadDot")));
        grab(QStringLiteral("mine_unread_dot"));

        // Returning from any entry asks again: support's answer read meanwhile clears the dot,
        // a new one brings it back.
        clickAt(find("mineSettingsRow"));
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 2);
        // The local flag was set by hand while the server's account still says there is nothing
        // unread, so the answer clears it.
        QTRY_VERIFY(!find("mineUnreadDot"));
        server()
            .accounts()
            .at(QString::fromLatin1(vendorsim::BackendServer::demoEmail))
            .hasUnreadReply = true;
        clickAt(find("mineAboutRow"));
        QTRY_COMPARE(requestsEndingWith(unreadQuery), 3);
        QTRY_VERIFY(find("mineUnreadDot"));
    }

    // The tab is drawn before the version is read.
    void theVersionIsReadAfterTheFirstFrame() {
        // Frames are drawn only when the test asks, so the moment before the first frame can be
        // held and inspected.
        frametest::ManualFrames frames;
        // A controller of the test's own, driven by hand. The one behind the visible tab has long
        // read its version.
        app::accountpages::MineController mine;
        mine.onInit();
        // Lets queued work run, so an early read of the version posted to the event loop would
        // show in the next check.
        QCoreApplication::processEvents();
        QCOMPARE(mine.state()->version(), QString());
        frames.drawFrame();
        QTRY_VERIFY(!mine.state()->version().isEmpty());
    }

    // Nobody is signed in here: the version does not depend on an account.
    void theAboutEntryShowsTheVersion() {
        showMinePage();
        auto *mine = app::ControllerRegistry::instance().find<app::accountpages::MineController>();
        QTRY_VERIFY(!mine->state()->version().isEmpty());
        QTRY_COMPARE(find("mineAboutRow")->findChildren<QQuickItem *>().size() > 0, true);
        QString shown;
        // The text item is recognised by its prefix among all descendants of the row. If none
        // matches, `shown` stays empty and the comparison below fails.
        for (QQuickItem *item : find("mineAboutRow")->findChildren<QQuickItem *>()) {
            if (item->property("text").toString().startsWith(QStringLiteral("version: ")))
                shown = item->property("text").toString();
        }
        QCOMPARE(shown, QStringLiteral("version: ") + mine->state()->version());
        grab(QStringLiteral("mine_version"));
    }

    // In Japanese the About title and the version text together are wider than the row: both
    // are shown whole, the version number included.
    void theVersionShowsWholeBesideALongAboutTitle() {
        // Changing the locale alone is not enough for texts already on screen; the notification
        // makes them look up their strings again.
        const auto speak = [](const char *language, const char *country) {
            app::appTranslator().setCurrentLocale(
                app::AppLocale(QString::fromLatin1(language), QString::fromLatin1(country)));
            app::TextLookup::instance().notifyTranslationsChanged();
        };
        speak("ja", "JP");
        // Goes back to English on every way out, including the early return of a failed check. The
        // other tests compare English texts and would fail in Japanese.
        const auto english = qScopeGuard([&] { speak("en", "US"); });
        showMinePage();
        auto *mine = app::ControllerRegistry::instance().find<app::accountpages::MineController>();
        QTRY_VERIFY(!mine->state()->version().isEmpty());
        QQuickItem *row = find("mineAboutRow");
        QVERIFY(row);
        QQuickItem *title = viewtest::findItem(row, QStringLiteral("rowTitle"));
        QVERIFY(title);
        QTRY_COMPARE(title->property("text").toString(), QStringLiteral("このアプリについて"));
        QQuickItem *trailing = viewtest::findItem(row, QStringLiteral("rowTrailing"));
        QVERIFY(trailing && !trailing->childItems().isEmpty());
        // The version is the first child of the row's trailing slot. The prefix search of the test
        // above would not find it, as the prefix is translated too.
        QQuickItem *version = trailing->childItems().first();
        QTRY_COMPARE(version->property("text").toString(),
                     QStringLiteral("バージョン：") + mine->state()->version());
        // The row lays itself out again for the new language.
        QTRY_VERIFY(!version->property("truncated").toBool());
        // A QML Text reports `truncated` when it had to cut its content, so both checks together
        // mean that neither text gave up characters for the other.
        QTRY_VERIFY(!title->property("truncated").toBool());
        // The text ends before the arrow.
        QQuickItem *arrow = viewtest::findItem(row, QStringLiteral("rowArrow"), true);
        QVERIFY(arrow);
        // The point (width, 0) is the text's right edge, compared in scene coordinates with the
        // arrow's left edge. A text starting at 200 and 80 wide ends at 280, so an arrow at 290
        // passes and one at 270 fails.
        QVERIFY(version->mapToScene(QPointF(version->width(), 0)).x() <=
                arrow->mapToScene(QPointF()).x());
        grab(QStringLiteral("mine_version_japanese"));
    }

    void anAccountWithoutEmailShowsAnEmptyCard() {
        signInAs(vendorsim::BackendServer::demoEmail, vendorsim::BackendServer::demoToken);
        showMinePage();
        // The tab asks the server for the account, and that answer could put the email back. The
        // edit therefore comes after the request has been seen and the card shows the address.
        QTRY_COMPARE(requestsEndingWith(QStringLiteral("/c-end/user-info")), 1);
        QTRY_COMPARE(cardText(), QString::fromLatin1(vendorsim::BackendServer::demoEmail));
        // The record is rebuilt from a changed copy of its JSON. The edit itself stays silent, and
        // the refresh after it is what makes the card read the new record.
        app::UserStore::instance().currentAccount().editSilently([](auto &account) {
            ordered_json json = account->json();
            json.erase("email");
            account = app::AccountRecord(json);
        });
        app::UserStore::instance().currentAccount().refresh();
        QTRY_COMPARE(cardText(), QString());
    }

    // ---- The account page ----

    void theAccountPageShowsTheRowsOfTheAccount_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QStringList>("rows");
        const QString token = QStringLiteral("accountRows-");
        // The three accounts differ in two points: only the business one has a company row, and
        // the one without a password gets the set row in place of the change row.
        QTest::newRow("consumer") << QString::fromLatin1(vendorsim::BackendServer::demoEmail)
                                  << QStringList({"accountEmailRow", "accountDevicesRow",
                                                  "accountChangePasswordRow", "accountDeleteRow"});
        QTest::newRow("business") << QString::fromLatin1(vendorsim::BackendServer::businessEmail)
                                  << QStringList({"accountEmailRow", "accountCompanyRow",
                                                  "accountDevicesRow", "accountChangePasswordRow",
                                                  "accountDeleteRow"});
        QTest::newRow("no password") << QString::fromLatin1(vendorsim::BackendServer::socialEmail)
                                     << QStringList({"accountEmailRow", "accountDevicesRow",
                                                     "accountSetPasswordRow", "accountDeleteRow"});
    }
    // Rows are collected in the order of the name list, so this compares which rows exist; unlike
    // shownRows() it does not look at their positions.
    void theAccountPageShowsTheRowsOfTheAccount() {
        QFETCH(QString, email);
        QFETCH(QStringList, rows);
        openAccountPageAs(email.toLatin1().constData(), QStringLiteral("rows-") + email);
        QStringList shown;
        for (const char *name :
             {"accountEmailRow", "accountCompanyRow", "accountDevicesRow",
              "accountChangePasswordRow", "accountSetPasswordRow", "accountDeleteRow"}) {
            if (find(name))
                shown << QString::fromLatin1(name);
        }
        QCOMPARE(shown, rows);
        QCOMPARE(find("accountEmailText")->property("text").toString(), email);
        // The warning must appear exactly when the row for setting a password does, so both are
        // compared as one condition.
        QCOMPARE(bool(find("accountSetPasswordWarning")), rows.contains("accountSetPasswordRow"));
        QVERIFY(find("accountLogoutButton"));
        // Names the picture after the data row with blanks replaced: "no password" gives
        // `account_no_password`.
        grab(QStringLiteral("account_") +
             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
        QCOMPARE(accountPage()->state()->email(), email);
    }

    void hasPasswordIsFalseOnlyForAnAccountThatSaysSo_data() {
        QTest::addColumn<QString>("pwdIsNull");
        QTest::addColumn<bool>("expected");
        QTest::newRow("true") << "true" << false;
        QTest::newRow("false") << "false" << true;
        QTest::newRow("missing") << "" << true;
        QTest::newRow("no account") << "none" << true;
    }
    // Needs no page. The text column tells apart four cases a bool could not: the field true,
    // false, missing, and no account at all.
    void hasPasswordIsFalseOnlyForAnAccountThatSaysSo() {
        QFETCH(QString, pwdIsNull);
        QFETCH(bool, expected);
        // The field is removed first and put back only for "true" and "false", so the empty string
        // leaves it missing. For "none" the store keeps the empty value from cleanup().
        if (pwdIsNull != QLatin1String("none")) {
            ordered_json json = accountOf(vendorsim::BackendServer::demoEmail).info;
            json.erase("pwdIsNull");
            if (!pwdIsNull.isEmpty())
                json["pwdIsNull"] = pwdIsNull == QLatin1String("true");
            app::UserStore::instance().currentAccount() = app::AccountRecord(json);
        }
        QCOMPARE(app::accountpages::hasPassword(), expected);
    }

    // The sign-out ends this device's session at the backend, then everything of the account.
    void logOutEndsTheSessionAndReturnsToTheHomeTab() {
        const QString token = QStringLiteral("logout-session");
        openAccountPageAs(vendorsim::BackendServer::demoEmail, token);
        // Set by hand so the check below shows that signing out also ends a browser sign-in that
        // was still awaited.
        app::SessionState::instance().webSignInPending() = true;
        clickAt(find("accountLogoutButton"));
        // Polled, since the state changes only after the backend has answered the request.
        QTRY_VERIFY(app::SessionState::instance().signState().value() == app::SignState::signOut());
        QCOMPARE(app::SessionState::instance().webSignInPending().value(), false);
        QTRY_VERIFY(!QFile::exists(userInfoPath()));
        QTRY_COMPARE(currentRoute(), QStringLiteral("/main"));
        QCOMPARE(mainController()->state()->tabIndex(), 0);
        QVERIFY(!app::UserStore::instance().currentAccount().value());
        QVERIFY(!server().accountForToken(token));

        const auto bodies = postedBodies(QStringLiteral("/base/logout"));
        QCOMPARE(bodies.size(), 1);
        QStringList keys;
        // ordered_json keeps the fields in the order they were received, so this comparison fixes
        // the order on the wire as well as the names.
        for (auto it = bodies[0].begin(); it != bodies[0].end(); ++it)
            keys << QString::fromStdString(it.key());
        QCOMPARE(keys, QStringList({"deviceCode", "deviceName", "email", "phoneNum", "userUuid"}));
        QCOMPARE(QString::fromStdString(bodies[0]["deviceCode"]),
                 QCoro::waitFor(app::getDeviceCode()));
        QCOMPARE(bodies[0]["email"], ordered_json(vendorsim::BackendServer::demoEmail));
        // The account has no phone number; the field is sent as an empty string and not left out.
        QCOMPARE(bodies[0]["phoneNum"], ordered_json(""));
        QCOMPARE(bodies[0]["userUuid"], ordered_json(vendorsim::BackendServer::demoUuid));
        // Entries with another path pass by the first condition, so the check concerns the logout
        // request alone: it must carry no session token header.
        for (const auto &entry : server().journal())
            QVERIFY(entry.path != api + QStringLiteral("/base/logout") || !entry.header("x-token"));
        // The signed-out tab again.
        showMinePage();
        QCOMPARE(cardText(), QStringLiteral("Please sign in"));
    }

    // The local session may end only once the server has agreed. On a refusal the server's message
    // is shown and the state, the route and the stored file stay as they were.
    void aFailedLogOutKeepsTheUserSignedIn() {
        openAccountPageAs(vendorsim::BackendServer::demoEmail, QStringLiteral("logout-refused"));
        server().setFault(api + QStringLiteral("/base/logout"),
                          vendorsim::Fault::errorReply(500, QStringLiteral("E500"),
                                                       QStringLiteral("Service unavailable")));
        clickAt(find("accountLogoutButton"));
        QTRY_COMPARE(toast(), QStringLiteral("Service unavailable"));
        QVERIFY(app::isSignedIn());
        QCOMPARE(currentRoute(), QStringLiteral("/account"));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        QVERIFY(QFile::exists(userInfoPath()));
    }

    // ---- Password change and first password ----

    void thePasswordFormStopsAtTheFirstFailingCheck_data() {
        QTest::addColumn<QString>("old");
        QTest::addColumn<QString>("fresh");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        // The rows follow the order of the checks, and each breaks one rule while the earlier ones
        // hold. Where two fields are wrong, as with an empty new password and an empty
        // confirmation, the earlier check decides the error.
        QTest::newRow("old empty") << ""
                                   << "abcd123!"
                                   << "abcd123!"
                                   << "oldPasswordEmpty";
        QTest::newRow("new empty") << "x"
                                   << ""
                                   << ""
                                   << "newPasswordEmpty";
        // Three letters, three digits and a symbol make 7, one below the minimum of 8; all the
        // required kinds are there, so only the length can fail.
        QTest::newRow("7 characters") << "x"
                                      << "abc123!"
                                      << "abc123!"
                                      << "passwordInvalid";
        // 8 letters, 7 digits and 2 symbols make 17, one above the maximum. The row "16
        // characters" has one digit less and passes.
        QTest::newRow("17 characters") << "x"
                                       << "abcdefgh1234567!?"
                                       << "abcdefgh1234567!?"
                                       << "passwordInvalid";
        QTest::newRow("no digit") << "x"
                                  << "abcdefg!"
                                  << "abcdefg!"
                                  << "passwordInvalid";
        QTest::newRow("no letter") << "x"
                                   << "1234567!"
                                   << "1234567!"
                                   << "passwordInvalid";
        QTest::newRow("no symbol") << "x"
                                   << "abcd1234"
                                   << "abcd1234"
                                   << "passwordInvalid";
        // The text before the line break is valid and the total of 9 is within the limits. A
        // regular expression ending in `$` may match before a final line break, and this row rules
        // that out.
        QTest::newRow("a line break is no end") << "x"
                                                << "abcd123!\n"
                                                << "abcd123!\n"
                                                << "passwordInvalid";
        QTest::newRow("confirmation empty") << "x"
                                            << "abcd123!"
                                            << ""
                                            << "confirmPasswordEmpty";
        QTest::newRow("mismatch") << "x"
                                  << "abcd123!"
                                  << "abcd123?"
                                  << "passwordNotMatch";
        QTest::newRow("16 characters") << "x"
                                       << "abcdefgh123456!?"
                                       << "abcdefgh123456!?"
                                       << "";
        // Blanks count as characters. The new password has 8 only with its leading blank and would
        // be too short at 7 if trimmed, and a single blank is a current password that is not
        // empty.
        QTest::newRow("untrimmed") << " "
                                   << " bcd123!"
                                   << " bcd123!"
                                   << "";
    }
    // Each row is checked twice, with and without a current password. The row about the empty
    // current password is left out of the second pass, since its other fields are valid and no
    // error would remain.
    void thePasswordFormStopsAtTheFirstFailingCheck() {
        QFETCH(QString, old);
        QFETCH(QString, fresh);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        QCOMPARE(app::accountpages::passwordFormError(old, fresh, confirmation), error);
        // The first password's form has no current password.
        if (error != QLatin1String("oldPasswordEmpty"))
            QCOMPARE(app::accountpages::passwordFormError(std::nullopt, fresh, confirmation),
                     error);
    }

    void aWrongCurrentPasswordIsRefused() {
        openAccountPageAs(vendorsim::BackendServer::demoEmail, QStringLiteral("change-refused"));
        openFromAccountPage("accountChangePasswordRow", "changePasswordPage");
        QVERIFY(!find("passwordConfirmButton")->isEnabled());
        // The new password is filled in first, so the empty current password is the one failing
        // check and its message is the one to expect.
        typeInto("newPasswordInput", QStringLiteral("fresh-pass-2"));
        typeInto("confirmPasswordInput", QStringLiteral("fresh-pass-2"));
        QTRY_COMPARE(find("passwordErrorText")->property("text").toString(),
                     QStringLiteral("Current password can not be empty"));
        QVERIFY(!find("passwordConfirmButton")->isEnabled());
        // This text has 18 characters, more than a new password may have. It is accepted because
        // the form only asks that the current password is not empty; whether it is right is for
        // the server to say.
        typeInto("oldPasswordInput", QStringLiteral("not-the-password-1"));
        QTRY_VERIFY(find("passwordConfirmButton")->isEnabled());
        QCOMPARE(find("passwordErrorText")->property("text").toString(), QString());
        grab(QStringLiteral("change_password"));
        clickAt(find("passwordConfirmButton"));
        QTRY_COMPARE(toast(), QStringLiteral("The current password is incorrect"));
        QVERIFY(app::isSignedIn());
        QCOMPARE(currentRoute(), QStringLiteral("/changePassword"));
        // The server's record must still hold the old password, which a toast alone would not
        // prove.
        QCOMPARE(accountOf(vendorsim::BackendServer::demoEmail).password,
                 QString::fromLatin1(vendorsim::BackendServer::demoPassword));
        // Both passwords travel encrypted.
        const auto bodies = postedBodies(QStringLiteral("/clientUser/modifyPwd"));
        QCOMPARE(bodies.size(), 1);
        // Decrypting the field gives back exactly what was typed, so the text was neither trimmed
        // nor changed on its way.
        QCOMPARE(QString::fromUtf8(server().decryptWithConfiguredKey(
                     QString::fromStdString(bodies[0]["oldPwd"]))),
                 QStringLiteral("not-the-password-1"));
    }

    // The browser sign-in starts once the clean-up is over, so it cannot wipe the new session.
    void aChangedPasswordEndsTheSessionThenAsksForASignIn() {
        openAccountPageAs(vendorsim::BackendServer::demoEmail, QStringLiteral("change-accepted"));
        openFromAccountPage("accountChangePasswordRow", "changePasswordPage");
        // The form belongs to the page's controller, which is why it is looked up after the page
        // has opened. Setting its values directly skips the typing, which other tests cover.
        auto *form = app::ControllerRegistry::instance()
                         .find<app::accountpages::ChangePasswordController>()
                         ->form();
        form->setOldPassword(QString::fromLatin1(vendorsim::BackendServer::demoPassword));
        form->setNewPassword(QStringLiteral("fresh-pass-3"));
        form->setConfirmation(QStringLiteral("fresh-pass-3"));
        bool cleanedUpFirst = false;
        app::connection::connectionHooks().startWebSignIn = [this, &cleanedUpFirst] {
            ++m_webSignIns;
            // The state is recorded at the moment the sign-in starts. Looking afterwards would
            // prove nothing about the order, as the clean-up would be over by then in either case.
            cleanedUpFirst = !app::UserStore::instance().currentAccount().value() &&
                             !QFile::exists(userInfoPath()) &&
                             !app::UserStore::instance().companyConfig().value();
        };
        clickAt(find("passwordConfirmButton"));
        QTRY_COMPARE(toast(), QStringLiteral("Modify success"));
        QTRY_COMPARE(m_webSignIns, 1);
        app::connection::connectionHooks().startWebSignIn = [this] { ++m_webSignIns; };
        QVERIFY(cleanedUpFirst);
        QVERIFY(app::isSignedOut());
        // Both the password page and the account page have been left: depth 1 is the main page
        // alone.
        QCOMPARE(currentRoute(), QStringLiteral("/main"));
        QCOMPARE(app::Navigator::instance().depth(), 1);
        QCOMPARE(accountOf(vendorsim::BackendServer::demoEmail).password,
                 QStringLiteral("fresh-pass-3"));
    }

    // The page learns of the new password from the account data fetched after the save, so the row
    // changes without the account page being opened again.
    void aFirstPasswordTurnsTheSetRowIntoTheChangeRow() {
        openAccountPageAs(vendorsim::BackendServer::socialEmail, QStringLiteral("set-first"));
        QVERIFY(!find("accountChangePasswordRow"));
        openFromAccountPage("accountSetPasswordRow", "setPasswordPage");
        // There is no current password to ask for, so the form has only the new one and its
        // confirmation.
        QVERIFY(!find("oldPasswordField"));
        typeInto("newPasswordInput", QStringLiteral("first-pass-1"));
        typeInto("confirmPasswordInput", QStringLiteral("first-pass-1"));
        QTRY_VERIFY(find("passwordConfirmButton")->isEnabled());
        grab(QStringLiteral("set_password"));
        clickAt(find("passwordConfirmButton"));
        QTRY_COMPARE(toast(), QStringLiteral("Set success"));
        QTRY_COMPARE(currentRoute(), QStringLiteral("/account"));
        QTRY_VERIFY(find("accountChangePasswordRow"));
        QVERIFY(!find("accountSetPasswordRow"));
        QCOMPARE(accountOf(vendorsim::BackendServer::socialEmail).password,
                 QStringLiteral("first-pass-1"));
        QVERIFY(app::isSignedIn());
    }

    // Back during the slow refresh after the save leaves only the password page.
    void leavingDuringTheRefreshKeepsTheAccountPage() {
        openAccountPageAs(vendorsim::BackendServer::socialEmail, QStringLiteral("set-leave"));
        openFromAccountPage("accountSetPasswordRow", "setPasswordPage");
        auto *form = app::ControllerRegistry::instance()
                         .find<app::accountpages::SetPasswordController>()
                         ->form();
        form->setNewPassword(QStringLiteral("first-pass-4"));
        form->setConfirmation(QStringLiteral("first-pass-4"));
        vendorsim::Fault slow;
        // The delay of 800 ms applies to one request, the account refresh after the save. It keeps
        // the refresh open long enough for the step back to fall inside it.
        slow.delay = std::chrono::milliseconds(800);
        slow.times = 1;
        server().setFault(api + QStringLiteral("/c-end/user-info"), slow);
        clickAt(find("passwordConfirmButton"));
        QTRY_COMPARE(toast(), QStringLiteral("Set success"));
        // The user leaves while the refresh is running. If the page then closed itself as usual,
        // that second step back would take the account page away.
        app::Navigator::instance().goBack();
        QCOMPARE(currentRoute(), QStringLiteral("/account"));
        // The refresh ends after its delay, and nothing more leaves.
        QTest::qWait(1200);
        QCOMPARE(currentRoute(), QStringLiteral("/account"));
    }

    void aRefusedFirstPasswordStaysOnThePage() {
        // The stand-in refuses a second first password.
        accountOf(vendorsim::BackendServer::socialEmail).password =
            QStringLiteral("set-elsewhere-1");
        // Only the password was changed above, not the account's info, so the page still offers to
        // set a first one and the refusal has to come from the server.
        openAccountPageAs(vendorsim::BackendServer::socialEmail, QStringLiteral("set-refused"));
        openFromAccountPage("accountSetPasswordRow", "setPasswordPage");
        auto *form = app::ControllerRegistry::instance()
                         .find<app::accountpages::SetPasswordController>()
                         ->form();
        form->setNewPassword(QStringLiteral("first-pass-2"));
        form->setConfirmation(QStringLiteral("first-pass-2"));
        clickAt(find("passwordConfirmButton"));
        QTRY_COMPARE(toast(), QStringLiteral("This account has a password already"));
        // Time for a return to the account page that must not happen after a refusal.
        QTest::qWait(200);
        QCOMPARE(currentRoute(), QStringLiteral("/setPassword"));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
    }

    // ---- Account deletion ----

    void theDeletionNeedsTheAgreementAndTheConfirmation() {
        openAccountPageAs(vendorsim::BackendServer::demoEmail, QStringLiteral("delete-guarded"));
        openFromAccountPage("accountDeleteRow", "deleteAccountPage");
        grab(QStringLiteral("delete_account"));
        // The box is still unchecked, so the click must end in the toast, with no dialog opened.
        clickAt(find("deleteAccountButton"));
        QTRY_COMPARE(toast(), QStringLiteral("Please review and accept the terms"));
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
        // The toast has to run out by itself, so the dialog grabbed below is shown without it.
        QTRY_VERIFY_WITH_TIMEOUT(!app::DialogService::instance().isToastVisible(), 3000);

        clickAt(find("deleteAccountCheckBox"));
        QTRY_VERIFY(app::ControllerRegistry::instance()
                        .find<app::accountpages::DeleteAccountController>()
                        ->agreed());
        // Cancelled, then closed with the back key: nothing is sent.
        for (int way = 0; way < 2; ++way) {
            // Both rounds start from the same page with the box still checked, which also shows
            // that a cancelled dialog can be opened again.
            clickAt(find("deleteAccountButton"));
            QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
            if (way == 0) {
                grab(QStringLiteral("delete_account_confirmation"));
                // The newest dialog is the last entry; the count of 1 checked above ensures that
                // there is one.
                const auto &entry = app::DialogService::instance().model().entries().back();
                QCOMPARE(entry.options.properties.value("title").toString(),
                         QStringLiteral("Plimo X"));
                // Button 0 cancels and button 1, used in the tests below, confirms.
                app::DialogService::instance().pressButton(entry.id, 0);
            } else {
                QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
            }
            QTRY_COMPARE(app::DialogService::instance().dialogCount(), 0);
            // Gives a deletion request sent by mistake time to reach the journal before it is
            // counted.
            QTest::qWait(100);
        }
        QCOMPARE(postedBodies(QStringLiteral("/clientUser/destroyData")).size(), 0);
        QCOMPARE(currentRoute(), QStringLiteral("/deleteAccount"));
        QVERIFY(app::isSignedIn());
    }

    void aConfirmedDeletionRemovesTheAccountAndSignsOut() {
        openAccountPageAs(vendorsim::BackendServer::demoEmail, QStringLiteral("delete-confirmed"));
        openFromAccountPage("accountDeleteRow", "deleteAccountPage");
        // The agreement is set on the controller directly; that the check box leads to the same
        // value is covered by the test above.
        app::ControllerRegistry::instance()
            .find<app::accountpages::DeleteAccountController>()
            ->setAgreed(true);
        clickAt(find("deleteAccountButton"));
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        // The id is copied out first, because pressing the button closes the dialog and removes
        // its entry.
        const int id = app::DialogService::instance().model().entries().back().id;
        app::DialogService::instance().pressButton(id, 1);
        QTRY_COMPARE(toast(), QStringLiteral("Delete account success"));
        // Checked once without waiting: by the time the success toast is shown, the user must
        // already be signed out.
        QVERIFY(app::isSignedOut());
        QTRY_COMPARE(currentRoute(), QStringLiteral("/main"));
        QTRY_VERIFY(!QFile::exists(userInfoPath()));
        QVERIFY(!server().accounts().contains(
            QString::fromLatin1(vendorsim::BackendServer::demoEmail)));
    }

    // The agreement and the confirmation are given as in a real deletion, so the server's refusal
    // is the only thing that stops it. The session, the page and the input stay usable for another
    // try.
    void aRefusedDeletionKeepsTheAccount() {
        openAccountPageAs(vendorsim::BackendServer::demoEmail, QStringLiteral("delete-refused"));
        openFromAccountPage("accountDeleteRow", "deleteAccountPage");
        server().setFault(api + QStringLiteral("/clientUser/destroyData"),
                          vendorsim::Fault::errorReply(500, QStringLiteral("E500"),
                                                       QStringLiteral("Service unavailable")));
        app::ControllerRegistry::instance()
            .find<app::accountpages::DeleteAccountController>()
            ->setAgreed(true);
        clickAt(find("deleteAccountButton"));
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 1);
        app::DialogService::instance().pressButton(
            app::DialogService::instance().model().entries().back().id, 1);
        QTRY_COMPARE(toast(), QStringLiteral("Service unavailable"));
        QVERIFY(app::isSignedIn());
        QCOMPARE(currentRoute(), QStringLiteral("/deleteAccount"));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
    }
};

int main(int argc, char **argv) {
    // Comes before the application object, since Qt reads its environment settings while that is
    // constructed.
    BackendFixture::prepareEnvironment();
    QGuiApplication application(argc, argv);
    // Created after the application and destroyed before it, as the window it holds needs a living
    // QGuiApplication.
    TestAccountPages test;
    // The result is the number of failed tests, so the process ends with 0 only when all have
    // passed.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_accountpages.moc"
