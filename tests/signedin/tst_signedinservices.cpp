// The start of the signed-in services against the backend stand-in: the init-data request, its
// outcomes, the order of the services it starts, and a second start.
#include "app/api/backendapi.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/dialogservice.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/signedin/pushchannelmanager.h"
#include "app/signedin/signedinservices.h"
#include "tests/api/backendfixture.h"
#include "tests/signedin/faketimers.h"
#include "tests/signedin/pushfixture.h"

#include <QCoreApplication>
#include <QTest>

using app::signedin::PushChannelManager;

namespace {

const QString initDataPath = QStringLiteral("/vantoClient/api/clientUser/initDataV2");

QList<vendorsim::JournalEntry> initDataRequests() {
    QList<vendorsim::JournalEntry> found;
    for (const auto &entry : BackendFixture::instance().server().journal()) {
        if (entry.path == initDataPath)
            found.append(entry);
    }
    return found;
}

// What the hooks saw when they were started.
struct StartRecord {
    QStringList calls;
    bool updateInBackground = false;
    // Stays -1 until the update-check hook runs, which tells "never called" apart from "called
    // before any request went out" (0).
    int initDataRequests = -1;
    bool companyConfigSet = false;
};

// The hooks are free functions with no access to the test object, so they share this one record.
// init() overwrites it before each row.
StartRecord &record() {
    static StartRecord value;
    return value;
}

// Takes its snapshot inside the call, so the request count and the settings are those at the
// moment the service was started, not those after the whole start has finished.
QCoro::Task<> recordUpdateCheck(bool inBackground) {
    record().calls.append(QStringLiteral("checkForUpdates"));
    record().updateInBackground = inBackground;
    record().initDataRequests = int(initDataRequests().size());
    record().companyConfigSet = app::UserStore::instance().companyConfig().value().has_value();
    co_return;
}

QCoro::Task<> recordLocationRefresh() {
    record().calls.append(QStringLiteral("refreshExitLocations"));
    co_return;
}

} // namespace

// Qt Test runs the private slots in declaration order, with init() and cleanup() around each test
// and each of its data rows. The backend, the push server, the stores and the push channel live
// across all of them, so whatever a test changes must be undone there or in the test itself.
class TestSignedInServices : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<vendorsim::PushServer> m_push;
    FakeTimers m_timers;

    vendorsim::BackendServer &server() { return BackendFixture::instance().server(); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void initDataRequestIsTheClientIdentity();
    void initDataOutcomes_data();
    void initDataOutcomes();
    void theKillSwitchKnobReachesTheCompanySettings();
    void servicesStartAfterTheInitData_data();
    void servicesStartAfterTheInitData();
    void secondStartLeavesOneSocket();
    void signOutDuringTheInitDataDropsTheStart_data();
    void signOutDuringTheInitDataDropsTheStart();
};

void TestSignedInServices::initTestCase() {
    m_push = startPushServer();
    // With fake timers a reconnect happens only when a test fires the timer, so tests can count
    // pending reconnects without waiting for real delays.
    PushChannelManager::instance().setTimerSource(m_timers.source());
    // Toasts stay until the next one.
    app::DialogService::instance().setDelayScheduler([](int, QObject *, std::function<void()>) {});
    // Has to be a reference: the hooks are replaced in the shared object that the start reads, and
    // they stay replaced for the whole run.
    auto &hooks = app::signedin::signedInServiceHooks();
    hooks.checkForUpdates = recordUpdateCheck;
    hooks.refreshExitLocations = recordLocationRefresh;
}

void TestSignedInServices::init() {
    BackendFixture::instance().signInDemoAccount();
    app::SessionState::instance().signState() = app::SignState::signIn();
    // Cleared after the sign-in, so nothing the sign-in may have sent is counted as a request of
    // the test.
    server().clearJournal();
    server().clearFaults();
    record() = StartRecord();
    // Starts out unset, so settings seen by a hook can only come from the load made by that test.
    app::UserStore::instance().companyConfig() = std::nullopt;
}

// The client side closes first. If the server dropped the connection while the channel was still
// wanted, the manager would set up a reconnect, as secondStartLeavesOneSocket() shows. The push
// journal is cleared only once no client is left, so a late entry cannot leak into the next row's
// handshake count.
void TestSignedInServices::cleanup() {
    PushChannelManager::instance().closePushChannel();
    m_push->dropClients();
    QTRY_COMPARE(m_push->openClients(), 0);
    m_push->clearJournal();
    m_timers.clear();
    app::DialogService::instance().reset();
}

void TestSignedInServices::initDataRequestIsTheClientIdentity() {
    signedintest::awaitDone(app::signedin::loadClientInitData());
    const auto requests = initDataRequests();
    QCOMPARE(requests.size(), 1);
    const vendorsim::JournalEntry &request = requests.first();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.header("x-token"),
             std::optional<QByteArray>(vendorsim::BackendServer::demoToken));

    // The expected values come from the same application functions the request is built on, so the
    // test holds on any machine.
    const QString deviceCode = fakes::awaitTask(app::getDeviceCode());
    const QString version = fakes::awaitTask(app::appVersion());
    const QString osVersion = app::readOsVersion();
    const QString deviceName = app::readDeviceName();
    // An empty value would be empty on both sides and still compare equal, so presence is checked
    // separately.
    QVERIFY(!version.isEmpty());
    QVERIFY(!deviceCode.isEmpty());
    // The body is compared as text, so key order and the absence of spaces count too. The four
    // values go into a single arg() call, which fills all places in one pass: a device name that
    // itself contains "%1" is left as it is.
    const QString expected =
        QStringLiteral(R"({"osType":"windows","deviceCode":"%1","deviceName":"%2",)"
                       R"("deviceOs":"windows_%3","deviceType":"windows","terminalVersion":"%4"})")
            .arg(deviceCode, deviceName, osVersion, version);
    QCOMPARE(QString::fromUtf8(request.body), expected);
}

void TestSignedInServices::initDataOutcomes_data() {
    QTest::addColumn<std::optional<vendorsim::Fault>>("fault");
    // The settings the stand-in answers with; empty for its own.
    QTest::addColumn<QString>("company");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<QString>("toast");
    // The column holds std::optional<Fault>, and the streamed type must match it exactly, so a
    // bare std::nullopt would not do.
    const std::optional<vendorsim::Fault> noFault;
    QTest::newRow("company settings") << noFault << QString() << true << QString();
    // Only the reader decides: a field the reply lacks stays unset, even a required one.
    QTest::newRow("without speed-test settings")
        << noFault << QStringLiteral(R"({"acceleratingDuration":15,"killSwitch":true})") << true
        << QString();
    QTest::newRow("speed-test settings lacking a key")
        << noFault << QStringLiteral(R"({"officeWifi":[7],"speedTestConfig":{"pingTimes":"4"}})")
        << true << QString();
    // A refused reply leaves no settings and shows no toast, unlike the backend error below, whose
    // message reaches the user.
    QTest::newRow("office list the reader refuses")
        << noFault << QStringLiteral(R"({"officeWifi":["a",null]})") << false << QString();
    QTest::newRow("backend error")
        << std::optional(vendorsim::Fault::errorReply(400, QStringLiteral("ERR_DEVICE"),
                                                      QStringLiteral("device not allowed")))
        << QString() << false << QStringLiteral("device not allowed");
    QTest::newRow("reply is not a map") << std::optional(vendorsim::Fault::nonJsonBody())
                                        << QString() << false << QStringLiteral("network error");
    // Reports success but carries no data: nothing is stored and, as there is no error message to
    // show, no toast appears.
    vendorsim::Fault noData;
    noData.status = 200;
    noData.body = R"({"code":"200","msg":"ok","success":true})";
    QTest::newRow("envelope without data")
        << std::optional(noData) << QString() << false << QString();
}

void TestSignedInServices::initDataOutcomes() {
    QFETCH(std::optional<vendorsim::Fault>, fault);
    QFETCH(QString, company);
    QFETCH(bool, stored);
    QFETCH(QString, toast);
    // A load replaces what an earlier one stored.
    app::UserStore::instance().companyConfig() =
        app::CompanyConfigRecord(nlohmann::ordered_json{{"killSwitch", true}});
    if (fault)
        server().setFault(initDataPath, *fault);
    const nlohmann::ordered_json standIns = server().companyConfig();
    if (!company.isEmpty())
        server().companyConfig() = nlohmann::ordered_json::parse(company.toStdString());
    const nlohmann::ordered_json answered = server().companyConfig();

    signedintest::awaitDone(app::signedin::loadClientInitData());
    server().companyConfig() = standIns;

    const auto &config = app::UserStore::instance().companyConfig().value();
    // Settings were stored before the load, so a row expecting false also proves that a failed
    // load removes the old ones instead of leaving them in place.
    QCOMPARE(config.has_value(), stored);
    if (stored) {
        // The record as the reader made it, every field that was absent still absent.
        const app::CompanyConfig expected = app::companyConfigFromJson(answered);
        const app::CompanyConfig kept = app::companyConfigOf(*config);
        QCOMPARE(kept, expected);
        // Presence follows the key, not its completeness: the reply with only "killSwitch" and
        // "acceleratingDuration" leaves speedTestConfig unset, while the one holding just
        // "pingTimes" sets it.
        QCOMPARE(kept.speedTestConfig.isSet(), answered.contains("speedTestConfig"));
        QCOMPARE(app::currentCompanyConfig(), std::optional(expected));
    }
    QCOMPARE(app::DialogService::instance().toastMessage(), toast);
}

// The stand-in's knob for tests and the demo: its company settings then offer the kill switch.
void TestSignedInServices::theKillSwitchKnobReachesTheCompanySettings() {
    // The knob changes the shared settings, so they are saved first and restored before any check
    // can leave the function.
    const nlohmann::ordered_json standIns = server().companyConfig();
    server().setKillSwitchAllowed(true);
    signedintest::awaitDone(app::signedin::loadClientInitData());
    server().companyConfig() = standIns;
    const auto config = app::currentCompanyConfig();
    QVERIFY(config);
    QCOMPARE(config->killSwitch, std::optional<bool>(true));
}

void TestSignedInServices::servicesStartAfterTheInitData_data() {
    QTest::addColumn<bool>("initDataFails");
    QTest::newRow("init data loaded") << false;
    QTest::newRow("init data failed") << true;
}

void TestSignedInServices::servicesStartAfterTheInitData() {
    QFETCH(bool, initDataFails);
    vendorsim::Fault slow = initDataFails ? vendorsim::Fault::errorReply(500, QStringLiteral("ERR"),
                                                                         QStringLiteral("later"))
                                          : vendorsim::Fault();
    // The delay makes a wrong order visible: a service started without waiting for the reply would
    // find the company settings still unset in the row where loading succeeds.
    slow.delay = std::chrono::milliseconds(300);
    server().setFault(initDataPath, slow);

    signedintest::awaitDone(app::signedin::startSignedInServices());
    QCOMPARE(record().calls, (QStringList{QStringLiteral("checkForUpdates"),
                                          QStringLiteral("refreshExitLocations")}));
    QVERIFY(record().updateInBackground);
    QCOMPARE(record().initDataRequests, 1);
    // Both rows expect the same calls in the same order; only the settings differ. A failed load
    // must not keep the services from starting.
    QCOMPARE(record().companyConfigSet, !initDataFails);
    // The start can finish before the socket is connected, hence the polling checks.
    QTRY_COMPARE(m_push->openClients(), 1);
    QTRY_COMPARE(PushChannelManager::instance().currentSocket()->state(),
                 app::WebSocketState::open);
}

void TestSignedInServices::secondStartLeavesOneSocket() {
    // Two starts that overlap (a sign-in while the home page becomes ready), then a third later.
    auto first = app::signedin::startSignedInServices();
    auto second = app::signedin::startSignedInServices();
    signedintest::awaitDone(std::move(first));
    signedintest::awaitDone(std::move(second));
    QTRY_COMPARE(PushChannelManager::instance().currentSocket()->state(),
                 app::WebSocketState::open);
    // Depending on timing, the socket of the first start is replaced before or after its
    // handshake, so one or two are both right. Later checks count from this number.
    const qsizetype handshakes = m_push->handshakes().size();
    QVERIFY(handshakes == 1 || handshakes == 2);
    signedintest::awaitDone(app::signedin::startSignedInServices());
    QTRY_COMPARE(m_push->handshakes().size(), handshakes + 1);
    QTRY_COMPARE(PushChannelManager::instance().currentSocket()->state(),
                 app::WebSocketState::open);
    QTRY_COMPARE(m_push->openClients(), 1);
    // Each start loads the init data anew, overlapping or not.
    QCOMPARE(initDataRequests().size(), 3);

    // The server going away brings back one socket only.
    m_push->closeClients();
    QTRY_COMPARE(m_timers.live().size(), 1);
    // Leaves time for a second reconnect timer to show up, which a replaced socket that still
    // reacted to its closing would set.
    QTest::qWait(100);
    QCOMPARE(m_timers.live().size(), 1);
    FakeTimers::fire(m_timers.live().first());
    QTRY_COMPARE(m_push->openClients(), 1);
    // One handshake for the third start and one for the reconnect: from 1 it must be 3, from 2 it
    // must be 4.
    QCOMPARE(m_push->handshakes().size(), handshakes + 2);
}

void TestSignedInServices::signOutDuringTheInitDataDropsTheStart_data() {
    QTest::addColumn<bool>("signInAgain");
    QTest::newRow("signed out") << false;
    QTest::newRow("signed out and in again") << true;
}

void TestSignedInServices::signOutDuringTheInitDataDropsTheStart() {
    QFETCH(bool, signInAgain);
    vendorsim::Fault slow;
    slow.delay = std::chrono::milliseconds(400);
    server().setFault(initDataPath, slow);
    auto first = app::signedin::startSignedInServices();
    QTRY_COMPARE(initDataRequests().size(), 1);

    // What the sign-out clean-up does while the init data is on its way.
    app::SessionState::instance().signState() = app::SignState::signOut();
    PushChannelManager::instance().closePushChannel();
    app::UserStore::instance().currentAccount() = std::nullopt;
    app::UserStore::instance().companyConfig() = std::nullopt;
    std::optional<QCoro::Task<>> second;
    if (signInAgain) {
        BackendFixture::instance().signInDemoAccount();
        app::SessionState::instance().signState() = app::SignState::signIn();
        // The user is signed in again before the first reply arrives, so the first start cannot
        // tell that it is outdated from the sign state alone.
        second = app::signedin::startSignedInServices();
    }

    // The dropped start must still finish; its task may not hang.
    signedintest::awaitDone(std::move(first));
    if (!signInAgain) {
        QCOMPARE(PushChannelManager::instance().currentSocket(), nullptr);
        QVERIFY(!app::UserStore::instance().companyConfig().value().has_value());
        QVERIFY(record().calls.isEmpty());
        // Absence cannot be polled for, so a late connection gets 100 ms to appear before the
        // checks.
        QTest::qWait(100);
        QVERIFY(m_push->handshakes().isEmpty());
        QVERIFY(m_timers.live().isEmpty());
        return;
    }
    // Only the start of the new sign-in goes on.
    signedintest::awaitDone(std::move(*second));
    QCOMPARE(initDataRequests().size(), 2);
    // Each service appears once, so the outdated start has called none of them.
    QCOMPARE(record().calls, (QStringList{QStringLiteral("checkForUpdates"),
                                          QStringLiteral("refreshExitLocations")}));
    QVERIFY(app::UserStore::instance().companyConfig().value().has_value());
    QTRY_COMPARE(m_push->openClients(), 1);
    QTest::qWait(100);
    QCOMPARE(m_push->handshakes().size(), 1);
}

// The environment is prepared before the application object exists, so that its construction
// already sees it. The test object is created last and therefore destroyed first, which ends the
// push server while the application is still alive. The exit code is nonzero when a test fails.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestSignedInServices test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_signedinservices.moc"
