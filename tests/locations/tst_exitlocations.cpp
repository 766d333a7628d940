/*
 * Checks how exit locations are fetched, cached, grouped and remembered. The loader tests drive an
 * ExitLocationLoader with a counting fetcher and a fake clock, so cache age and the number of
 * fetches are exact. The backend tests sign in for a role, alter the simulated server's list or
 * replies, and then fetch through the real request path. The remaining tests build groups and
 * store choices in the preference store. The server, session, account, hooks and preferences are
 * shared between tests, so init() puts them back before the next test runs.
 */
#include "tests/locations/locationstestenv.h"

#include "app/frame/appfiles.h"
#include "app/locations/exitlocations.h"
#include "tests/fakes/fakeclock.h"

#include <QCoreApplication>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <stdexcept>

using app::DropOffPoint;
using app::locations::ExitLocationFlags;
using app::locations::ExitLocationLoader;
using app::locations::LocationGroup;
using locationstest::awaitTask;
using nlohmann::ordered_json;
using namespace std::chrono_literals;

namespace {

using LocationList = QList<DropOffPoint>;

// Gives out the fixture's one server by reference, so a change made through it lasts until init()
// or another test line undoes it.
vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Builds a record whose outBound follows from the code: "fr" gives "fr-out". An empty continent
// leaves the optional field unset instead of storing an empty text, which is how the grouping test
// gets an entry without a continent.
DropOffPoint location(const QString &code, const QString &continent = {}, bool exclusive = false,
                      const QString &status = QStringLiteral("online")) {
    DropOffPoint point;
    point.QNodeCode = code;
    point.outBound = code + QStringLiteral("-out");
    if (!continent.isEmpty())
        point.continent = continent;
    point.isExclusive = exclusive;
    point.status = status;
    return point;
}

// Reduces a list to its codes so that order and content can be compared in one step. A record
// without a code shows as "?", which keeps the length right and makes the gap visible in a failed
// comparison.
QStringList codes(const LocationList &list) {
    QStringList result;
    for (const DropOffPoint &point : list)
        result.append(point.QNodeCode.value_or(QStringLiteral("?")));
    return result;
}

// A fetcher that counts its calls, takes a while on the event loop and answers `answer`.
struct CountingFetcher {
    // Counts started fetches, including those that later throw. A load answered from the cache
    // leaves it unchanged.
    int calls = 0;
    // An empty optional stands for a fetch that got no list, as opposed to one that got a list
    // without entries.
    std::optional<LocationList> answer =
        LocationList{location(QStringLiteral("de-fra"), QStringLiteral("Europe"))};
    // Makes the fetch throw after its wait, so the error arrives through the suspended coroutine
    // and not from the first call.
    bool fail = false;

    ExitLocationLoader::Fetcher fetcher() {
        // The lambda is not a coroutine itself; it hands the pointer to a static one as a
        // parameter. A parameter is copied into the coroutine frame, while a capture would be read
        // through the lambda object, which may be gone when the coroutine resumes. The
        // CountingFetcher must still outlive the loader's fetches.
        return [this]() -> QCoro::Task<std::optional<LocationList>> { return fetch(this); };
    }

    static QCoro::Task<std::optional<LocationList>> fetch(CountingFetcher *self) {
        ++self->calls;
        QTimer timer;
        timer.setSingleShot(true);
        // The wait makes the coroutine really suspend, so a second load can begin while the first
        // is still in progress.
        timer.start(20ms);
        co_await timer;
        if (self->fail)
            throw std::runtime_error("fetch broke");
        // Read after the wait and copied, not moved out, so the same answer can serve the next
        // fetch too.
        std::optional<LocationList> answer = self->answer;
        co_return answer;
    }
};

// Records when a load finishes and how many entries it got, for example "first:1". The name is
// taken by value because the coroutine still needs it after the caller's temporary is gone; loader
// and order are pointers and must outlive the task.
QCoro::Task<> loadInto(ExitLocationLoader *loader, ExitLocationFlags flags, QStringList *order,
                       QString name) {
    const LocationList list = co_await loader->load(flags);
    order->append(name + QStringLiteral(":") + QString::number(list.size()));
}

// Joins two tasks into one that waitFor can run. QCoro tasks start when they are created, so
// awaiting them in turn here does not make their work run in turn; any ordering seen comes from
// the loader.
QCoro::Task<> both(QCoro::Task<> first, QCoro::Task<> second) {
    co_await std::move(first);
    co_await std::move(second);
}

// Puts the session into the signed-in state of the business account without a login request. The
// account record, with the business token written over the one in its info, and the sign state are
// separate shared objects, and both are set here.
void signInBusiness() {
    const auto &account =
        server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::businessEmail));
    app::AccountInfo info = app::accountInfoFromJson(account.info);
    info.token = QString::fromLatin1(vendorsim::BackendServer::businessToken);
    app::UserStore::instance().currentAccount() = app::AccountRecord(app::toJson(info));
    app::SessionState::instance().signState() = app::SignState::signIn();
}

} // namespace

// Qt Test runs initTestCase() once and init() before each test function, or before each data row
// where a function has a matching _data slot. Rows therefore do not see what earlier rows changed
// in the services that init() resets.
class TestExitLocations : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        locationstest::setUpServices();
        // Copied before any test has touched the list, so init() has an unchanged list to put
        // back.
        m_defaultPoints = server().dropOffPoints();
    }
    void init() {
        locationstest::resetServices();
        server().dropOffPoints() = m_defaultPoints;
        // A test may leave a hook here that captures one of its local variables by reference.
        // Clearing it keeps a later load from calling into a variable that no longer exists.
        app::locations::locationHooks().refreshUserInfo = {};
    }

    // Pins the exact age limit. At 599,999 ms the list is still reused; one more millisecond makes
    // it 600,000 ms old, which is ten minutes, and it is fetched again.
    void listIsReusedForTenMinutes() {
        fakes::FakeClock clock(fakes::FakeClock::TimePoint(1'700'000'000'000ms));
        CountingFetcher fetcher;
        ExitLocationLoader loader(fetcher.fetcher(), clock.source());

        QCOMPARE(awaitTask(loader.load()).size(), 1);
        clock.advance(599'999ms);
        QCOMPARE(awaitTask(loader.load()).size(), 1);
        QCOMPARE(fetcher.calls, 1);
        clock.advance(1ms);
        QCOMPARE(awaitTask(loader.load()).size(), 1);
        QCOMPARE(fetcher.calls, 2);
    }

    // Two loads overlap on an empty cache, yet one fetch is enough: the second waits for the first
    // to end and then finds its list in the cache.
    void overlappingLoadsRunOneAfterTheOther() {
        fakes::FakeClock clock;
        CountingFetcher fetcher;
        ExitLocationLoader loader(fetcher.fetcher(), clock.source());
        QStringList order;

        // Started one after the other: both are running before either is awaited.
        QCoro::Task<> first = loadInto(&loader, {}, &order, QStringLiteral("first"));
        QCoro::Task<> second = loadInto(&loader, {}, &order, QStringLiteral("second"));
        // Both loads have started but neither can have finished, as the first is still in the
        // fetcher's 20 ms wait. An entry here would mean the loads did not overlap and the test
        // proved nothing.
        QVERIFY(order.isEmpty());
        QCoro::waitFor(both(std::move(first), std::move(second)));

        QCOMPARE(order, (QStringList{"first:1", "second:1"}));
        QCOMPARE(fetcher.calls, 1);
    }

    // The refreshes column follows the account flag alone: force by itself gives 0, and account
    // gives 1 with or without force.
    void forcedLoadsFetchAgainAndOnlyTheAccountFlagRefreshesTheAccount_data() {
        QTest::addColumn<bool>("force");
        QTest::addColumn<bool>("account");
        QTest::addColumn<int>("refreshes");
        QTest::newRow("force only") << true << false << 0;
        QTest::newRow("account only") << false << true << 1;
        QTest::newRow("both") << true << true << 1;
    }
    // The first load fills the cache, so a second fetch can come only from the flags. Either flag
    // is enough to pass over the cached list, hence two calls in every row.
    void forcedLoadsFetchAgainAndOnlyTheAccountFlagRefreshesTheAccount() {
        QFETCH(bool, force);
        QFETCH(bool, account);
        QFETCH(int, refreshes);
        int refreshed = 0;
        // Replaces the real account refresh with a counter. It finishes without suspending, and
        // the "force only" row also shows that the plain first load does not call it.
        app::locations::locationHooks().refreshUserInfo = [&refreshed]() -> QCoro::Task<> {
            ++refreshed;
            co_return;
        };
        fakes::FakeClock clock;
        CountingFetcher fetcher;
        ExitLocationLoader loader(fetcher.fetcher(), clock.source());
        QCoro::waitFor(loader.load());
        QCoro::waitFor(loader.load(ExitLocationFlags{force, account}));
        QCOMPARE(fetcher.calls, 2);
        QCOMPARE(refreshed, refreshes);
    }

    // A forced load gives up the old list before it has a new one. When its fetch then yields
    // nothing, the caller gets an empty list, not the earlier entry, and nothing stays cached.
    void failedFetchAfterAForcedLoadLeavesNoList() {
        fakes::FakeClock clock;
        CountingFetcher fetcher;
        ExitLocationLoader loader(fetcher.fetcher(), clock.source());
        QCoro::waitFor(loader.load());
        fetcher.answer = std::nullopt;
        QVERIFY(awaitTask(loader.load(ExitLocationFlags{true, false})).isEmpty());
        QVERIFY(!loader.hasCache());
        fetcher.answer = LocationList{location(QStringLiteral("a")), location(QStringLiteral("b"))};
        // With no cache left, even a plain load must fetch. This is the third call, after the
        // first load and the forced one.
        QCOMPARE(awaitTask(loader.load()).size(), 2);
        QCOMPARE(fetcher.calls, 3);
    }

    // The exception has to pass through the loader to whoever awaits it, and the loader must let
    // go of its lock on the way out.
    void anErrorReachesItsCallerAndReleasesTheLock() {
        fakes::FakeClock clock;
        CountingFetcher fetcher;
        fetcher.fail = true;
        ExitLocationLoader loader(fetcher.fetcher(), clock.source());
        bool threw = false;
        try {
            (void)awaitTask(loader.load());
        } catch (const std::runtime_error &) {
            threw = true;
        }
        QVERIFY(threw);
        fetcher.fail = false;
        // If the failed load still held the lock, this one would wait for it without end. Getting
        // the one entry shows that the lock was released.
        QCOMPARE(awaitTask(loader.load()).size(), 1);
    }

    // Stored as b, gone, a, the recent entries come back as a, b: the online list decides the
    // order, and an entry that is no longer online drops out.
    void recentGroupFollowsTheOnlineOrderAndIsStoredBack() {
        const DropOffPoint a = location(QStringLiteral("a"), QStringLiteral("Europe"));
        const DropOffPoint b = location(QStringLiteral("b"), QStringLiteral("Europe"));
        const DropOffPoint gone = location(QStringLiteral("gone"), QStringLiteral("Asia"));
        app::locations::saveRecentLocations({b, gone, a});

        const QList<LocationGroup> groups =
            app::locations::buildLocationGroups({a, b}, app::locations::loadRecentLocations());

        QCOMPARE(groups.size(), 2);
        QCOMPARE(groups[0].name, QStringLiteral("recent"));
        QCOMPARE(codes(groups[0].items), (QStringList{"a", "b"}));
        // Building groups also writes the filtered recent list to the preferences, so the call has
        // a side effect that callers must expect.
        QCOMPARE(codes(app::locations::loadRecentLocations()), (QStringList{"a", "b"}));
        QCOMPARE(groups[1].name, QStringLiteral("Europe"));

        (void)app::locations::buildLocationGroups({a}, {});
        // With no recent entries the stored list is overwritten by an empty one. The key stays and
        // holds "[]"; it is not removed.
        QVERIFY(app::locations::loadRecentLocations().isEmpty());
        QCOMPARE(app::readStringSetting(QStringLiteral("recent_location_key")),
                 QStringLiteral("[]"));
    }

    // Exclusive lines form the first group whatever their continent, so x1 does not appear under
    // Asia. The other groups sort by name, and an entry without a continent goes under the empty
    // name, which sorts before "Asia". Within a group the online order stays: fr comes before de.
    void continentsSortOrdinallyAfterTheExclusiveLines() {
        const LocationList online{location(QStringLiteral("fr"), QStringLiteral("Europe")),
                                  location(QStringLiteral("x1"), QStringLiteral("Asia"), true),
                                  location(QStringLiteral("jp"), QStringLiteral("Asia")),
                                  location(QStringLiteral("none")),
                                  location(QStringLiteral("de"), QStringLiteral("Europe")),
                                  location(QStringLiteral("sg"), QStringLiteral("Asia"))};

        const QList<LocationGroup> groups = app::locations::buildLocationGroups(online, {});

        QStringList names;
        for (const LocationGroup &group : groups)
            names.append(group.name);
        QCOMPARE(names, (QStringList{"Independent line", "", "Asia", "Europe"}));
        QCOMPARE(codes(groups[0].items), QStringList{"x1"});
        QCOMPARE(codes(groups[2].items), (QStringList{"jp", "sg"}));
        QCOMPARE(codes(groups[3].items), (QStringList{"fr", "de"}));
        // The status must match "online" exactly; "Online" with a capital letter does not count.
        QCOMPARE(codes(app::locations::onlineLocations(
                     {location(QStringLiteral("up")),
                      location(QStringLiteral("down"), {}, false, QStringLiteral("Online"))})),
                 QStringList{"up"});
    }

    // Choosing a, b, a gives a, b, since choosing an entry again moves it to the front without
    // doubling it. Choosing c then pushes out the oldest, b, and leaves c, a.
    void recentListKeepsTwoNewestFirst() {
        const DropOffPoint a = location(QStringLiteral("a"));
        const DropOffPoint b = location(QStringLiteral("b"));
        const DropOffPoint c = location(QStringLiteral("c"));
        // A failed QVERIFY in here leaves the lambda, not the test function, so the lines after
        // the call still run although the test is marked as failed.
        const auto choose = [](const std::optional<DropOffPoint> &chosen) {
            QVERIFY(awaitTask(app::locations::storeLocationChoice(chosen)));
        };
        choose(a);
        choose(b);
        choose(a);
        QCOMPARE(codes(app::locations::loadRecentLocations()), (QStringList{"a", "b"}));
        choose(c);
        QCOMPARE(codes(app::locations::loadRecentLocations()), (QStringList{"c", "a"}));
        QCOMPARE(app::locations::loadSelectedLocation()->QNodeCode, QStringLiteral("c"));
        // The smart row leaves the recent list as it is.
        choose(std::nullopt);
        // Storing no location clears the selection itself, so loading it gives an empty optional.
        QVERIFY(!app::locations::loadSelectedLocation());
        QCOMPARE(codes(app::locations::loadRecentLocations()), (QStringList{"c", "a"}));

        app::preferenceStore().put(QStringLiteral("recent_location_key"),
                                   QStringLiteral("{broken"));
        // An unreadable recent list counts as empty, and the next choice starts a new list over
        // it.
        QVERIFY(app::locations::loadRecentLocations().isEmpty());
        choose(b);
        QCOMPARE(codes(app::locations::loadRecentLocations()), QStringList{"b"});
    }

    // A restored selection is a pair of group index and item index. Here group 0 is "recent" with
    // b, and group 1 is "Europe" with a and b, so a is found at {1, 0}. The entry b exists at {0,
    // 0} and {1, 1}, and the first match wins.
    void selectionIsRestoredOnlyForAnEqualRecord() {
        const DropOffPoint a = location(QStringLiteral("a"), QStringLiteral("Europe"));
        const DropOffPoint b = location(QStringLiteral("b"), QStringLiteral("Europe"));
        app::locations::saveRecentLocations({b});
        const QList<LocationGroup> groups =
            app::locations::buildLocationGroups({a, b}, app::locations::loadRecentLocations());

        QVERIFY(!app::locations::restoreSelectedLocation(groups));
        app::locations::saveSelectedLocation(a);
        QCOMPARE(app::locations::restoreSelectedLocation(groups),
                 (std::optional<std::pair<int, int>>({1, 0})));
        // The recent group's entry is the one marked.
        app::locations::saveSelectedLocation(b);
        QCOMPARE(app::locations::restoreSelectedLocation(groups),
                 (std::optional<std::pair<int, int>>({0, 0})));

        // Same code but another outBound: the comparison covers more than the code, so a location
        // whose details have changed is not marked as selected.
        DropOffPoint moved = a;
        moved.outBound = QStringLiteral("elsewhere");
        app::locations::saveSelectedLocation(moved);
        QVERIFY(!app::locations::restoreSelectedLocation(groups));

        app::locations::saveSelectedLocation(std::nullopt);
        // No selection is stored as the JSON text "null" and not by removing the key.
        QCOMPARE(app::readStringSetting(QStringLiteral("selected_location_key")),
                 QStringLiteral("null"));
        QVERIFY(!app::locations::loadSelectedLocation());
        // A broken stored choice reads as none and is forgotten; the views read it in a getter.
        for (const app::PreferenceValue &broken :
             {app::PreferenceValue(QStringLiteral("{not json")),
              app::PreferenceValue(QStringLiteral("5")), app::PreferenceValue(5)}) {
            app::preferenceStore().put(QStringLiteral("selected_location_key"), broken);
            // The load removes the broken value itself, so the check for the key has to follow it.
            // The three values are text that is not JSON, JSON that is not an object, and a
            // preference that is not text.
            QVERIFY(!app::locations::loadSelectedLocation());
            QVERIFY(!app::preferenceStore().contains(QStringLiteral("selected_location_key")));
        }
    }

    // Without a sign-in the status sent by the server does not matter: the first entry is set to
    // "offline" and still arrives as "online". The request carries no token header.
    void signedOutUsersGetFreeLinesAsOnline() {
        server().dropOffPoints()[0]["status"] = "offline";
        const auto lines = awaitTask(app::locations::fetchExitLocationsByRole());
        QVERIFY(lines && !lines->isEmpty());
        for (const DropOffPoint &line : *lines)
            QCOMPARE(line.status, std::optional<QString>(QStringLiteral("online")));
        QVERIFY(!server().journal().first().header("x-token"));
    }

    // Checks that no entry is lost on the encrypted route and that a consumer account asks the
    // consumer address.
    void consumersGetTheDecryptedList() {
        locationstest::signIn();
        const auto list = awaitTask(app::locations::fetchExitLocationsByRole());
        QVERIFY(list);
        QCOMPARE(list->size(), qsizetype(server().dropOffPoints().size()));
        QCOMPARE(server().journal().first().path,
                 QStringLiteral("/vantoClient/api/c-end/drop-off-points/get"));
    }

    // The company result is two lists joined in a fixed order, the shared entries first and one
    // exclusive line last, hence the size of shared + 1.
    void companiesGetTheirListThenTheExclusiveLines() {
        signInBusiness();
        const auto list = awaitTask(app::locations::fetchExitLocationsByRole());
        QVERIFY(list);
        const qsizetype shared = qsizetype(server().dropOffPoints().size());
        QCOMPARE(list->size(), shared + 1);
        for (qsizetype i = 0; i < shared; ++i)
            QVERIFY(!list->at(i).isExclusive);
        QVERIFY(list->last().isExclusive);
        QVERIFY(server().journal().first().queryValue(QStringLiteral("platform")).has_value());
    }

    void anUnreadableEntryIsLeftOutAndTheRestShown_data() {
        QTest::addColumn<QString>("role");
        QTest::newRow("free lines") << "signedOut";
        QTest::newRow("consumer") << "consumer";
        QTest::newRow("company") << "company";
    }
    // One bad entry goes into the middle and one to the end, so reading has to continue past a
    // failure. The readable count is taken before they are inserted and so leaves them out.
    void anUnreadableEntryIsLeftOutAndTheRestShown() {
        QFETCH(QString, role);
        if (role == QLatin1String("consumer"))
            locationstest::signIn();
        else if (role == QLatin1String("company"))
            signInBusiness();
        ordered_json points = m_defaultPoints;
        QVERIFY(points.size() >= 2);
        const qsizetype readable = qsizetype(points.size());
        points.insert(points.begin() + 1, 7);
        points.push_back(ordered_json::array({"not", "a", "location"}));
        server().dropOffPoints() = points;
        // Drops earlier log lines, so the count below covers this load alone.
        BackendFixture::instance().clearLog();

        ExitLocationLoader loader;
        const LocationList list = awaitTask(loader.load());
        QStringList expected;
        for (qsizetype i = 0; i < readable; ++i)
            expected.append(QString::fromStdString(
                m_defaultPoints[std::size_t(i)]["QNodeCode"].get<std::string>()));
        // For a company an exclusive line follows the shared entries, so just the first part of
        // the list is compared with the server's codes.
        QCOMPARE(codes(list).mid(0, readable), expected);
        QCOMPARE(list.size(), readable + (role == QLatin1String("company") ? 1 : 0));
        const QStringList log = BackendFixture::instance().logEntries();
        // Both bad entries share one summary line. With three readable entries it would begin "2
        // of 5 DropOffPoint entries unreadable".
        const auto lines = std::count_if(log.cbegin(), log.cend(), [&](const QString &line) {
            return line.startsWith(QStringLiteral("2 of %1 DropOffPoint entries unreadable, left "
                                                  "out: ")
                                       .arg(readable + 2));
        });
        QVERIFY2(lines == 1, qPrintable(log.join(u'\n')));
    }

    void undecryptableOrNonListRepliesGiveNoListAndKeepNothing_data() {
        QTest::addColumn<bool>("garbled");
        QTest::newRow("payload is an object") << false;
        QTest::newRow("cipher text does not decrypt") << true;
    }
    // The garbled reply has status 200 and a success code, so it is the payload that fails and not
    // the request. In the other row the reply decrypts, but to an object where a list is needed.
    void undecryptableOrNonListRepliesGiveNoListAndKeepNothing() {
        QFETCH(bool, garbled);
        locationstest::signIn();
        if (garbled) {
            vendorsim::Fault fault;
            fault.status = 200;
            fault.body =
                R"({"code":"0","msg":"ok","success":true,"data":{"ciphertext":"bm90IGEgY2lwaGVy"}})";
            server().setFault(QStringLiteral("/vantoClient/api/c-end/drop-off-points/get"), fault);
        } else {
            server().dropOffPoints() = ordered_json::object({{"not", "a list"}});
        }
        QVERIFY(!awaitTask(app::locations::fetchConsumerExitLocations()));
        ExitLocationLoader loader;
        // The loader turns a missing list into an empty one for its caller but does not cache it,
        // so the next load tries again.
        QVERIFY(awaitTask(loader.load()).isEmpty());
        QVERIFY(!loader.hasCache());
    }

    // The message in the server's error reply reaches the user unchanged, as a single toast.
    void failedRequestShowsItsMessage() {
        locationstest::signIn();
        server().setFault(
            QStringLiteral("/vantoClient/api/c-end/drop-off-points/get"),
            vendorsim::Fault::errorReply(500, QStringLiteral("E1"), QStringLiteral("try later")));
        QVERIFY(!awaitTask(app::locations::fetchConsumerExitLocations()));
        QCOMPARE(locationstest::shown().toasts, QStringList{QStringLiteral("try later")});
    }

private:
    // The server's list as it was after setup; tests read it or copy it but do not change it.
    ordered_json m_defaultPoints;
};

// The environment is prepared before the application object exists. That object is needed for the
// event loop on which the timers and awaited tasks run.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestExitLocations test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_exitlocations.moc"
