/*
 * Drives the connect-mode page with its location and rules tabs, the rule editor and the
 * application page in one real window, against a simulated backend whose journal, faults and
 * account data the tests reach directly. The window opens once per run; before each test the
 * services are reset, the kept location list is dropped, one rule is seeded and the account signs
 * in. A test plants its data or fault first, opens a route as a coroutine, waits for the page's
 * controller to appear and finish loading, then taps items or calls the controller. Results are
 * read from controller state, stored preferences, toasts, the log and the journal of requests.
 * Afterwards the window goes back to the main page and the route's coroutine has to finish before
 * the next test starts. Singletons and server data are shared by the tests, so several of them put
 * changed seed data back themselves.
 */
#include "tests/fakes/fulldisk.h"
#include "tests/locations/locationstestenv.h"
#include "tests/pages/pagestestenv.h"

#include "app/account/install.h"
#include "app/connection/connectflow.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/locations/acceleratedapps.h"
#include "app/locations/exitlocations.h"
#include "app/pages/locations/appoptimizationcontroller.h"
#include "app/pages/locations/connectmodecontroller.h"
#include "app/pages/locations/install.h"
#include "app/pages/locations/locationtabcontroller.h"
#include "app/pages/locations/ruleeditorcontroller.h"
#include "app/pages/locations/rulestabcontroller.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <map>

// Statically linked QML modules are found by the engine through their plugin classes, which
// nothing else in this program refers to. The imports keep them linked and registered; without
// them the pages' QML imports would not resolve.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_ConnectionPlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_LocationsPlugin)

using app::locationpages::AppOptimizationController;
using app::locationpages::ConnectModeController;
using app::locationpages::LocationTabController;
using app::locationpages::RuleEditorController;
using app::locationpages::RulesTabController;
using nlohmann::ordered_json;

namespace {

// These strings serve two ends: setFault() takes them to choose the endpoint that misbehaves, and
// the journal helpers compare them for equality with the path of each entry. A path that differs
// in one character would make a count of zero pass unnoticed.
const QString dropOffPath = QStringLiteral("/vantoClient/api/c-end/drop-off-points/get");
const QString freeLinesPath = QStringLiteral("/vantoClient/api/c-end/store/free-lines");
const QString userInfoPath = QStringLiteral("/vantoClient/api/c-end/user-info");
const QString rulesGetPath = QStringLiteral("/vantoClient/api/v1/clientUser/rules/get");
const QString rulesEditPath = QStringLiteral("/vantoClient/api/v1/clientUser/rules/edit");
const QString appsGetPath = QStringLiteral("/vantoClient/api/clientUser/accelerateApps/get");
const QString appsAdjustPath = QStringLiteral("/vantoClient/api/clientUser/accelerateApps/adjust");

// The reference leads into the fixture singleton, so whatever is changed through it is what the
// pages' next request meets.
vendorsim::BackendServer &server() {
    return BackendFixture::instance().server();
}

// Looks the account up on each call and expects it to exist already. Assigning to its rules or
// applications changes what the simulated backend answers from then on, so tests do it before they
// open the page.
vendorsim::BackendAccount &demoAccount() {
    return server().accounts().at(QString::fromLatin1(vendorsim::BackendServer::demoEmail));
}

// Counts the journal entries that match both path and method. The method defaults to GET, so a
// count of posted changes must name POST. Tests that care about one action call clearJournal()
// first, otherwise the requests of the page's opening are counted as well.
int requestCount(const QString &path, const QByteArray &method = "GET") {
    int count = 0;
    for (const auto &entry : server().journal())
        count += entry.path == path && entry.method == method;
    return count;
}

// The bodies come in the order the requests arrived. Parsing into ordered_json keeps the keys as
// they were sent, which matters to the tests that compare dump() with a literal string. A body
// that is not JSON makes parse() throw.
QList<ordered_json> postedBodies(const QString &path) {
    QList<ordered_json> bodies;
    for (const auto &entry : server().journal()) {
        if (entry.path == path && entry.method == "POST")
            bodies.append(ordered_json::parse(entry.body.toStdString()));
    }
    return bodies;
}

// Builds a rule record as the backend account holds it, with the type fixed to a domain. The zone
// is matched with a location's QNodeCode: "de-fra-1" is seeded, so its rule is shown, while a code
// such as "gone-1" belongs to no location and makes a hidden rule.
ordered_json rule(const char *zone, const char *description, const char *city = "City") {
    ordered_json json = ordered_json::object();
    json["accelerateZone"] = zone;
    json["description"] = description;
    json["ruleType"] = "Domain";
    json["city"] = city;
    return json;
}

// Finds the record by its code and converts it as the application does. A record without the code
// compares as an empty string instead of throwing, and an unknown code gives nullopt.
std::optional<app::DropOffPoint> seededLocation(const char *code) {
    for (const auto &json : server().dropOffPoints()) {
        if (json.value("QNodeCode", std::string()) == code)
            return app::dropOffPointFromJson(json);
    }
    return std::nullopt;
}

// Reads the stored text without parsing it. That lets a test tell a selection that was cleared,
// stored as "null", from one that was never saved, which reads as empty.
QString preference(const char *key) {
    return app::readStringSetting(QString::fromLatin1(key));
}

// The seeded locations of those codes, in that order.
QList<app::DropOffPoint> seededLocations(const QStringList &codes) {
    // The codes must be seeded ones, because each optional is dereferenced directly.
    QList<app::DropOffPoint> list;
    for (const QString &code : codes)
        list.append(*seededLocation(code.toLatin1().constData()));
    return list;
}

// Stands in for the backend as the source of the process's exit-location list while it lives.
// Each fetch answers the next of `answers` (the last one again once they run out); while `held`,
// a fetch waits for release() (at most ten seconds) before it answers.
class StandInLists {
public:
    // A queue read from the front. With {A, B} the first fetch answers A, and the second and later
    // ones answer B. Assigning a new list between loads replaces whatever is left, and an empty
    // queue makes a fetch answer nullopt.
    QList<QList<app::DropOffPoint>> answers;
    // Looked at when a fetch begins, so it has to be set before the load that should wait. A fetch
    // that is already past the check is not stopped by it.
    bool held = false;

    StandInLists()
        : m_previous(app::locations::ExitLocationLoader::instance().replaceFetcher(
              [this]() -> QCoro::Task<std::optional<QList<app::DropOffPoint>>> {
                  // This lambda is not a coroutine itself. It passes the pointer to fetch() as an
                  // argument, which is copied into the coroutine frame; a capture would stay in
                  // the lambda object and could be gone when a waiting fetch resumes.
                  return fetch(this);
              })) {
        // One timer serves both as the wait limit and as the release signal, so it must fire once
        // per start rather than repeat.
        m_release.setSingleShot(true);
    }
    // Gives the loader its former fetcher back. No fetch may still be waiting at this point, since
    // it reads this object again when it resumes.
    ~StandInLists() {
        app::locations::ExitLocationLoader::instance().replaceFetcher(std::move(m_previous));
    }
    // Copying is ruled out because the installed fetcher holds this object's address, and a copy
    // would restore the former fetcher a second time.
    StandInLists(const StandInLists &) = delete;
    StandInLists &operator=(const StandInLists &) = delete;

    // Clears the flag first, so a fetch that starts after this call answers without waiting.
    // Starting the timer with zero replaces a running ten-second wait, and the waiting fetch
    // resumes from the event loop, not inside this call. A test therefore has to let the loop run
    // before it sees the answer.
    void release() {
        held = false;
        m_release.start(0);
    }

private:
    // Takes the object as a parameter, so that the pointer lives in the coroutine frame for as
    // long as the fetch is suspended.
    static QCoro::Task<std::optional<QList<app::DropOffPoint>>> fetch(StandInLists *self) {
        if (self->held) {
            // The timer is started before it is awaited, because awaiting a stopped QTimer does
            // not suspend. The ten seconds bound the wait when a test ends early without calling
            // release().
            self->m_release.start(10000);
            co_await self->m_release;
        }
        if (self->answers.isEmpty())
            co_return std::nullopt;
        // Takes the front answer while more than one is left and copies the last one otherwise, so
        // the queue never runs dry through fetching. The choice is made after the wait, which
        // means answers changed while a fetch is held still count.
        std::optional<QList<app::DropOffPoint>> answer =
            self->answers.size() > 1 ? self->answers.takeFirst() : self->answers.first();
        co_return answer;
    }

    app::locations::ExitLocationLoader::Fetcher m_previous;
    QTimer m_release;
};

// Flags for a load that fetches anew even though the loader has a list kept. The new list is then
// kept in its place and announced to the tabs.
app::locations::ExitLocationFlags forcedLoad() {
    app::locations::ExitLocationFlags flags;
    flags.forceRefresh = true;
    return flags;
}

// The route is taken by value because the coroutine outlives the caller's argument. The result is
// stored before the flag is set, so a test that has waited for the flag can read the result at
// once.
QCoro::Task<> openAndKeepResult(QString route, QVariant *result, bool *done) {
    *result = co_await app::Navigator::instance().openRoute(route);
    *done = true;
}

} // namespace

// Holds the single window of the run and, for each test, the coroutine of the page that is open.
// Controllers are looked up through the registry each time they are needed instead of being stored
// here, since a page opened again may have a new one.
class TestLocationPages : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;
    // What the route answered; meaningful once m_closed is true. It is an invalid variant until
    // then, and openFromTheModeCard() leaves it alone.
    QVariant m_result;
    bool m_closed = false;
    // The coroutine that waits for the opened page. Empty means that the test opened none, which
    // is how cleanup() knows there is nothing to wait for.
    std::optional<QCoro::Task<>> m_opening;

    // Shown items only.
    QList<QQuickItem *> findAll(const char *objectName) const {
        return m_window.findAll(objectName, true);
    }
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    // The location card of that city.
    QQuickItem *cardOf(const QString &city, int occurrence = 0) const {
        // The occurrence is counted down only for cards whose city matches, because the comparison
        // stands to the right of the &&. With occurrence 1 and a city listed under both Recent and
        // Asia, the first match compares 1 with 0 and is passed over, and the second is returned.
        // The order is that of findAll().
        for (QQuickItem *card : findAll("locationModeCard")) {
            if (card->property("location").toMap().value(QStringLiteral("city")) == city &&
                occurrence-- == 0)
                return card;
        }
        return nullptr;
    }
    QImage grab(const QString &name) { return m_window.grab(name); }
    // A null item fails the check here, but QVERIFY returns from this helper only. The calling
    // test runs on to its next statement, so what follows a click must cope with a click that
    // never happened.
    void clickAt(QQuickItem *item) {
        QVERIFY(item);
        m_window.clickAt(item);
    }

    // Result and flag are cleared before the coroutine is created, because a QCoro task starts
    // running at once and writes to both. The new task replaces the one kept before, so a test
    // that opens two pages goes back to the main page in between.
    void openRoute(const char *route) {
        m_result = QVariant();
        m_closed = false;
        m_opening.emplace(openAndKeepResult(QString::fromLatin1(route), &m_result, &m_closed));
    }
    void openConnectMode() {
        openRoute("/connectMode");
        QTRY_VERIFY(find("connectModePage"));
        // Taps land once the page has slid in.
        QTest::qWait(350);
    }
    // As the home page's mode card opens it, with the list shown.
    void openFromTheModeCard() {
        m_closed = false;
        // The lambda is a temporary that is gone long before the page closes. It therefore
        // captures nothing and receives the flag's address as a parameter, which the coroutine
        // frame keeps.
        m_opening.emplace([](bool *done) -> QCoro::Task<> {
            co_await app::connection::onModeCardTap();
            *done = true;
        }(&m_closed));
        QTRY_VERIFY(find("connectModePage"));
        QTest::qWait(350);
        waitForLocations();
    }
    // The registry is expected to have the controller already; waitForLocations() checks
    // isCreated() before the first lookup for that reason.
    LocationTabController *locationTab() {
        return app::ControllerRegistry::instance().find<LocationTabController>();
    }
    RulesTabController *rulesTab() {
        return app::ControllerRegistry::instance().find<RulesTabController>();
    }
    void waitForLocations() {
        QTRY_VERIFY(app::ControllerRegistry::instance().isCreated(
            &LocationTabController::staticMetaObject));
        // Waits for a list that can be confirmed, not just for the end of loading. After a failed
        // fetch or with an empty list canConfirm() stays false and this would time out, so the
        // tests of those cases wait for loading() alone.
        QTRY_VERIFY(!locationTab()->loading() && locationTab()->canConfirm());
    }
    QStringList groupNames() {
        QStringList names;
        for (const auto &group : locationTab()->state().groups)
            names << group.name;
        return names;
    }
    // The group headings in sight, top to bottom.
    QStringList shownHeadings() const {
        // The order in which items are found need not be the order on screen, so the headings are
        // sorted by their vertical place in the scene.
        QList<QQuickItem *> headings = findAll("groupName");
        std::sort(headings.begin(), headings.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        QStringList texts;
        for (QQuickItem *heading : headings)
            texts << heading->property("text").toString();
        return texts;
    }

    // The rules tab, shown and loaded.
    void openRulesTab() {
        // Set before the page opens, because the page chooses its first tab from the current mode:
        // strategy leads to tab 1, the rules.
        app::SessionState::instance().connectType() = app::ConnectType::strategy;
        openConnectMode();
        QTRY_VERIFY(
            app::ControllerRegistry::instance().isCreated(&RulesTabController::staticMetaObject));
        QTRY_VERIFY(!rulesTab()->loading());
        QTest::qWait(100);
    }
    QStringList shownDescriptions() {
        QStringList texts;
        for (const auto &rule : rulesTab()->state().rules)
            texts << rule.description.value_or(QString());
        return texts;
    }
    QStringList descriptionsOf(const ordered_json &rules) {
        QStringList texts;
        for (const auto &rule : rules)
            texts << QString::fromStdString(rule.value("description", std::string()));
        return texts;
    }
    // The newest dialog's properties, or none.
    QVariantMap newestDialog(const char *kind) {
        // Only the last entry is looked at, so a dialog of another kind on top hides the one asked
        // for. An empty map stands for "not there", and callers poll until it is no longer empty.
        const auto &entries = app::DialogService::instance().model().entries();
        if (entries.empty() || entries.back().options.kind != QLatin1String(kind))
            return {};
        return entries.back().options.properties;
    }
    // The open editor's controller, or none.
    RuleEditorController *shownEditor() const {
        // The editor's controller is reached through the dialog item's own property and not
        // through the registry. The result is null while no dialog is shown, so a test can poll on
        // it, and the pointer should not be used after the dialog has closed.
        QQuickItem *dialog = find("ruleEditorDialog");
        return dialog ? qobject_cast<RuleEditorController *>(
                            dialog->property("controller").value<QObject *>())
                      : nullptr;
    }

    AppOptimizationController *appsPage() {
        return app::ControllerRegistry::instance().find<AppOptimizationController>();
    }
    // Waits in three steps: for the page, for its slide-in, and for the end of the load. A test
    // that wants to see the loading state opens the route itself instead.
    void openApps() {
        openRoute("/appOptimization");
        QTRY_VERIFY(find("appOptimizationPage"));
        QTest::qWait(350);
        QTRY_VERIFY(!appsPage()->loading());
    }
    // A click on the switch itself, inside its row's box.
    void clickSwitch(int index) {
        // value() gives null for an index past the end, which the check below turns into a
        // failure. The control is the row's first child, and the click goes to its own centre
        // because the box around it can be larger.
        QQuickItem *row = findAll("appSwitch").value(index);
        QVERIFY(row && !row->childItems().isEmpty());
        QQuickItem *control = row->childItems().first();
        const QPointF at =
            control->mapToScene(QPointF(control->width() / 2, control->height() / 2));
        QTest::mouseClick(m_window.view.get(), Qt::LeftButton, {}, at.toPoint());
    }
    // The rows the page shows: the placeholders while loading, else the list.
    app::locationpages::AcceleratedAppListModel *shownApps() {
        return appsPage()->loading() ? appsPage()->placeholders() : appsPage()->apps();
    }
    QVariantMap shownApp(int index) { return modelRow(shownApps(), index); }
    // The switch of the application of that name, when its row is wholly in sight in `list`.
    QQuickItem *switchOf(const QString &name, QQuickItem *list) const {
        // Climbs from each switch to the nearest ancestor with a "switchable" property, which is
        // the application's row, and compares the name there. A row cut off at either edge of the
        // list is passed over, so that a click on the returned switch lands inside the list.
        for (QQuickItem *candidate : findAll("appSwitch")) {
            QQuickItem *row = candidate;
            while (row && !row->property("switchable").isValid())
                row = row->parentItem();
            if (!row || row->property("name").toString() != name)
                continue;
            const QRectF box = row->mapRectToItem(list, row->boundingRect());
            if (box.top() >= 0 && box.bottom() <= list->height())
                return candidate;
        }
        return nullptr;
    }
    static QStringList namesOf(const QAbstractItemModel *model) {
        QStringList names;
        // Finds the role number by its name, as QML does. A model without a "name" role gives -1
        // here and so a list of empty strings.
        const int role = model->roleNames().key("name", -1);
        for (int row = 0; row < model->rowCount(); ++row)
            names << model->data(model->index(row, 0), role).toString();
        return names;
    }
    // Every shown text item holding `text` draws it plain, and one does at least.
    void showsPlain(const QString &text) {
        // The formats are numbers of Qt::TextFormat, where 0 is plain text. The check for at least
        // one hit matters because the loop would pass without comparing anything if the text were
        // not on screen.
        const QList<int> formats = viewtest::textFormatsShowing(m_window.view->contentItem(), text);
        QVERIFY2(!formats.isEmpty(), qPrintable(text));
        for (const int format : formats)
            QCOMPARE(format, 0);
    }
    // One row of a list model by its role names.
    static QVariantMap modelRow(const QAbstractItemModel *model, int row) {
        QVariantMap values;
        const QModelIndex at = model->index(row, 0);
        const auto roles = model->roleNames();
        for (auto it = roles.cbegin(); it != roles.cend(); ++it)
            values.insert(QString::fromLatin1(it.value()), model->data(at, it.key()));
        return values;
    }

private Q_SLOTS:
    // The services are set up before the installs, and these run before the window opens, so the
    // routes the tests ask for are there from the start. openRootView() returns the reason of a
    // failure and an empty string on success.
    void initTestCase() {
        locationstest::setUpServices();
        app::account::install();
        app::locationpages::install();
        const QString failure = m_window.openRootView();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    void init() {
        // The location loader is a singleton whose kept list would otherwise carry over from the
        // test before and answer the next page without a request. The seeded rule names a seeded
        // location, so it is shown. It is set before the sign-in, so anything fetched from then on
        // already finds it.
        locationstest::resetServices();
        app::locations::ExitLocationLoader::instance().dropCache();
        demoAccount().customRules =
            ordered_json::array({rule("de-fra-1", "example.org", "Frankfurt")});
        locationstest::signIn();
    }

    void cleanup() {
        // The order matters. Going back closes the open page, which lets its coroutine finish; the
        // task is dropped once that has happened. The last wait keeps the next test from finding
        // the items of a page that is still sliding out.
        pagestest::RootViewWindow::backToMainPage();
        QTRY_VERIFY(m_closed || !m_opening);
        m_opening.reset();
        // The popped page leaves with its transition.
        QTRY_VERIFY(!find("connectModePage") && !find("appOptimizationPage"));
    }

    // ---- The connect-mode page and its location tab ----

    void opensOnTheTabOfTheCurrentMode_data() {
        // Three of the four modes open the location tab at index 0; the strategy mode alone opens
        // the rules tab at index 1.
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("tab");
        QTest::newRow("smart") << int(app::ConnectType::smart) << 0;
        QTest::newRow("location") << int(app::ConnectType::location) << 0;
        QTest::newRow("none") << int(app::ConnectType::none) << 0;
        QTest::newRow("strategy") << int(app::ConnectType::strategy) << 1;
    }
    void opensOnTheTabOfTheCurrentMode() {
        QFETCH(int, type);
        QFETCH(int, tab);
        app::SessionState::instance().connectType() = app::ConnectType(type);
        openConnectMode();
        auto *page = app::ControllerRegistry::instance().find<ConnectModeController>();
        QCOMPARE(page->tabIndex(), tab);
        QTRY_COMPARE(find("connectModeTabs")->property("currentIndex").toInt(), tab);
        QTRY_VERIFY(locationstest::shown().toasts.isEmpty());
        // Both log lines are expected in each row of the table, whichever tab is in front.
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("open off point list")));
        QVERIFY(
            BackendFixture::instance().logEntries().contains(QStringLiteral("open select line")));
    }

    // While the first load runs the header, the smart row and the confirm button wait; the
    // placeholders stand in; then the groups come, the continents in order.
    void theFirstLoadShowsPlaceholdersThenTheGroups() {
        // The fault is planted before the page opens, since the load begins with the page. The 800
        // ms leave time to look at the loading state, which a local answer would end too soon.
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(800);
        server().setFault(dropOffPath, slow);
        openConnectMode();
        QTRY_VERIFY(app::ControllerRegistry::instance().isCreated(
            &LocationTabController::staticMetaObject));
        QTRY_VERIFY(locationTab()->loading());
        QVERIFY(!find("smartRow"));
        QVERIFY(!find("smartLocationHeader"));
        QVERIFY(!find("confirmSelectionButton")->isEnabled());
        QList<int> sizes;
        for (const auto &group : locationTab()->placeholders()->groups())
            sizes << int(group.items.size());
        // Five placeholder groups of 1, 2, 6, 6 and 6 cards, 21 in all, fill the page while the
        // list is on its way.
        QCOMPARE(sizes, QList<int>({1, 2, 6, 6, 6}));
        QTRY_VERIFY(find("skeletonShapes"));
        grab(QStringLiteral("connect_mode_location_loading"));

        waitForLocations();
        QCOMPARE(groupNames(), QStringList({QStringLiteral("Asia"), QStringLiteral("Europe")}));
        QVERIFY(find("smartRow"));
        QVERIFY(find("confirmSelectionButton")->isEnabled());
        // Nothing is stored, so no card is marked. The same -1 results from a tap on the smart
        // row, and the confirm button is enabled with it.
        QCOMPARE(locationTab()->itemIndex(), -1);
        QTRY_VERIFY(find("modeCardOutline"));
        grab(QStringLiteral("connect_mode_location_tab"));
    }

    void aLongListMakesCardsOnlyForTheRowsInSight() {
        // Copies the seeded list first, so that it can be put back, and builds 2000 entries from
        // its first two records in turn. Each gets its own code and city, so every card can be
        // told from the others.
        const ordered_json seeded = server().dropOffPoints();
        ordered_json many = ordered_json::array();
        for (int i = 0; i < 2000; ++i) {
            ordered_json entry = seeded.at(i % 2);
            entry["QNodeCode"] = "node-" + std::to_string(i);
            entry["city"] = "City " + std::to_string(i);
            many.push_back(std::move(entry));
        }
        server().dropOffPoints() = many;
        // Runs on each way out of the test, including the early return of a failed check, so the
        // long list does not reach the tests that follow.
        const auto restore = qScopeGuard([&] { server().dropOffPoints() = seeded; });
        openConnectMode();
        waitForLocations();
        QTRY_VERIFY(cardOf(QStringLiteral("City 1")));
        // The smart row above the list takes its place.
        QTest::qWait(400);
        // Called on the window without the shown-only flag, so cards that exist out of sight are
        // counted too. The limit of 40 against 2000 entries shows that cards are not made for the
        // whole list.
        const qsizetype made = m_window.findAll("locationModeCard").size();
        QVERIFY2(made < 40, qPrintable(QStringLiteral("%1 cards made").arg(made)));

        // The last rows are there when scrolled to, under their group's name.
        auto *list = qobject_cast<QQuickItem *>(find("locationGroups"));
        QVERIFY(list);
        const auto inSight = [&](QQuickItem *card) {
            if (!card)
                return false;
            const QRectF box = card->mapRectToItem(list, card->boundingRect());
            return box.top() >= 0 && box.bottom() <= list->height();
        };
        // The comma expression is evaluated again at each poll, so the list is sent to its end
        // repeatedly. A list view only estimates the height of rows it has not made, and one jump
        // can therefore stop short of the true end.
        QTRY_VERIFY_WITH_TIMEOUT((QMetaObject::invokeMethod(list, "positionViewAtEnd"),
                                  inSight(cardOf(QStringLiteral("City 1998")))),
                                 5000);
        QVERIFY(inSight(cardOf(QStringLiteral("City 1998"))));
        clickAt(cardOf(QStringLiteral("City 1998")));
        // Entries with an even number come from the first seeded record and fall into the second
        // group. City 1998 is the one at 1998 / 2 = 999 there, hence group 1 and item 999.
        QTRY_VERIFY2(locationTab()->groupIndex() == 1 && locationTab()->itemIndex() == 999,
                     qPrintable(QStringLiteral("%1 %2")
                                    .arg(locationTab()->groupIndex())
                                    .arg(locationTab()->itemIndex())));
        grab(QStringLiteral("connect_mode_location_long_list"));
    }

    void theStoredSelectionIsMarkedUnderRecent() {
        // The same location is stored as the selection and as a recent one, so it appears under
        // both Recent and Asia. The mark is expected at (0, 0), the first place where the record
        // is found, and not at its place in the continent.
        app::locations::saveSelectedLocation(seededLocation("jp-tyo-1"));
        app::locations::saveRecentLocations({*seededLocation("jp-tyo-1")});
        openConnectMode();
        waitForLocations();
        QCOMPARE(groupNames(), QStringList({QStringLiteral("Recent"), QStringLiteral("Asia"),
                                            QStringLiteral("Europe")}));
        QCOMPARE(std::pair(locationTab()->groupIndex(), locationTab()->itemIndex()),
                 std::pair(0, 0));
        grab(QStringLiteral("connect_mode_location_recent"));
    }

    void aSelectionWithAnotherExitAddressIsNotMarked() {
        // Code and city stay the same and only the exit address differs, so the test shows that
        // the address takes part in the comparison of the stored record with the list.
        auto moved = *seededLocation("jp-tyo-1");
        moved.outBound = QStringLiteral("192.0.2.99");
        app::locations::saveSelectedLocation(moved);
        openConnectMode();
        waitForLocations();
        QCOMPARE(locationTab()->itemIndex(), -1);
    }

    // No path leaves the skeleton: an unreadable stored selection marks nothing.
    void anUnreadableStoredSelectionStillEndsTheLoad() {
        // Written straight to the store, since saveSelectedLocation() would write well-formed
        // JSON. The load must still end, with the two continents and index -1.
        app::preferenceStore().put(QStringLiteral("selected_location_key"),
                                   QStringLiteral("{not json"));
        openConnectMode();
        waitForLocations();
        QCOMPARE(groupNames().size(), 2);
        QCOMPARE(locationTab()->groupIndex(), -1);
    }

    // One network error must not erase the recent locations (their group would be rebuilt from
    // an empty list and written back).
    void aFailedFetchKeepsTheRecentLocations() {
        app::locations::saveRecentLocations({*seededLocation("jp-tyo-1")});
        // Taken as raw text before the failing load, so the comparison further down notices any
        // rewriting of the stored list, even one that holds the same records in another form.
        const QString recent = preference("recent_location_key");
        server().setFault(dropOffPath, vendorsim::Fault::errorReply(500, QStringLiteral("E500"),
                                                                    QStringLiteral("down")));
        openConnectMode();
        QTRY_VERIFY(app::ControllerRegistry::instance().isCreated(
            &LocationTabController::staticMetaObject));
        // The request count is part of the condition because loading() alone could be false before
        // the load has begun. waitForLocations() is no use here, as canConfirm() stays false after
        // the failure.
        QTRY_VERIFY(requestCount(dropOffPath) >= 1 && !locationTab()->loading());
        QVERIFY(locationTab()->state().groups.isEmpty());
        QVERIFY(!find("confirmSelectionButton")->isEnabled());
        QCOMPARE(preference("recent_location_key"), recent);
        // The rules tab asks for the list too; each failure shows the backend's message.
        QVERIFY(!locationstest::shown().toasts.isEmpty());
        // Comparing the count of this message with the count of all toasts proves that no other
        // text was shown. The check for an empty list before it is needed, since zero would equal
        // zero.
        QCOMPARE(locationstest::shown().toasts.count(QStringLiteral("down")),
                 locationstest::shown().toasts.size());
    }

    void theSmartRowWithTheKillSwitchOnShowsTheDialogAndWritesNothing() {
        // With the kill switch on, a tap on the smart row still moves the mark; it is the confirm
        // button that brings up the dialog. The page stays open, its coroutine is still waiting,
        // and the stored selection is the same text as before.
        app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        app::locations::saveSelectedLocation(seededLocation("de-fra-1"));
        const QString selected = preference("selected_location_key");
        openConnectMode();
        waitForLocations();
        QTest::qWait(100);
        clickAt(find("smartRow"));
        QCOMPARE(locationTab()->itemIndex(), -1);
        clickAt(find("confirmSelectionButton"));
        QTRY_VERIFY(find("killSwitchModeMessage"));
        QVERIFY(find("killSwitchModeMessage")
                    ->property("text")
                    .toString()
                    .startsWith(QStringLiteral("Automatic Mode is unavailable")));
        grab(QStringLiteral("connect_mode_kill_switch_dialog"));
        QCOMPARE(preference("selected_location_key"), selected);
        QCOMPARE(app::Navigator::instance().currentRouteName(), QStringLiteral("/connectMode"));
        QVERIFY(!m_closed);
    }

    void confirmingALocationReturnsTheLocationType() {
        openConnectMode();
        waitForLocations();
        clickAt(cardOf(QStringLiteral("Tokyo")));
        // There is no recent group in this test, so Asia is group 0 and Tokyo its first card. The
        // indices move by one group as soon as a recent location is stored.
        QCOMPARE(std::pair(locationTab()->groupIndex(), locationTab()->itemIndex()),
                 std::pair(0, 0));
        clickAt(find("confirmSelectionButton"));
        QTRY_VERIFY(m_closed);
        QCOMPARE(m_result.toInt(), int(app::ConnectType::location));
        QCOMPARE(app::locations::loadSelectedLocation()->city, QStringLiteral("Tokyo"));
        QCOMPARE(app::locations::loadRecentLocations().size(), 1);
    }

    void confirmingTheSmartRowClearsTheSelection() {
        app::locations::saveSelectedLocation(seededLocation("de-fra-1"));
        openConnectMode();
        waitForLocations();
        QTest::qWait(100);
        clickAt(find("smartRow"));
        clickAt(find("confirmSelectionButton"));
        QTRY_VERIFY(m_closed);
        QCOMPARE(m_result.toInt(), int(app::ConnectType::smart));
        // Clearing the selection stores the JSON literal and keeps the key. An empty string here
        // would mean that nothing had been written at all.
        QCOMPARE(preference("selected_location_key"), QStringLiteral("null"));
    }

    // On a full disk the mode chosen from the home page's card says "error" and is logged; the
    // session keeps the stored mode, which the next start takes, and nothing connects with the
    // other one. (The location chosen is the one stored already, so that only the mode fails.)
    void aModeThatCannotBeStoredGivesWayToTheStoredOne() {
        FAKES_RUN_ON_A_SMALL_DISK();
        const QString root = fakes::smallDiskRoot();
        // The data directory has to be changed before the preference store is loaded, since
        // loading decides where the store reads and writes. The saves that prepare the test come
        // next, while there is still room on the disk.
        qputenv("XDG_DATA_HOME", QFile::encodeName(root));
        QCoro::waitFor(app::loadPreferenceStore());
        app::locations::saveSelectedLocation(seededLocation("jp-tyo-1"));
        app::locations::saveRecentLocations({*seededLocation("jp-tyo-1")});
        QList<app::ConnectType> seen;
        auto subscription = app::SessionState::instance().connectType().listen(
            [&](const app::ConnectType &type) { seen << type; });
        openFromTheModeCard();
        // The disk is filled after the page has shown its list, so whatever the load itself stores
        // has been written by then. The log is cleared next, so the lines checked below come from
        // the choice alone.
        fakes::fillDisk(root);
        BackendFixture::instance().clearLog();

        clickAt(cardOf(QStringLiteral("Tokyo")));
        clickAt(find("confirmSelectionButton"));

        QTRY_VERIFY(m_closed);
        QCOMPARE(locationstest::shown().toasts,
                 QStringList{app::translateKey(QStringLiteral("error"))});
        // The sequence reads: none before the choice, location as the choice is applied, then
        // smart when the store refuses it. Smart is what an absent "connect_type_key" gives, and
        // the check below confirms that the key is absent.
        QCOMPARE(seen, (QList<app::ConnectType>{app::ConnectType::none, app::ConnectType::location,
                                                app::ConnectType::smart}));
        QVERIFY(!app::preferenceStore().contains(QStringLiteral("connect_type_key")));
        const QStringList log = BackendFixture::instance().logEntries();
        QVERIFY2(log.contains(QStringLiteral(
                     "preference \"connect_type_key\" not saved, the stored value stays")),
                 qPrintable(log.join(u'\n')));
        // Leaves a moment for a connection to begin, so that the check for the disconnected state
        // is not passed merely by being early.
        QTest::qWait(50);
        QCOMPARE(app::SessionState::instance().connectionState().value().state(),
                 app::ConnectionState::disconnected);
        QVERIFY(!log.contains(QStringLiteral("start connect")));
    }

    // On a full disk a choice on the connect-mode page says "error" and the page stays, marking
    // what is stored; neither the selection nor the recent list takes the choice, so the page
    // opened again shows what the next start shows.
    void aChoiceThatCannotBeStoredLeavesTheStoredOneMarked_data() {
        QTest::addColumn<QString>("stored");
        // Holds a city for the row that taps a card and an object name for the rows that tap the
        // smart row or the button of the rules tab.
        QTest::addColumn<QString>("tapped");
        QTest::addColumn<QStringList>("groups");
        QTest::addColumn<int>("markedGroup");
        QTest::addColumn<int>("markedItem");
        const QStringList continents{QStringLiteral("Asia"), QStringLiteral("Europe")};
        // With nothing stored there is no recent group and no mark, so a failed choice of Tokyo
        // has to leave the two continents and -1 for both indices.
        QTest::newRow("a location")
            << QString() << QStringLiteral("Tokyo") << continents << -1 << -1;
        // The stored location is saved as a recent one too, which puts Recent in front and the
        // mark at (0, 0). After the failed tap on the smart row the mark has to return there.
        QTest::newRow("the smart row")
            << QStringLiteral("de-fra-1") << QStringLiteral("smartRow")
            << QStringList{QStringLiteral("Recent"), QStringLiteral("Asia"),
                           QStringLiteral("Europe")}
            << 0 << 0;
        QTest::newRow("the rules mode")
            << QStringLiteral("de-fra-1") << QStringLiteral("applyAllButton")
            << QStringList{QStringLiteral("Recent"), QStringLiteral("Asia"),
                           QStringLiteral("Europe")}
            << 0 << 0;
    }
    void aChoiceThatCannotBeStoredLeavesTheStoredOneMarked() {
        FAKES_RUN_ON_A_SMALL_DISK();
        QFETCH(QString, stored);
        QFETCH(QString, tapped);
        QFETCH(QStringList, groups);
        QFETCH(int, markedGroup);
        QFETCH(int, markedItem);
        const QString root = fakes::smallDiskRoot();
        qputenv("XDG_DATA_HOME", QFile::encodeName(root));
        QCoro::waitFor(app::loadPreferenceStore());
        if (!stored.isEmpty()) {
            app::locations::saveSelectedLocation(seededLocation(stored.toLatin1().constData()));
            app::locations::saveRecentLocations(seededLocations({stored}));
        }
        const bool rules = tapped == QLatin1String("applyAllButton");
        // The strategy mode is put into both the store and the session. The page then opens on the
        // rules tab, and a return to the stored mode finds the same value the session had.
        if (rules) {
            QVERIFY(QCoro::waitFor(app::connection::saveConnectType(app::ConnectType::strategy)));
            app::SessionState::instance().connectType() = app::ConnectType::strategy;
        }
        const app::ConnectType mode = app::SessionState::instance().connectType().value();
        openFromTheModeCard();
        if (rules)
            QTRY_VERIFY(rulesTab() && !rulesTab()->loading() && find("applyAllButton"));
        // As stored once the page has shown the list.
        const QString selected = preference("selected_location_key");
        const QString recent = preference("recent_location_key");
        // From here on no write succeeds. The two texts above were read before this point and are
        // what the store must still hold after the failed choice.
        fakes::fillDisk(root);
        BackendFixture::instance().clearLog();

        clickAt(tapped == QLatin1String("Tokyo") ? cardOf(tapped) : find(tapped.toLatin1()));
        // The button of the rules tab makes its choice with the one tap. A card and the smart row
        // only move the mark and need the confirm button.
        if (!rules)
            clickAt(find("confirmSelectionButton"));

        QTRY_COMPARE(locationstest::shown().toasts,
                     QStringList{app::translateKey(QStringLiteral("error"))});
        const QStringList log = BackendFixture::instance().logEntries();
        QVERIFY2(log.contains(QStringLiteral(
                     "preference \"selected_location_key\" not saved, the stored value stays")),
                 qPrintable(log.join(u'\n')));
        // A page that closed in spite of the error would do so shortly after the toast, so the
        // test waits before it checks that the route is still open.
        QTest::qWait(100);
        QVERIFY(!m_closed);
        QCOMPARE(preference("selected_location_key"), selected);
        QCOMPARE(preference("recent_location_key"), recent);
        QCOMPARE(groupNames(), groups);
        QCOMPARE(std::pair(locationTab()->groupIndex(), locationTab()->itemIndex()),
                 std::pair(markedGroup, markedItem));
        grab(QStringLiteral("connect_mode_choice_not_stored_") +
             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));

        // Back on the home page the mode is the stored one; the page opened again shows the
        // stored choice, and no choice of the failed one.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(m_closed);
        QCOMPARE(app::SessionState::instance().connectType().value(), mode);
        QTRY_VERIFY(!find("connectModePage"));
        // Sets a mode that opens the location tab, so that the rules row of the table also ends on
        // the list whose groups and mark are compared.
        app::SessionState::instance().connectType() = app::ConnectType::smart;
        openConnectMode();
        waitForLocations();
        QCOMPARE(groupNames(), groups);
        QCOMPARE(std::pair(locationTab()->groupIndex(), locationTab()->itemIndex()),
                 std::pair(markedGroup, markedItem));
        // Still one toast after the page was opened again on the full disk: showing the stored
        // choice reports no further error.
        QCOMPARE(locationstest::shown().toasts.size(), 1);
    }

    void goingBackAnswersNothingAndWritesNothing() {
        openConnectMode();
        waitForLocations();
        clickAt(cardOf(QStringLiteral("Tokyo")));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(m_closed);
        // A page left with Escape may answer with an invalid variant or with a null one; both mean
        // that no mode was chosen.
        QVERIFY(!m_result.isValid() || m_result.isNull());
        QVERIFY(preference("selected_location_key").isEmpty());
    }

    // The list empties at once; the reload drops the cache and refreshes the account record.
    void refreshEmptiesTheListThenFetchesWithTheAccount() {
        openConnectMode();
        waitForLocations();
        // Cleared after the first load, so the counts at the end cover the refresh alone. The 400
        // ms delay then keeps the reload from finishing before the emptied list has been checked.
        server().clearJournal();
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(400);
        server().setFault(dropOffPath, slow);
        clickAt(find("refreshIcon"));
        // Checked straight after the click without polling, because the list has to be empty
        // before the request is answered, not at some later moment.
        QVERIFY(locationTab()->state().groups.isEmpty());
        QVERIFY(!locationTab()->canConfirm());
        waitForLocations();
        QCOMPARE(requestCount(dropOffPath), 1);
        QCOMPARE(requestCount(userInfoPath), 1);
    }

    // The marked row stays where the same record still is; else the stored selection; else none.
    void aReloadKeepsTheTappedRowOnlyWhereItsRecordStillIs() {
        app::locations::saveSelectedLocation(seededLocation("de-fra-1"));
        openConnectMode();
        waitForLocations();
        LocationTabController *tab = locationTab();
        const auto tokyo = *seededLocation("jp-tyo-1");
        const auto frankfurt = *seededLocation("de-fra-1");
        clickAt(cardOf(QStringLiteral("Tokyo")));
        QCOMPARE(std::pair(tab->groupIndex(), tab->itemIndex()), std::pair(0, 0));

        // Called directly with a list, so no fetch is involved. Tokyo is again the first record of
        // the first group, and the tapped mark stays at (0, 0).
        tab->applyLocationGroups({tokyo, frankfurt});
        QCOMPARE(std::pair(tab->groupIndex(), tab->itemIndex()), std::pair(0, 0));

        // Another record now sits at the tapped place, so position alone must not keep the mark.
        // It falls back to the stored selection, Frankfurt, which is item 0 of group 1.
        auto other = tokyo;
        other.QNodeCode = QStringLiteral("jp-osa-1");
        other.city = QStringLiteral("Osaka");
        tab->applyLocationGroups({other, frankfurt});
        QCOMPARE(std::pair(tab->groupIndex(), tab->itemIndex()), std::pair(1, 0));

        // With no stored selection left there is nothing to fall back on. Osaka is tapped and then
        // missing from the next list, so both indices become -1.
        app::locations::saveSelectedLocation(std::nullopt);
        clickAt(cardOf(QStringLiteral("Osaka")));
        tab->applyLocationGroups({tokyo, frankfurt});
        QCOMPARE(std::pair(tab->groupIndex(), tab->itemIndex()), std::pair(-1, -1));
    }

    // Right after a sign-in the tab can read the list kept for the signed-out user (here none at
    // all) before the signed-in services' forced refresh answers; the answered list then takes its
    // place without a tap on the refresh icon.
    void theForcedRefreshAfterASignInReplacesTheListTheTabRead() {
        // Undoes the sign-in that init() has just made, so that the first list is loaded for a
        // signed-out user.
        locationstest::resetServices();
        server().setFault(freeLinesPath, vendorsim::Fault::successEnvelope(ordered_json::array()));
        app::locations::ExitLocationFlags forced;
        forced.forceRefresh = true;
        QVERIFY(QCoro::waitFor(app::locations::loadExitLocations(forced)).isEmpty());
        // An empty answer is kept like any other list. That is the case under test: the tab finds
        // a kept list, shows nothing and sends no request of its own.
        QVERIFY(app::locations::ExitLocationLoader::instance().hasCache());

        locationstest::signIn();
        openConnectMode();
        QTRY_VERIFY(app::ControllerRegistry::instance().isCreated(
            &LocationTabController::staticMetaObject));
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("open off point list")));
        // Waits for the end of loading alone, because an empty list can never be confirmed. The
        // smart row is shown, yet the button stays disabled.
        QTRY_VERIFY(!locationTab()->loading());
        QVERIFY(locationTab()->state().groups.isEmpty());
        QVERIFY(find("smartRow"));
        QVERIFY(!find("confirmSelectionButton")->isEnabled());
        QCOMPARE(requestCount(dropOffPath), 0);

        // The task is held and not waited for in place, because the tab is expected to change
        // while the event loop runs in the checks below. One request in the journal at the end
        // shows that the tab took over the answer and did not fetch again.
        std::optional<QCoro::Task<QList<app::DropOffPoint>>> refresh(
            app::locations::loadExitLocations(forced));
        QTRY_VERIFY(locationTab()->canConfirm());
        QTRY_VERIFY(refresh->isReady());
        QCOMPARE(groupNames(), QStringList({QStringLiteral("Asia"), QStringLiteral("Europe")}));
        QCOMPARE(requestCount(dropOffPath), 1);
        QTRY_VERIFY(cardOf(QStringLiteral("Tokyo")) && cardOf(QStringLiteral("Frankfurt")));
        QVERIFY(find("confirmSelectionButton")->isEnabled());
        QCOMPARE(locationTab()->itemIndex(), -1);
        grab(QStringLiteral("connect_mode_location_after_sign_in"));
    }

    // A list kept after the tab showed its own changes the groups in place: the view keeps its
    // headings for the group indices it had, and each must now read its new group's name.
    void eachHeadingReadsItsOwnGroupAfterAKeptList_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("recent");
        QTest::addColumn<QStringList>("headings");
        const QString tokyo = QStringLiteral("jp-tyo-1");
        const QString frankfurt = QStringLiteral("de-fra-1");
        // Before, Europe is the group at index 0; afterwards Asia takes that index and Europe
        // moves to 1. A heading that kept its old text would still read Europe at the top.
        QTest::newRow("an earlier continent")
            << QStringList{frankfurt} << QStringList{tokyo, frankfurt} << QString()
            << QStringList{QStringLiteral("Asia"), QStringLiteral("Europe")};
        // The fetched list is the same before and after. The recent group alone is new, and it
        // shifts both continents down by one.
        QTest::newRow("recent locations")
            << QStringList{tokyo, frankfurt} << QStringList{tokyo, frankfurt} << tokyo
            << QStringList{QStringLiteral("Recent"), QStringLiteral("Asia"),
                           QStringLiteral("Europe")};
    }
    void eachHeadingReadsItsOwnGroupAfterAKeptList() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QString, recent);
        QFETCH(QStringList, headings);
        StandInLists lists;
        // A single answer is repeated for each fetch, so it does not matter how many loads the
        // page starts.
        lists.answers = {seededLocations(before)};
        openConnectMode();
        waitForLocations();
        // The view must have built its headings for the first groups before these change,
        // otherwise there would be none to update in place.
        QTRY_COMPARE(shownHeadings(), groupNames());
        const QStringList first = shownHeadings();

        if (!recent.isEmpty())
            app::locations::saveRecentLocations(seededLocations({recent}));
        lists.answers = {seededLocations(after)};
        locationstest::awaitTask(app::locations::loadExitLocations(forcedLoad()));
        QTRY_COMPARE(groupNames(), headings);
        // Guards the table itself: a row whose headings were the same before and after would prove
        // nothing.
        QVERIFY(first != headings);
        QTRY_COMPARE(shownHeadings(), headings);
        grab(QStringLiteral("connect_mode_location_headings_after_kept_list_") +
             QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'_'));
    }

    // The tab reads a large kept list and groups it off the loop; a forced refresh answers
    // meanwhile. The newer list is the one shown when the tab's load ends.
    void aListKeptWhileTheTabGroupsItsOwnIsShownWhenItsLoadEnds() {
        // All 50000 records are copies of Tokyo with their own code and city. They form one group,
        // large enough for the grouping to take noticeable time.
        QList<app::DropOffPoint> many;
        const app::DropOffPoint tokyo = *seededLocation("jp-tyo-1");
        for (int i = 0; i < 50000; ++i) {
            app::DropOffPoint entry = tokyo;
            entry.QNodeCode = QStringLiteral("node-%1").arg(i);
            entry.city = QStringLiteral("City %1").arg(i);
            many.append(std::move(entry));
        }
        StandInLists lists;
        lists.answers = {many,
                         seededLocations({QStringLiteral("jp-tyo-1"), QStringLiteral("de-fra-1")})};
        // The first fetch holds the loader until released, so the tab's load waits behind it and
        // then reads the large list it keeps.
        lists.held = true;
        app::locations::ExitLocationLoader &loader = app::locations::ExitLocationLoader::instance();
        // Kept in an optional so that the test can go on while the load waits. Waiting for it here
        // would stall until the ten-second limit, because release() comes later.
        std::optional<QCoro::Task<QList<app::DropOffPoint>>> large(
            app::locations::loadExitLocations(forcedLoad()));
        openConnectMode();
        // The log line tells that the tab has asked for its list. Only then is the newer refresh
        // started, which fixes the order: large list, tab, newer list.
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("open off point list")));
        QVERIFY(locationTab()->loading());
        // Queued behind the tab's load: a forced refresh whose fetch answers at once.
        std::optional<QCoro::Task<QList<app::DropOffPoint>>> newer(
            app::locations::loadExitLocations(forcedLoad()));
        // Records for each kept list whether the tab was loading at that moment. Two times true
        // means that the newer list really arrived during the tab's load; any other result would
        // show that the intended overlap did not happen.
        QList<bool> loadingWhenKept;
        auto watch = loader.keptLists().listen(
            [&](const quint64 &) { loadingWhenKept << locationTab()->loading(); });
        lists.release();

        QTRY_VERIFY(newer->isReady());
        QTRY_VERIFY_WITH_TIMEOUT(!locationTab()->loading(), 10000);
        QCOMPARE(loadingWhenKept, QList<bool>({true, true}));
        QCOMPARE(loader.cachedList()->size(), 2);
        // The two groups, the count of 2 and the missing City 0 show together that the large list
        // was replaced as a whole and not merged with the newer one.
        QCOMPARE(groupNames(), QStringList({QStringLiteral("Asia"), QStringLiteral("Europe")}));
        QCOMPARE(locationTab()->locations()->count(), 2);
        QTRY_VERIFY(cardOf(QStringLiteral("Tokyo")) && cardOf(QStringLiteral("Frankfurt")));
        QVERIFY(!cardOf(QStringLiteral("City 0")));
        grab(QStringLiteral("connect_mode_location_newer_list_after_load"));
    }

    // ---- The rules tab and the rule editor ----

    // The placeholders under the skeleton while the rules load, then the account's rules.
    void theRulesTabShowsTheAccountsRules() {
        // Slows one request only, as times is 1, so a later fetch of the rules is not held up. The
        // delay is long enough to see the four placeholder rows and to take the picture.
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(1500);
        slow.times = 1;
        server().setFault(rulesGetPath, slow);
        app::SessionState::instance().connectType() = app::ConnectType::strategy;
        openConnectMode();
        QTRY_VERIFY(
            app::ControllerRegistry::instance().isCreated(&RulesTabController::staticMetaObject));
        QTRY_VERIFY(rulesTab()->loading());
        QCOMPARE(rulesTab()->placeholders()->count(), 4);
        QTRY_VERIFY(find("skeletonShapes"));
        grab(QStringLiteral("connect_mode_rules_loading"));
        QTRY_VERIFY_WITH_TIMEOUT(!rulesTab()->loading(), 10000);
        QCOMPARE(shownDescriptions(), QStringList({QStringLiteral("example.org")}));
        QTRY_VERIFY(find("ruleItem"));
        QVERIFY(find("applyAllButton"));
        QVERIFY(find("editRulesIcon"));
        grab(QStringLiteral("connect_mode_rules_tab"));
    }

    // Texts of the backend and the user are shown as typed: markup in them is never applied.
    void rulesAndApplicationsShowTheirTextsAsTyped() {
        const QString description = QStringLiteral("<b>big</b>.example.org");
        demoAccount().customRules =
            ordered_json::array({rule("de-fra-1", description.toUtf8().constData())});
        openRulesTab();
        QTRY_COMPARE(shownDescriptions(), QStringList({description}));
        // The description has to be on screen before its formats are read, since the loop below
        // compares nothing for an empty list.
        QTRY_VERIFY(
            !viewtest::textFormatsShowing(m_window.view->contentItem(), description).isEmpty());
        for (const int format :
             viewtest::textFormatsShowing(m_window.view->contentItem(), description))
            QCOMPARE(format, 0);
        grab(QStringLiteral("connect_mode_rules_markup"));
        pagestest::RootViewWindow::backToMainPage();

        const QString id = QStringLiteral("<i>tilted</i>");
        // The account's applications are copied here and put back at the end, because the
        // one-entry list is meant for this test alone.
        const auto apps = demoAccount().acceleratedApps;
        demoAccount().acceleratedApps = {{id, true}};
        openApps();
        QTRY_VERIFY(!viewtest::textFormatsShowing(m_window.view->contentItem(), id).isEmpty());
        for (const int format : viewtest::textFormatsShowing(m_window.view->contentItem(), id))
            QCOMPARE(format, 0);
        grab(QStringLiteral("app_optimization_markup"));
        demoAccount().acceleratedApps = apps;
    }

    void signedOutTheRulesTabAsksToSignInAndOffersNothing() {
        // The sign-out follows the sign-in of init(), so the page opens for a user who had been
        // signed in. The rules tab finishes loading without asking the backend for rules.
        app::SessionState::instance().signState() = app::SignState::signOut();
        openRulesTab();
        QTRY_VERIFY(find("rulesEmptyView"));
        QVERIFY(!find("addStrategyButton") && !find("applyAllButton"));
        QCOMPARE(requestCount(rulesGetPath), 0);
        grab(QStringLiteral("connect_mode_rules_signed_out"));
    }

    // After a failed fetch the list is unknown: nothing may be added or saved over it; a tap on
    // the tab tries again.
    void aFailedFetchOffersNoChangesUntilATabTapFetches() {
        server().setFault(rulesGetPath, vendorsim::Fault::errorReply(500, QStringLiteral("E500"),
                                                                     QStringLiteral("down")));
        openRulesTab();
        // Tells a failed fetch from an account that has no rules. Both show an empty list, but the
        // add button is offered only where the list is known.
        QVERIFY(!rulesTab()->rulesKnown());
        QTRY_VERIFY(find("rulesEmptyView"));
        QVERIFY(!find("addStrategyButton") && !find("applyAllButton"));

        server().clearFaults();
        clickAt(find("tab_rules"));
        QTRY_COMPARE(shownDescriptions(), QStringList({QStringLiteral("example.org")}));
        QVERIFY(rulesTab()->rulesKnown());
    }

    // A tap on the tab while the first load runs starts no second one: the cached rules are posted
    // once.
    void aTabTapDuringTheFirstLoadPostsTheCachedRulesOnce() {
        // The locally cached rules have a shape of their own, with "type", "desc" and a whole
        // location under "point", unlike the records that rule() builds for the account.
        ordered_json item = ordered_json::object();
        item["type"] = "Domain";
        item["desc"] = "cached.example";
        item["point"] = server().dropOffPoints()[0];
        app::preferenceStore().put(app::locations::localRulesKey(),
                                   QString::fromStdString(ordered_json::array({item}).dump()));
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(500);
        slow.times = 1;
        server().setFault(rulesGetPath, slow);
        app::SessionState::instance().connectType() = app::ConnectType::strategy;
        openConnectMode();
        QTRY_VERIFY(rulesTab()->loading());
        clickAt(find("tab_rules"));
        clickAt(find("tab_rules"));
        QTRY_VERIFY(!rulesTab()->loading());
        // Leaves time for a second post to arrive before the count is taken. The shown list then
        // has the account's rule first and the cached one after it.
        QTest::qWait(200);
        QCOMPARE(requestCount(rulesEditPath, "POST"), 1);
        QCOMPARE(shownDescriptions(),
                 QStringList({QStringLiteral("example.org"), QStringLiteral("cached.example")}));
    }

    void theEditorShowsTheFirstFailingCheck_data() {
        // The type is an index into the editor's choices: 0 for a domain, 1 for a keyword, 2 for
        // an address or network. An empty key in the last column means that the rule is accepted.
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("withLocation");
        QTest::addColumn<QString>("key");
        QTest::newRow("empty domain") << 0 << "" << true << "domainIsInvalid";
        QTest::newRow("short first label") << 0 << "ab.com" << true << "domainIsInvalid";
        QTest::newRow("empty keyword") << 1 << "" << true << "pleaseInput";
        QTest::newRow("address without mask")
            << 2 << "10.1.2.3" << true << "iPAddressMusContainSubnetMasks";
        // An IPv4 prefix length goes up to 32, so 33 is refused with the same message as a missing
        // mask, while 0 in the last row is valid.
        QTest::newRow("mask of 33")
            << 2 << "10.1.2.3/33" << true << "iPAddressMusContainSubnetMasks";
        // The keyword is a valid one, so the missing location is the only check left to fail.
        QTest::newRow("no location") << 1 << "video" << false << "mustChosenOneOffPoint";
        // A comma or a line break in the text could turn one rule into more fields or more lines.
        // Both are refused with the ordinary message for their type.
        QTest::newRow("keyword adding fields") << 1 << "a,DIRECT" << true << "pleaseInput";
        QTest::newRow("domain adding a line")
            << 0 << "video.example.com\nMATCH,DIRECT" << true << "domainIsInvalid";
        QTest::newRow("good domain") << 0 << "https://video.example.com:8080/path" << true << "";
        QTest::newRow("good network") << 2 << "10.0.0.0/0" << true << "";
    }
    void theEditorShowsTheFirstFailingCheck() {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(bool, withLocation);
        QFETCH(QString, key);
        QList<app::DropOffPoint> offered;
        if (withLocation)
            offered.append(*seededLocation("de-fra-1"));
        // The editor is built without a page or dialog. Its save action only stores the rule in a
        // local variable, so a variable that is still empty proves that the rule was refused.
        RuleEditorController editor(offered, std::nullopt);
        std::optional<app::CustomRule> saved;
        editor.setActions([&saved](app::CustomRule rule) { saved = std::move(rule); }, {});
        editor.setRuleTypeIndex(type);
        editor.setText(text);
        editor.save();
        if (key.isEmpty()) {
            QVERIFY(saved);
            QCOMPARE(saved->accelerateZone, QStringLiteral("de-fra-1"));
            // The text is passed on exactly as typed, with scheme, port and path for the domain
            // row.
            QCOMPARE(saved->description, text);
            QVERIFY(locationstest::shown().notices.isEmpty());
            return;
        }
        QVERIFY(!saved);
        // Exactly one notice: the checks stop at the first failure and do not report the rest.
        QCOMPARE(locationstest::shown().notices.size(), 1);
        QCOMPARE(locationstest::shown().notices.first().content, app::translateKey(key));
        QCOMPARE(locationstest::shown().notices.first().title,
                 app::translateKey(QStringLiteral("error")));
    }

    // Hidden rules (their exit location is not offered) go back with every save, after the
    // shown ones in their new order.
    void aReorderAndSaveKeepsTheHiddenRules() {
        // The hidden rule stands between the two shown ones on purpose. No seeded location has the
        // code "gone-1", so the tab shows two of the three.
        demoAccount().customRules = ordered_json::array({rule("de-fra-1", "first.example"),
                                                         rule("gone-1", "hidden.example"),
                                                         rule("jp-tyo-1", "second.example")});
        openRulesTab();
        QCOMPARE(shownDescriptions(),
                 QStringList({QStringLiteral("first.example"), QStringLiteral("second.example")}));
        clickAt(find("editRulesIcon"));
        QVERIFY(rulesTab()->editing());
        QTRY_VERIFY(find("editableRuleList"));
        grab(QStringLiteral("connect_mode_rules_editing"));
        // The view reports the final place; downwards lands one before the insert position.
        rulesTab()->moveRule(0, 1);
        QCOMPARE(shownDescriptions(),
                 QStringList({QStringLiteral("second.example"), QStringLiteral("first.example")}));
        server().clearJournal();
        clickAt(find("saveRulesButton"));
        QTRY_COMPARE(postedBodies(rulesEditPath).size(), 1);
        // The account held first, hidden, second. After the move the post has second, first,
        // hidden, so the hidden rule loses its place but not its existence. Leaving it out would
        // delete it, as the post carries the whole list.
        QCOMPARE(descriptionsOf(postedBodies(rulesEditPath).first()["ruleArr"]),
                 QStringList({QStringLiteral("second.example"), QStringLiteral("first.example"),
                              QStringLiteral("hidden.example")}));
        QTRY_VERIFY(!rulesTab()->editing());
        QTRY_COMPARE(app::DialogService::instance().toastMessage(),
                     app::translateKey(QStringLiteral("setSuccess")));
    }

    // A held rule follows the pointer up over the "All Rules" header and is drawn above it, and
    // stops at the top of the tab; let go there, it is the first rule.
    void aDraggedRuleIsDrawnAboveTheHeader() {
        demoAccount().customRules = ordered_json::array(
            {rule("de-fra-1", "first.example"), rule("de-fra-1", "second.example")});
        openRulesTab();
        clickAt(find("editRulesIcon"));
        QTRY_COMPARE(findAll("reorderableRow").size(), 2);
        QTest::qWait(300);
        QQuickItem *header = find("rulesHeader");
        QVERIFY(header);
        // The header's area in scene coordinates is cut out of the window's picture before and
        // during the drag, so the two cuts can be compared pixel by pixel.
        const QRect headerBox =
            header->mapRectToScene(QRectF(0, 0, header->width(), header->height())).toRect();
        const QImage before = m_window.view->grabWindow().copy(headerBox);

        QList<QQuickItem *> rows = findAll("reorderableRow");
        // Sorted by place on screen, so that index 1 is the lower row whatever order the items
        // were found in.
        std::sort(rows.begin(), rows.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene({}).y() < b->mapToScene({}).y();
        });
        QQuickItem *second = rows.at(1);
        const QPoint start =
            second->mapToScene(QPointF(second->width() / 2, second->height() / 2)).toPoint();
        // On to the title bar, past the header.
        const QPoint target(start.x(), 10);
        QQuickView *view = m_window.view.get();
        QTest::mousePress(view, Qt::LeftButton, {}, start);
        // Held long enough to lift it.
        QTest::qWait(450);
        // Twelve small moves instead of one jump, with a pause after each, so the drag is followed
        // as it would be for a hand. The offset is multiplied before it is divided, and step 12
        // ends exactly on the target.
        for (int step = 1; step <= 12; ++step) {
            // With the button held, as a drag is.
            const QPointF at = start + (target - start) * step / 12;
            QMouseEvent move(QEvent::MouseMove, at, at, view->mapToGlobal(at), Qt::NoButton,
                             Qt::LeftButton, {});
            QGuiApplication::sendEvent(view, &move);
            QTest::qWait(16);
        }
        QTest::qWait(100);
        // The card stays inside the tab, clear of the title bar the pointer went on to.
        QQuickItem *tab = find("rulesTabView");
        QVERIFY(tab);
        // The pointer has gone further up than the card may go. The card's whole box must lie
        // within the tab, which shows that the drag is limited there.
        const QRectF tabBox = tab->mapRectToScene(QRectF(0, 0, tab->width(), tab->height()));
        QVERIFY2(tabBox.contains(
                     second->mapRectToScene(QRectF(0, 0, second->width(), second->height()))),
                 qPrintable(QString::number(second->mapToScene({}).y())));
        const QImage over = grab(QStringLiteral("connect_mode_rule_dragged")).copy(headerBox);
        // Counts the pixels that differ between the two cuts. If the card were drawn beneath the
        // header, few would change; more than half of them must.
        int changed = 0;
        for (int y = 0; y < over.height(); ++y) {
            for (int x = 0; x < over.width(); ++x)
                changed += over.pixel(x, y) != before.pixel(x, y);
        }
        // Most of the header is under the card, not the card under the header.
        QVERIFY2(changed * 2 > over.width() * over.height(),
                 qPrintable(QStringLiteral("%1 of %2 header pixels changed")
                                .arg(changed)
                                .arg(over.width() * over.height())));
        QTest::mouseRelease(view, Qt::LeftButton, {}, target, 16);
        QTRY_COMPARE(shownDescriptions(), QStringList({QStringLiteral("second.example"),
                                                       QStringLiteral("first.example")}));
    }

    void reorderingFollowsTheInsertThenRemoveRule_data() {
        // The target is an insert position counted before the rule is taken out. From "abc",
        // moving 0 to 2 inserts a before c and then removes the old a, which gives "bac" with a at
        // index 1. Position 3, one past the last rule, gives "bca".
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::addColumn<QString>("order");
        QTest::newRow("up") << 2 << 0 << "cab";
        QTest::newRow("down lands one before") << 0 << 2 << "bac";
        QTest::newRow("to the end") << 0 << 3 << "bca";
        QTest::newRow("onto itself") << 1 << 1 << "abc";
    }
    void reorderingFollowsTheInsertThenRemoveRule() {
        QFETCH(int, from);
        QFETCH(int, to);
        QFETCH(QString, order);
        demoAccount().customRules = ordered_json::array(
            {rule("de-fra-1", "a"), rule("de-fra-1", "b"), rule("de-fra-1", "c")});
        openRulesTab();
        rulesTab()->reorderRules(from, to);
        QCOMPARE(shownDescriptions().join(QString()), order);
    }

    void cancelRestoresTheFetchedRules() {
        openRulesTab();
        clickAt(find("editRulesIcon"));
        // Removes the rule through the controller, which empties the list and takes the header
        // away. The change exists only in the edit state until it is saved.
        rulesTab()->removeRule(0);
        QTRY_VERIFY(!find("rulesHeader"));
        clickAt(find("cancelEditsButton"));
        QTRY_VERIFY(!newestDialog("confirm").isEmpty());
        // Cancelling asks first. The answer is given through the dialog service by button index,
        // where 1 is the one that discards the edits.
        app::DialogService::instance().pressButton(
            app::DialogService::instance().model().entries().back().id, 1);
        QTRY_VERIFY(!rulesTab()->editing());
        QCOMPARE(shownDescriptions(), QStringList({QStringLiteral("example.org")}));
        // No post may have been sent: the rule comes back from what was fetched, and the account
        // was never changed.
        QCOMPARE(requestCount(rulesEditPath, "POST"), 0);
    }

    void deletingEveryRuleAndSavingPostsOnlyTheHiddenOnes() {
        demoAccount().customRules = ordered_json::array(
            {rule("de-fra-1", "shown.example"), rule("gone-1", "hidden.example")});
        openRulesTab();
        clickAt(find("editRulesIcon"));
        QTRY_VERIFY(find("reorderableRow"));
        // In the edit state a tap on a row opens the editor on that rule, which is why isNew() is
        // false and the delete button is there.
        clickAt(find("reorderableRow"));
        QTRY_VERIFY(shownEditor());
        QVERIFY(!shownEditor()->isNew());
        QTest::qWait(200);
        clickAt(find("deleteRuleButton"));
        QTRY_VERIFY(!find("ruleEditorDialog"));
        QVERIFY(shownDescriptions().isEmpty());
        QVERIFY(!find("rulesHeader"));
        clickAt(find("saveRulesButton"));
        // The delete itself sends nothing; the single post comes from the save button. It carries
        // the hidden rule alone.
        QTRY_COMPARE(postedBodies(rulesEditPath).size(), 1);
        QCOMPARE(descriptionsOf(postedBodies(rulesEditPath).first()["ruleArr"]),
                 QStringList({QStringLiteral("hidden.example")}));
    }

    // The editor offers no exclusive line: a rule on one opens on the first offered location and
    // moves there when saved.
    void aRuleOnAnExclusiveLineMovesToTheFirstOfferedLocation() {
        // A copy of a seeded record under a code of its own, marked as exclusive. The rule on it
        // is shown, since its location exists, but the editor's list of choices leaves the
        // location out.
        ordered_json exclusive = server().dropOffPoints()[1];
        exclusive["QNodeCode"] = "jp-tyo-x";
        exclusive["isExclusive"] = true;
        server().dropOffPoints().push_back(exclusive);
        demoAccount().customRules = ordered_json::array({rule("jp-tyo-x", "line.example.com")});
        openRulesTab();
        QCOMPARE(shownDescriptions(), QStringList({QStringLiteral("line.example.com")}));
        clickAt(find("editRulesIcon"));
        QTRY_VERIFY(find("reorderableRow"));
        clickAt(find("reorderableRow"));
        QTRY_VERIFY(shownEditor());
        auto *editor = shownEditor();
        QCOMPARE(namesOf(editor->locationModel()),
                 QStringList({QStringLiteral("Frankfurt"), QStringLiteral("Tokyo")}));
        // The rule's own location is not among the choices, so the index falls to 0, Frankfurt.
        // Saving without touching the choice writes that location into the rule.
        QCOMPARE(editor->locationIndex(), 0);
        QCOMPARE(editor->text(), QStringLiteral("line.example.com"));
        grab(QStringLiteral("rule_editor_existing"));
        editor->save();
        QTRY_VERIFY(!find("ruleEditorDialog"));
        QCOMPARE(rulesTab()->state().rules.first().accelerateZone, QStringLiteral("de-fra-1"));
        // Takes out the record appended above; it is still the last one.
        server().dropOffPoints().erase(server().dropOffPoints().size() - 1);
    }

    // The zone drop-down lists the offered locations through a list model and shows a city as
    // the backend wrote it, tags and all, in its box and in its open list; so does the type
    // drop-down with its texts.
    void theZoneChoiceShowsACityAsTyped() {
        const QString city = QStringLiteral("<b>Bold</b> Town");
        ordered_json marked = server().dropOffPoints()[0];
        marked["QNodeCode"] = "xx-bold-1";
        marked["city"] = city.toStdString();
        // Inserted at the front, so the marked city is the first choice and the new editor opens
        // with it in the box.
        server().dropOffPoints().insert(server().dropOffPoints().begin(), marked);
        demoAccount().customRules = ordered_json::array();
        openRulesTab();
        QTRY_VERIFY(find("addStrategyButton"));
        clickAt(find("addStrategyButton"));
        QTRY_VERIFY(shownEditor());
        QTest::qWait(300);
        QAbstractItemModel *zones = qobject_cast<QAbstractItemModel *>(
            find("zoneChoice")->property("model").value<QObject *>());
        QVERIFY(zones);
        QCOMPARE(namesOf(zones).first(), city);
        showsPlain(city);
        clickAt(find("zoneChoice"));
        QTRY_VERIFY(find("dropDownListBackground"));
        QTest::qWait(300);
        // More than one item must show the text now: the box that was there before and the entry
        // in the open list. Waiting for both makes the next check cover the list as well.
        QTRY_VERIFY(viewtest::textFormatsShowing(m_window.view->contentItem(), city).size() > 1);
        showsPlain(city);
        grab(QStringLiteral("rule_editor_zone_markup"));
        // Escape closes the open list and leaves the editor in place, so the type choice can be
        // tried in the same dialog.
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!find("dropDownListBackground"));
        clickAt(find("ruleTypeChoice"));
        QTRY_VERIFY(find("dropDownListBackground"));
        QTest::qWait(300);
        showsPlain(QStringLiteral("IP/IP section"));
        QTest::keyClick(m_window.view.get(), Qt::Key_Escape);
        QTRY_VERIFY(!find("dropDownListBackground"));
        server().dropOffPoints().erase(0);
    }

    void aDoubleTapOnAddOpensOneEditorThatAddsInEditState() {
        demoAccount().customRules = ordered_json::array();
        openRulesTab();
        QTRY_VERIFY(find("addStrategyButton"));
        clickAt(find("addStrategyButton"));
        // The second tap comes before the dialog is known to be shown. One dialog in the count
        // below proves that it was ignored.
        clickAt(find("addStrategyButton"));
        QTRY_VERIFY(shownEditor());
        QTest::qWait(300);
        QCOMPARE(app::DialogService::instance().dialogCount(), 1);
        auto *editor = shownEditor();
        QVERIFY(editor->isNew());
        QCOMPARE(editor->hintKey(), QStringLiteral("addRuleDialogDomainHint"));
        grab(QStringLiteral("rule_editor_new"));
        editor->setRuleTypeIndex(1);
        // The text is one line: Return in the field adds nothing.
        clickAt(find("ruleTextField"));
        QTRY_VERIFY(find("ruleTextField")->hasActiveFocus());
        // Sends one key click per character to the window, so the text passes through the focused
        // field and its key handling and is not set on the controller.
        const auto type = [this](const char *text) {
            for (const char *c = text; *c; ++c)
                QTest::keyClick(m_window.view.get(), *c);
        };
        type("vid");
        QTest::keyClick(m_window.view.get(), Qt::Key_Return);
        QTest::keyClick(m_window.view.get(), Qt::Key_Enter);
        type("eo");
        // Typed as "vid", Return, Enter, "eo". The text must be "video" without a break, and
        // neither key may have saved or closed the dialog.
        QCOMPARE(editor->text(), QStringLiteral("video"));
        clickAt(find("saveRuleButton"));
        QTRY_VERIFY(!find("ruleEditorDialog"));
        QCOMPARE(shownDescriptions(), QStringList({QStringLiteral("video")}));
        QCOMPARE(rulesTab()->state().rules.first().ruleType, QStringLiteral("Domain Keyword"));
        // Saving the editor adds the rule to the list and leaves the tab in its edit state;
        // sending the list is a step of its own.
        QVERIFY(rulesTab()->editing());
    }

    void editingWhileConnectedIsRefused() {
        openRulesTab();
        // The state is set directly on the session, so no connection is made. The edit button
        // reads it and answers with a toast instead of entering the edit state.
        app::SessionState::instance().connectionState() =
            app::ConnectionState(app::ConnectionState::connected);
        clickAt(find("editRulesIcon"));
        QVERIFY(!rulesTab()->editing());
        QTRY_COMPARE(app::DialogService::instance().toastMessage(),
                     app::translateKey(QStringLiteral("pleaseStopConnect")));
    }

    void choosingTheRulesModeReturnsStrategyAndClearsTheSelection() {
        app::locations::saveSelectedLocation(seededLocation("de-fra-1"));
        openRulesTab();
        clickAt(find("applyAllButton"));
        QTRY_VERIFY(m_closed);
        // The button closes the page with the strategy type as its answer and clears the stored
        // location, since the two modes exclude each other.
        QCOMPARE(m_result.toInt(), int(app::ConnectType::strategy));
        QCOMPARE(preference("selected_location_key"), QStringLiteral("null"));
    }

    // ---- Accelerated applications ----

    void theApplicationsShowWithTheirSwitches() {
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(1500);
        slow.times = 1;
        server().setFault(appsGetPath, slow);
        openRoute("/appOptimization");
        QTRY_VERIFY(find("appOptimizationPage"));
        QTRY_VERIFY(appsPage()->loading());
        // Two placeholder rows stand in during the load. The name checked below belongs to them,
        // which shows that shownApps() returned the placeholders and not the list.
        QCOMPARE(shownApps()->count(), 2);
        QCOMPARE(shownApp(0).value(QStringLiteral("name")).toString(), QStringLiteral("nameData"));
        QTRY_VERIFY(find("skeletonShapes"));
        grab(QStringLiteral("app_optimization_loading"));
        QTRY_VERIFY_WITH_TIMEOUT(!appsPage()->loading(), 10000);
        QCOMPARE(shownApp(0).value(QStringLiteral("name")).toString(),
                 QStringLiteral("Application app-1"));
        QCOMPARE(shownApp(0).value(QStringLiteral("accelerated")).toBool(), true);
        QCOMPARE(shownApp(1).value(QStringLiteral("accelerated")).toBool(), false);
        QTRY_COMPARE(findAll("appSwitch").size(), 2);
        grab(QStringLiteral("app_optimization"));
    }

    // One move posts one change with the application's id and reloads the list once.
    void aSwitchPostsOneChangeAndReloadsOnce() {
        demoAccount().acceleratedApps = {{QStringLiteral("app-1"), true},
                                         {QStringLiteral("app-2"), false}};
        openApps();
        // Journal and log are cleared after the page has loaded, so that the one post and the one
        // reload counted below belong to the tap.
        server().clearJournal();
        BackendFixture::instance().clearLog();
        clickSwitch(1);
        QTRY_COMPARE(shownApp(1).value(QStringLiteral("accelerated")).toBool(), true);
        QTRY_VERIFY(!app::DialogService::instance().isLoadingVisible());
        const auto posts = postedBodies(appsAdjustPath);
        QCOMPARE(posts.size(), 1);
        // Compared as text, so the order of the keys counts as well. The post names the changed
        // application alone and not the whole list.
        QCOMPARE(QString::fromStdString(posts.first().dump()),
                 QStringLiteral(R"({"privateConfig":[{"accelerated":true,"id":"app-2"}]})"));
        QCOMPARE(requestCount(appsGetPath), 1);
        QVERIFY(BackendFixture::instance().logEntries().contains(
            QStringLiteral("修改应用加速优化：Application app-2----true")));
    }

    void aRefusedChangeKeepsTheSwitchAndShowsTheMessage() {
        demoAccount().acceleratedApps = {{QStringLiteral("app-1"), true}};
        openApps();
        // Planted after the page has loaded, just before the tap that should meet it.
        server().setFault(appsAdjustPath, vendorsim::Fault::errorReply(400, QStringLiteral("E400"),
                                                                       QStringLiteral("refused")));
        clickSwitch(0);
        QTRY_VERIFY(locationstest::shown().toasts.contains(QStringLiteral("refused")));
        QTRY_VERIFY(!app::DialogService::instance().isLoadingVisible());
        // The application was on and the tap asked for off. After the refusal it has to read on
        // again.
        QCOMPARE(shownApp(0).value(QStringLiteral("accelerated")).toBool(), true);
        // One request for opening the page and one for the reload after the refusal; the journal
        // was not cleared in between.
        QCOMPARE(requestCount(appsGetPath), 2);
    }

    // A row without an id cannot be changed; without remark or flag it shows empty and off.
    void aRowWithoutAnIdHasADisabledSwitch() {
        // Answers with a hand-written body whose one application has a name and nothing else, a
        // record that the account data of the simulated backend cannot express.
        vendorsim::Fault bare;
        bare.status = 200;
        bare.body = R"({"code":"0","msg":"success","success":true,"data":{"companyEnabled":true,)"
                    R"("accelerateApps":[{"name":"Bare"}]}})";
        server().setFault(appsGetPath, bare);
        openApps();
        QCOMPARE(shownApp(0).value(QStringLiteral("remark")).toString(), QString());
        QCOMPARE(shownApp(0).value(QStringLiteral("accelerated")).toBool(), false);
        QCOMPARE(shownApp(0).value(QStringLiteral("switchable")).toBool(), false);
        QTRY_VERIFY(!findAll("appSwitch").isEmpty());
        QVERIFY(!findAll("appSwitch").first()->isEnabled());
        // Goes past the disabled switch and asks the controller itself, which must refuse as well.
        // No post may result.
        QCoro::waitFor(appsPage()->setAppAccelerated(0, true));
        QCOMPARE(requestCount(appsAdjustPath, "POST"), 0);
    }

    // Rows are made only for the applications in sight; a switch far down posts its change, and
    // the reload leaves the list where it was scrolled.
    void aLongApplicationListMakesRowsOnlyForThoseInSight() {
        // The numbers are padded to four digits because the map sorts its keys as text. Unpadded,
        // "app-1999" would come before "app-2" and would not be the last row.
        std::map<QString, bool> many;
        for (int i = 0; i < 2000; ++i)
            many.emplace(QStringLiteral("app-%1").arg(i, 4, 10, QLatin1Char('0')), false);
        const auto apps = demoAccount().acceleratedApps;
        demoAccount().acceleratedApps = many;
        const auto restore = qScopeGuard([&] { demoAccount().acceleratedApps = apps; });
        openApps();
        QTRY_VERIFY(!findAll("appRow").isEmpty());
        QTest::qWait(200);
        const qsizetype made = m_window.findAll("appRow").size();
        QVERIFY2(made < 40, qPrintable(QStringLiteral("%1 rows made").arg(made)));

        auto *list = find("appList");
        QVERIFY(list);
        const QString last = QStringLiteral("Application app-1999");
        // The position is set again at each poll until the last row is wholly in sight, as in the
        // test of the long location list.
        QTRY_VERIFY_WITH_TIMEOUT(
            (QMetaObject::invokeMethod(list, "positionViewAtEnd"), switchOf(last, list)), 5000);
        // Read once the list has come to its end, so that a reload which rebuilt the rows and
        // jumped would show as another value below.
        const qreal scrolled = list->property("contentY").toReal();
        server().clearJournal();
        clickAt(switchOf(last, list));
        QTRY_VERIFY(!app::DialogService::instance().isLoadingVisible());
        QCOMPARE(postedBodies(appsAdjustPath).size(), 1);
        QCOMPARE(QString::fromStdString(postedBodies(appsAdjustPath).first().dump()),
                 QStringLiteral(R"({"privateConfig":[{"accelerated":true,"id":"app-1999"}]})"));
        QTRY_VERIFY(appsPage()->apps()->apps().last().accelerated == true);
        QCOMPARE(list->property("contentY").toReal(), scrolled);
        QVERIFY(switchOf(last, list));
        QTRY_VERIFY(switchOf(last, list)->property("value").toBool());
        grab(QStringLiteral("app_optimization_long_list"));
    }

    void anAccountWithoutApplicationsShowsAnEmptyCard() {
        demoAccount().acceleratedApps.clear();
        openApps();
        QCOMPARE(shownApps()->count(), 0);
        QVERIFY(find("appsCard"));
    }

    // The stand-in changes only the account's own applications.
    void anUnknownApplicationIsNotAdded() {
        // Calls the function directly, with no page open. The account must still have one
        // application, so an unknown id is not added to the list.
        demoAccount().acceleratedApps = {{QStringLiteral("app-1"), false}};
        app::AcceleratedApp unknown;
        unknown.Id = QStringLiteral("app-9");
        QCoro::waitFor(app::locations::adjustAcceleratedApp(unknown, true));
        QCOMPARE(demoAccount().acceleratedApps.size(), std::size_t(1));
    }
};

int main(int argc, char **argv) {
    // Runs before the application object is created, because QGuiApplication reads environment
    // settings such as the platform in its constructor. qExec() then runs the slots of the one
    // test object and returns the number of failures as the exit code.
    BackendFixture::prepareEnvironment();
    QGuiApplication app(argc, argv);
    TestLocationPages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_locationpages.moc"
