#include "tests/api/backendfixture.h"

#include "app/account/install.h"
#include "app/api/backendapi.h"
#include "app/frame/appfiles.h"
#include "app/frame/controllerregistry.h"
#include "app/frame/dialogservice.h"
#include "app/frame/navigator.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/pages/account/devicescontroller.h"
#include "app/pages/account/install.h"
#include "app/pages/account/signeddevices.h"
#include "tests/fakes/awaittask.h"
#include "tests/frame/uitestenv.h"
#include "tests/pages/pagestestenv.h"

#include <QDateTime>
#include <QQuickItem>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// In a static build nothing else refers to a QML module's plugin class, so without these imports
// the linker could drop it and the module's types would not be found when the pages load.
Q_IMPORT_QML_PLUGIN(App_FramePlugin)
Q_IMPORT_QML_PLUGIN(App_Pages_AccountPlugin)

using app::accountpages::DeviceListController;
using app::accountpages::DevicesController;
using app::accountpages::SignedInDevice;
using nlohmann::ordered_json;
using vendorsim::BackendServer;

namespace {

// Constants of one file are initialised in the order they are written, so this prefix has to stay
// above the two paths built from it.
const QString api = QStringLiteral("/vantoClient/api");
const QString listPath = api + QStringLiteral("/device/list");
const QString offlinePath = api + QStringLiteral("/base/clientUser/V2Offline");

BackendServer &server() {
    return BackendFixture::instance().server();
}

// A reference into the backend's own account record, not a copy: a test assigns to it or erases
// from it to change what the next list reply holds, and reads it back to see what an unbind really
// removed.
ordered_json &demoDevices() {
    return server().accounts().at(QString::fromLatin1(BackendServer::demoEmail)).devices;
}

// Builds one entry as the backend sends it. isCurrent is false even for this machine's entry, so a
// row marked as current cannot owe that to the reply's flag. The time is in milliseconds since the
// epoch, and the id is text here although an unbind request carries it as a number.
ordered_json device(const QString &code, const QString &id, const QString &name,
                    qint64 updatedAt = 1733000000000, bool online = false) {
    ordered_json json = ordered_json::object();
    json["isCurrent"] = false;
    json["code"] = code.toStdString();
    json["deviceID"] = id.toStdString();
    json["isOnline"] = online;
    json["name"] = name.toStdString();
    json["os"] = "windows_10.0.19045";
    json["type"] = "windows";
    json["updatedAt"] = updatedAt;
    json["userUuid"] = BackendServer::demoUuid;
    return json;
}

// Waits for the app's own device code, the same call the app offers its other code. An entry
// carrying this code stands for the machine the test runs on.
QString thisDeviceCode() {
    return fakes::awaitTask(app::getDeviceCode());
}

QStringList namesOf(const std::vector<SignedInDevice> &devices) {
    QStringList names;
    for (const auto &entry : devices)
        names << entry.name;
    return names;
}

// Parses the body of each unbind request in the journal, which init() empties before a test. The
// bodies stay ordered_json so that their keys keep the order in which they were sent, and dump()
// can be compared as one string.
QList<ordered_json> offlineBodies() {
    QList<ordered_json> bodies;
    for (const auto &entry : server().journal()) {
        if (entry.path == offlinePath)
            bodies << ordered_json::parse(entry.body.toStdString());
    }
    return bodies;
}

} // namespace

class TestDevicePages : public QObject {
    Q_OBJECT

    pagestest::RootViewWindow m_window;
    // Filled by the recorder that initTestCase() installs and emptied by init(), so a test sees
    // only its own toasts.
    QStringList m_toasts;

    QList<QQuickItem *> findAll(const char *objectName) const {
        return m_window.findAll(objectName, true);
    }
    QQuickItem *find(const char *objectName) const { return m_window.find(objectName, true); }
    // Matches on the button's deviceId property, not on its place in the list. Null means that no
    // such button exists, which the tests use as proof that a row cannot be unbound. Rows exist
    // only while in sight, so that proof needs the row itself to be shown: check the row count
    // first.
    QQuickItem *unlinkButtonOf(const QString &deviceId) const {
        for (QQuickItem *button : findAll("unbindDeviceButton")) {
            if (button->property("deviceId").toString() == deviceId)
                return button;
        }
        return nullptr;
    }
    static DevicesController *devicesPage() {
        return app::ControllerRegistry::instance().find<DevicesController>();
    }
    // The devices page, shown with its first list.
    DevicesController *openDevices(int rows) {
        // The QTRY_ macros leave the enclosing function with a bare return, which would not
        // compile in a function that returns a pointer, hence the lambdas called on the spot. A
        // wait that fails is recorded as a failure but leaves only its lambda; the function still
        // runs on and returns the controller.
        app::Navigator::instance().open(QStringLiteral("/devices"));
        [&] { QTRY_VERIFY(find("devicesPage")); }();
        [&] { QTRY_COMPARE(int(findAll("deviceRow").size()), rows); }();
        // Taps land once the page has slid in.
        QTest::qWait(350);
        return devicesPage();
    }
    // The open confirmation's id, once it shows.
    static int confirmDialog() {
        // Only the last entry counts, so a confirmation opened over another dialog is found, while
        // one lying under another dialog is not. The 0 for "none yet" lets
        // QTRY_VERIFY(confirmDialog()) poll until the question appears.
        const auto &entries = app::DialogService::instance().model().entries();
        return !entries.empty() && entries.back().options.kind == QLatin1String("confirm")
                   ? entries.back().id
                   : 0;
    }

private Q_SLOTS:
    void initTestCase() {
        (void)BackendFixture::instance();
        // Blocks until the stored preferences are loaded, so the modules installed next and the
        // window opened after them start with the store filled.
        QCoro::waitFor(app::loadPreferenceStore());
        app::account::install();
        app::accountpages::install();
        frametest::recordToasts(this, &m_toasts);
        // The call answers with an error text, and an empty one means success. The text becomes
        // the failure message, so a QML error is readable in the test output.
        const QString error = m_window.openRootView();
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }

    void cleanupTestCase() { m_window.closeRootView(); }

    void init() {
        server().clearFaults();
        server().clearJournal();
        m_toasts.clear();
        // The whole list is replaced, so a test may edit it freely. This machine is put in the
        // middle on purpose of order: the tests count on index 0 being Laptop (id 11), 1 This PC
        // (12) and 2 Phone (13), and moving This PC to the top is a visible change.
        demoDevices() = ordered_json::array(
            {device(QStringLiteral("demo-laptop"), QStringLiteral("11"), QStringLiteral("Laptop")),
             device(thisDeviceCode(), QStringLiteral("12"), QStringLiteral("This PC")),
             device(QStringLiteral("demo-phone"), QStringLiteral("13"), QStringLiteral("Phone"))});
        BackendFixture::instance().signInDemoAccount();
        app::SessionState::instance().signState() = app::SignState::signIn();
    }

    // Waits until both pages have left the item tree. Otherwise the next test's find() could hit a
    // page still on its way out and take its rows for new ones.
    void cleanup() {
        pagestest::RootViewWindow::backToMainPage();
        QTRY_VERIFY(!find("devicesPage") && !find("deviceListPage"));
    }

    // ---- Reading the reply ----

    // An entry without some field stays in the list with empty texts; a reply that is no list
    // of devices gives nothing rather than a half list.
    void theReplyReadsEveryEntryOrNone() {
        // Name, time and online flag are erased, while code and id stay. The second entry is
        // whole, which shows that a gap in one entry does not disturb its neighbour.
        ordered_json partial =
            device(QStringLiteral("c"), QStringLiteral("5"), QStringLiteral("x"));
        partial.erase("name");
        partial.erase("updatedAt");
        partial.erase("isOnline");
        ordered_json body = ordered_json::object();
        body["code"] = "0";
        body["msg"] = "success";
        body["success"] = true;
        body["data"] = ordered_json::array(
            {partial, device(QStringLiteral("d"), QStringLiteral("6"), QStringLiteral("Desk"))});
        const auto devices = app::accountpages::readSignedInDevices(body);
        QVERIFY(devices);
        QCOMPARE(namesOf(*devices), QStringList({QString(), QStringLiteral("Desk")}));
        QCOMPARE(devices->front().deviceId, QStringLiteral("5"));
        // A missing time and a missing online flag both read as unset; neither makes the entry or
        // the reply fail.
        QVERIFY(!devices->front().updatedAt);
        QVERIFY(!devices->front().isOnline);

        // Three shapes are refused outright: data that is a string, data that is a list of numbers
        // instead of objects, and a body that is itself an array with no envelope. The result is
        // then empty, which differs from a valid list with no devices in it.
        body["data"] = "not a list";
        QVERIFY(!app::accountpages::readSignedInDevices(body));
        body["data"] = ordered_json::array({1, 2});
        QVERIFY(!app::accountpages::readSignedInDevices(body));
        QVERIFY(!app::accountpages::readSignedInDevices(ordered_json::array()));
    }

    // ---- The devices page ----

    // This device moves to the top, marked current and without an unlink button; a device whose
    // id is no number can be seen but not unbound; the others follow in the reply's order.
    void thisDeviceIsFirstAndOnlyOthersCanBeUnbound() {
        // Ninety minutes is 1.5 hours and the page counts whole hours, so the text is "1 hours".
        // The half hour to either limit keeps the time the test itself takes from changing the
        // result.
        const qint64 ninetyMinutesAgo = QDateTime::currentMSecsSinceEpoch() - 90 * 60 * 1000;
        demoDevices()[0]["updatedAt"] = ninetyMinutesAgo;
        // "tab-7" cannot be turned into a number, and the unbind request carries its ids as
        // numbers, as in "deviceIds":[11].
        demoDevices().push_back(device(QStringLiteral("demo-tablet"), QStringLiteral("tab-7"),
                                       QStringLiteral("Tablet")));
        DevicesController *page = openDevices(4);
        QCOMPARE(namesOf(page->devices()),
                 QStringList({QStringLiteral("This PC"), QStringLiteral("Laptop"),
                              QStringLiteral("Phone"), QStringLiteral("Tablet")}));
        QVERIFY(page->devices().front().isCurrent);
        // Four rows but two buttons: Laptop (11) and Phone (13) have one, This PC (12) and Tablet
        // (tab-7) do not.
        QCOMPARE(int(findAll("unbindDeviceButton").size()), 2);
        QVERIFY(unlinkButtonOf(QStringLiteral("11")));
        QVERIFY(unlinkButtonOf(QStringLiteral("13")));
        QVERIFY(!unlinkButtonOf(QStringLiteral("12")));
        QVERIFY(!unlinkButtonOf(QStringLiteral("tab-7")));
        // Row 1 is Laptop, whose time was set above: it was first in the reply and moved down one
        // place when This PC went to the top.
        QCOMPARE(page->deviceRows()
                     ->data(page->deviceRows()->index(1),
                            app::accountpages::DeviceListModel::ElapsedRole)
                     .toString(),
                 QStringLiteral("1 hours"));
        // The unlink buttons stand inside the card, at the rows' right end.
        QQuickItem *button = unlinkButtonOf(QStringLiteral("11"));
        QCOMPARE(button->width(), 32.0);
        // The button's right edge is measured in window coordinates. It has to lie beyond 300 and
        // no further than 375 - 16 = 359.
        const QPointF end = button->mapToScene(QPointF(button->width(), 0));
        QVERIFY2(end.x() > 300 && end.x() <= 375 - 16, qPrintable(QString::number(end.x())));
        m_window.grab(QStringLiteral("devices_page"));
    }

    // A device name is the user's own text: markup in it is shown as typed, never applied.
    void deviceNamesShowAsTyped() {
        const QString name = QStringLiteral("<b>Big</b><img src=\"qrc:/none.png\">");
        demoDevices()[0]["name"] = name.toStdString();
        openDevices(3);
        // Collects the text format of the items that show this name. 0 is plain text; QML's
        // default, AutoText, would notice the tags and render them. The check for an empty result
        // matters, because the loop would pass without comparing anything if no item showed the
        // name.
        const QList<int> formats = viewtest::textFormatsShowing(m_window.view->contentItem(), name);
        QVERIFY(!formats.isEmpty());
        for (const int format : formats)
            QCOMPARE(format, 0);
        m_window.grab(QStringLiteral("devices_page_markup_name"));
    }

    // The user's path through the screens in the app log: both pages open without a line; the
    // devices page has no name.
    void theDevicePagesLogTheirPath_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("closeLine");
        // The line is "close " followed by the page's name. This page has none, so the expected
        // text ends in the bare space, which has to stay.
        QTest::newRow("devices") << "/devices"
                                 << "devicesPage"
                                 << "close ";
        QTest::newRow("device list") << "/deviceList"
                                     << "deviceListPage"
                                     << "close device list";
    }
    void theDevicePagesLogTheirPath() {
        QFETCH(QString, route);
        QFETCH(QString, page);
        QFETCH(QString, closeLine);
        // Cleared just before the page opens, so lines from signing in or from earlier tests do
        // not count.
        BackendFixture::instance().clearLog();
        app::Navigator::instance().open(route);
        QTRY_VERIFY(m_window.find(page.toLatin1().constData(), true));
        // One body serves both routes, and the row's object name differs between the pages, so
        // either kind of row shows that the list has arrived.
        QTRY_VERIFY(!findAll("deviceRow").isEmpty() || !findAll("deviceListRow").isEmpty());
        pagestest::RootViewWindow::backToMainPage();
        QTRY_VERIFY(BackendFixture::instance().logEntries().contains(closeLine));
        // Collects opening lines as well as closing ones. Comparing with a list of exactly one
        // line then proves two things at once: the closing line is there, and no "open " line was
        // written.
        QStringList pathLines;
        for (const QString &line : BackendFixture::instance().logEntries()) {
            if (line.startsWith(QStringLiteral("open ")) ||
                line.startsWith(QStringLiteral("close ")))
                pathLines.append(line);
        }
        QCOMPARE(pathLines, QStringList{closeLine});
    }

    void withoutThisDeviceEveryRowCanBeUnbound() {
        // Index 1 is This PC. With no entry to match this machine, nothing is moved or marked as
        // current, and both remaining rows keep their unlink button.
        demoDevices().erase(1);
        DevicesController *page = openDevices(2);
        QCOMPARE(namesOf(page->devices()),
                 QStringList({QStringLiteral("Laptop"), QStringLiteral("Phone")}));
        QVERIFY(!page->devices().front().isCurrent);
        QCOMPARE(int(findAll("unbindDeviceButton").size()), 2);
    }

    // Until a list arrives five placeholder rows shimmer; a reply that does not read keeps them.
    void placeholdersStandInUntilAListArrives() {
        // The reply is a success by its envelope and only its data is no list, so it fails in
        // reading, not as a backend error. That is why no toast is expected below.
        server().setFault(listPath, vendorsim::Fault::successEnvelope("not a list"));
        app::Navigator::instance().open(QStringLiteral("/devices"));
        QTRY_VERIFY(find("devicesPage"));
        QTRY_VERIFY(server().requestsTo(listPath) == 1);
        // The request has been counted by now; the pause gives its reply time to arrive and be
        // read. Without it the placeholders would be seen merely because nothing had come back
        // yet.
        QTest::qWait(300);
        QCOMPARE(int(findAll("devicePlaceholderRow").size()), 5);
        QVERIFY(find("skeletonShapes"));
        QVERIFY(devicesPage()->devices().empty());
        QVERIFY(m_toasts.isEmpty());
        m_window.grab(QStringLiteral("devices_page_loading"));
    }

    // Follows the whole chain: a click on the unlink button raises the question, button 1 confirms
    // it, the offline request goes out, and the list is fetched again and shown without the
    // device.
    void unbindingAnotherDeviceSendsItsIdAndReloads() {
        DevicesController *page = openDevices(3);
        m_window.clickAt(unlinkButtonOf(QStringLiteral("11")));
        QTRY_VERIFY(confirmDialog());
        QCOMPARE(app::DialogService::instance()
                     .model()
                     .entries()
                     .back()
                     .options.properties.value(QStringLiteral("content"))
                     .toString(),
                 QStringLiteral("Do you want to unbind the device?"));
        // Button 1 confirms and button 0 cancels, as the next test shows.
        app::DialogService::instance().pressButton(confirmDialog(), 1);
        QTRY_COMPARE(namesOf(page->devices()),
                     QStringList({QStringLiteral("This PC"), QStringLiteral("Phone")}));
        const QList<ordered_json> bodies = offlineBodies();
        QCOMPARE(int(bodies.size()), 1);
        // Comparing the dumped text fixes the order of the keys and the type of the id as well: 11
        // stands as a number, and "11" in quotes would fail.
        QCOMPARE(QString::fromStdString(bodies.first().dump()),
                 QStringLiteral(R"({"flag":"xtoken","token":"%1","deviceIds":[11]})")
                     .arg(QString::fromLatin1(BackendServer::demoToken)));
        // Makes sure the loop below has something to look at, since an empty journal would pass it
        // unseen. The loop shows that the token travels in the body alone and not in an x-token
        // header too.
        QVERIFY(!server().journal().isEmpty());
        for (const auto &entry : server().journal()) {
            if (entry.path == offlinePath)
                QVERIFY(!entry.header("x-token"));
        }
        QCOMPARE(demoDevices().size(), std::size_t(2));
        QTRY_COMPARE(int(findAll("deviceRow").size()), 2);
        QCOMPARE(app::DialogService::instance().dialogCount(), 0);
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
    }

    void cancellingTheQuestionSendsNothing() {
        openDevices(3);
        m_window.clickAt(unlinkButtonOf(QStringLiteral("13")));
        QTRY_VERIFY(confirmDialog());
        app::DialogService::instance().pressButton(confirmDialog(), 0);
        QTRY_COMPARE(app::DialogService::instance().dialogCount(), 0);
        // Gives a request sent by mistake time to reach the journal before the journal is found
        // empty.
        QTest::qWait(200);
        QVERIFY(offlineBodies().isEmpty());
        QCOMPARE(demoDevices().size(), std::size_t(3));
    }

    // The stand-in no longer knows the device (unbound elsewhere meanwhile): its refusal shows
    // as a toast, the list is not reloaded, and a dialog that was open stays.
    void aRefusedUnbindShowsTheMessageAndKeepsTheList() {
        DevicesController *page = openDevices(3);
        // Removed behind the page's back, after its list was loaded: the page still shows three
        // devices while the backend knows two, so unbinding 11 is refused.
        demoDevices().erase(0);
        // Counted after the first load, so any later rise would mean a reload.
        const int listRequests = server().requestsTo(listPath);
        // The notice is opened first and so lies under the question; confirmDialog() looks at the
        // last entry and finds the question.
        app::NoticeDialogRequest notice;
        notice.content = QStringLiteral("Another flow's notice");
        app::DialogHelper::showNoticeDialog(notice);
        page->unbind(QStringLiteral("11"));
        QTRY_VERIFY(confirmDialog());
        app::DialogService::instance().pressButton(confirmDialog(), 1);
        QTRY_COMPARE(m_toasts,
                     QStringList({QStringLiteral("This device is not bound to the account")}));
        QTest::qWait(200);
        QCOMPARE(server().requestsTo(listPath), listRequests);
        QCOMPARE(page->devices().size(), std::size_t(3));
        QVERIFY(!app::DialogService::instance().isLoadingVisible());
        // The one dialog left is the notice: answering the question closed the question alone.
        QCOMPARE(app::DialogService::instance().dialogCount(), 1);
    }

    void theStandInRefusesAForeignTokenOrFlag_data() {
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown token") << R"({"flag":"xtoken","token":"nobody","deviceIds":[11]})"
                                       << "ERR_INVALID_TOKEN";
        // Here and in the next row the token has to be the demo account's real one, so that the
        // refusal is about the flag or the unknown id and not about the token.
        QTest::newRow("other flag")
            << R"({"flag":"h5","token":"demo-session-token","deviceIds":[11]})"
            << "ERR_PARAM";
        QTest::newRow("one unknown id")
            << R"({"flag":"xtoken","token":"demo-session-token","deviceIds":[11,99]})"
            << "ERR_DEVICE_NOT_EXIST";
    }
    void theStandInRefusesAForeignTokenOrFlag() {
        QFETCH(QString, body);
        QFETCH(QString, code);
        app::DeviceOfflineRequest request =
            app::deviceOfflineRequestFromJson(ordered_json::parse(body.toStdString()));
        const app::ApiResult result = fakes::awaitTask(app::signOutDevices(request));
        QCOMPARE(result.status, std::optional<QString>(code));
        // Nothing is removed, not even the known id of the refused list.
        QCOMPARE(demoDevices().size(), std::size_t(3));
    }

    // The ring shows from the pull until the new list is stored, and only then goes.
    void pullingDownReloadsAndTheRingWaitsForTheList() {
        DevicesController *page = openDevices(3);
        demoDevices().push_back(
            device(QStringLiteral("demo-tv"), QStringLiteral("14"), QStringLiteral("TV")));
        // Only the delay is set, so the true reply still arrives, 700 ms late. That leaves time to
        // see the ring beside the old three devices.
        vendorsim::Fault slow;
        slow.delay = std::chrono::milliseconds(700);
        server().setFault(listPath, slow);
        // Both spies start after the first load and so count the signals of this pull alone.
        QSignalSpy stored(page, &DevicesController::devicesChanged);
        QSignalSpy ring(page, &DevicesController::refreshingChanged);

        QQuickItem *list = find("devicesList");
        const QPoint start = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
        QTest::mousePress(m_window.view.get(), Qt::LeftButton, {}, start);
        // Twelve moves of 20 pixels, 16 ms apart, pull the list down 240 pixels in all. A list
        // starts to drag only after moves beyond a threshold, so a press and a release far apart
        // would not do.
        for (int step = 1; step <= 12; ++step)
            QTest::mouseMove(m_window.view.get(), start + QPoint(0, step * 20), 16);
        QTest::mouseRelease(m_window.view.get(), Qt::LeftButton, {}, start + QPoint(0, 240), 16);
        QTRY_VERIFY(page->refreshing());
        QVERIFY(find("devicesRefreshRing"));
        QCOMPARE(page->devices().size(), std::size_t(3));
        QTRY_VERIFY_WITH_TIMEOUT(!page->refreshing(), 5000);
        // Checked without a further wait: at the moment refreshing turned false, the fourth device
        // was already there.
        QCOMPARE(page->devices().size(), std::size_t(4));
        // The list was stored before the ring went.
        QCOMPARE(int(stored.size()), 1);
        // Two changes: once when the ring came on and once when it went off.
        QCOMPARE(int(ring.size()), 2);
        QTRY_VERIFY(!find("devicesRefreshRing"));
    }

    // The ring also goes when the reload fails; the list stays.
    void aFailedReloadEndsTheRingAndKeepsTheList() {
        DevicesController *page = openDevices(3);
        server().setFault(listPath, vendorsim::Fault::htmlErrorPage(502));
        page->refresh();
        // No wait here: refresh() sets the state before it returns, so a caller can count on it at
        // once.
        QVERIFY(page->refreshing());
        QTRY_VERIFY(!page->refreshing());
        QCOMPARE(page->devices().size(), std::size_t(3));
        QVERIFY(m_toasts.isEmpty());
    }

    // ---- The read-only list ----

    // Both pages make rows only for the devices in sight, however long the list.
    void aLongListMakesRowsOnlyForWhatIsInSight_data() {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("row");
        QTest::newRow("devices") << QStringLiteral("/devices") << QStringLiteral("deviceRow");
        QTest::newRow("device list")
            << QStringLiteral("/deviceList") << QStringLiteral("deviceListRow");
    }
    void aLongListMakesRowsOnlyForWhatIsInSight() {
        QFETCH(QString, route);
        QFETCH(QString, row);
        // A copy by value. The guard puts it back however the test ends, also when a failed check
        // returns early.
        const ordered_json seeded = demoDevices();
        const auto restore = qScopeGuard([&] { demoDevices() = seeded; });
        // With the three seeded devices this makes 2003. The ids run from 1000 to 2999, so they
        // are numbers and do not collide with 11 to 13.
        for (int i = 0; i < 2000; ++i) {
            demoDevices().push_back(device(QStringLiteral("many-%1").arg(i),
                                           QString::number(1000 + i),
                                           QStringLiteral("Device %1").arg(i)));
        }
        app::Navigator::instance().open(route);
        QTRY_VERIFY(!findAll(row.toLatin1().constData()).isEmpty());
        QTest::qWait(300);
        const qsizetype made = findAll(row.toLatin1().constData()).size();
        // The limit of 40 leaves room for a few rows kept ready outside the view, yet is far below
        // the 2003 rows that a list building everything would make.
        QVERIFY2(made < 40, qPrintable(QStringLiteral("%1 rows made").arg(made)));
    }

    void theDeviceListShowsTheReplyWithOnlineMarks() {
        demoDevices()[2]["isOnline"] = true;
        app::Navigator::instance().open(QStringLiteral("/deviceList"));
        QTRY_VERIFY(find("deviceListPage"));
        QTRY_COMPARE(int(findAll("deviceListRow").size()), 3);
        auto *page = app::ControllerRegistry::instance().find<DeviceListController>();
        // Unlike the devices page, this one keeps the reply's order: This PC stays second.
        QCOMPARE(namesOf(page->devices()),
                 QStringList({QStringLiteral("Laptop"), QStringLiteral("This PC"),
                              QStringLiteral("Phone")}));
        // Only Phone was set online above, so exactly one dot is expected.
        QCOMPARE(int(findAll("deviceOnlineDot").size()), 1);
        QVERIFY(!find("unbindDeviceButton"));
        m_window.grab(QStringLiteral("device_list_page"));
    }
};

int main(int argc, char *argv[]) {
    // Comes before the application object, because Qt reads environment variables while that
    // object is being built.
    BackendFixture::prepareEnvironment();
    QGuiApplication app(argc, argv);
    TestDevicePages test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_devicepages.moc"
