/*
 * Drives the connection state machine with reports, stops, restarts and rule reloads, and checks
 * the state, push codes, tray icons, core calls, shell calls, log lines and the acceleration
 * reports that reach a simulated backend. The tests share one environment whose core, network,
 * configuration generator and timers they control; init resets it before each test, while the
 * session and the tray recorder are set up once for the run. Delays of the connection code are
 * moved by hand through env.timers, but backend and channel traffic needs the real event loop, so
 * a test advances the clock first and then waits. States are plain ints here: 0 disconnected, 1
 * connecting, 2 connected, 3 disconnecting, 4 reloading.
 */
#include "app/connection/connectflow.h"
#include "app/connection/connectionstate.h"
#include "app/core/systemintegration.h"
#include "app/coreconfig/configgeneration.h"
#include "app/frame/appfiles.h"
#include "app/frame/userstore.h"
#include "connectiontestenv.h"

#include <QtTest>

using namespace std::chrono_literals;
using conntest::Environment;
using Json = nlohmann::ordered_json;

namespace {

// Parses the server's journal afresh on each call, so the result grows while requests arrive and
// can be polled with QTRY_COMPARE. The tests compare absolute counts and therefore need a journal
// without earlier reports when they begin. The ordered JSON type keeps the keys as they were sent.
QList<Json> accelerationReports() {
    QList<Json> reports;
    for (const auto &entry : BackendFixture::instance().server().journal())
        if (entry.path.endsWith(QLatin1String("/clientUser/accelerate/enable")))
            reports << Json::parse(entry.body.toStdString());
    return reports;
}

// Icons come in call order, repeats included; other tray calls are skipped, and a call without an
// iconPath would add an empty string.
QStringList trayIcons(const conntest::HostChannelRecorder &tray) {
    QStringList icons;
    for (const auto &call : tray.calls())
        if (call.method == QLatin1String("setSystemTrayInfo"))
            icons << call.arguments.toMap().value(QStringLiteral("iconPath")).toString();
    return icons;
}

// Replaces the whole record, so settings left out of the text are absent afterwards. Text that is
// not valid JSON throws from the parser.
void setCompany(const char *json) {
    app::UserStore::instance().companyConfig() = app::CompanyConfigRecord(Json::parse(json));
}

void setKillSwitch(bool on) {
    app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), on);
}

// Looks at everything journaled so far. A test whose own steps may renew the addresses has to
// clear the journal before the part it wants to judge.
bool releasedAddresses(const Environment &env) {
    return std::any_of(
        env.shellJournal.calls.begin(), env.shellJournal.calls.end(),
        [](const QString &call) { return call.contains(QLatin1String("/release")); });
}

} // namespace

// Qt Test runs each private slot as a test, and repeats it for each row of the slot with the same
// name plus _data. The init slot runs before every row, so rows do not build on each other.
class TestConnectionState : public QObject {
    Q_OBJECT

    Environment &env = Environment::instance();
    std::unique_ptr<conntest::HostChannelRecorder> m_tray;

    // Each processEvents call handles what is pending and returns without waiting. Several passes
    // let work queued by one pass run in the next, as a chain of resumed coroutines needs. Replies
    // that take real time are not covered, which is why backend results are polled with the QTRY
    // macros.
    void settle() {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Hides QObject::connect inside this class. It feeds in the report of state 2 without starting
    // a core, so env.core->calls is still empty afterwards and later checks see just the calls of
    // the step under test.
    void connect() {
        app::connection::onConnectionStateUpdate(2);
        settle();
    }

private Q_SLOTS:
    void initTestCase() {
        BackendFixture::instance();
        // The store has to be loaded before init writes the kill switch into it, hence the
        // blocking wait.
        QCoro::waitFor(app::loadPreferenceStore());
        env.install();
        BackendFixture::instance().signInDemoAccount();
        app::SessionState::instance().signState() = app::SignState::signIn();
        m_tray = std::make_unique<conntest::HostChannelRecorder>(QStringLiteral("system_tray"));
    }

    // Without a company record the report period falls back to ten minutes, and with the kill
    // switch off a drop releases no addresses, so a test states just its deviations. The tray
    // recorder is not part of env and is cleared separately.
    void init() {
        env.reset();
        m_tray->clear();
        app::UserStore::instance().companyConfig() = std::nullopt;
        setKillSwitch(false);
    }

    // Report 4 is logged but not taken over as the state, report 1 is taken over, and 7, which
    // matches no state, is logged under the name of state 0.
    void reportsAreLoggedByName_data() {
        QTest::addColumn<int>("report");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("stateAfter");
        QTest::newRow("reloading changes nothing") << 4 << "reloading" << 0;
        QTest::newRow("unknown value") << 7 << "disconnect" << 0;
        QTest::newRow("connecting") << 1 << "connecting" << 1;
    }
    void reportsAreLoggedByName() {
        QFETCH(int, report);
        QFETCH(QString, name);
        QFETCH(int, stateAfter);
        app::connection::onConnectionStateUpdate(report);
        settle();
        // Compares the whole log, so a second line would fail as well as a wrong name.
        QCOMPARE(conntest::logMessages(),
                 QStringList{QStringLiteral("收到连接状态更新的信息：") + name});
        QCOMPARE(conntest::state(), stateAfter);
        QVERIFY(env.pushCodes.isEmpty());
        QVERIFY(m_tray->calls().isEmpty());
    }

    // With a period of 5 the first report leaves 5 s after connecting, with type 3010 and duration
    // 0. The periodic ones follow every five minutes, counted from that first report and not from
    // the connection, with type 3020 and the period as duration.
    void connectedSends5040TheIconAndTheReportsOnTime() {
        setCompany(R"({"acceleratingDuration":"5"})");
        connect();
        QCOMPARE(conntest::state(), 2);
        QCOMPARE(env.pushCodes, QList<int>{5040});
        QTRY_COMPARE(trayIcons(*m_tray), QStringList{"assets/windows/app_icon_connected.ico"});

        env.timers->advance(4900ms);
        QVERIFY(accelerationReports().isEmpty());
        env.timers->advance(100ms);
        QTRY_COMPARE(accelerationReports().size(), 1);
        const Json first = accelerationReports().first();
        QCOMPARE(first["deviceType"], "windows");
        QCOMPARE(first["deviceVersion"], "2.6.0");
        QCOMPARE(first["username"], vendorsim::BackendServer::demoEmail);
        QCOMPARE(first["type"], 3010);
        QCOMPARE(first["duration"], 0);
        QVERIFY(!first["deviceName"].get<std::string>().empty());
        QCOMPARE(first["deviceCode"].get<std::string>(),
                 fakes::awaitTask(app::getDeviceCode()).toStdString());
        // Checks the order of the fields as well as their presence, which works because the parsed
        // object keeps insertion order.
        QStringList keys;
        for (const auto &item : first.items())
            keys << QString::fromStdString(item.key());
        QCOMPARE(keys, (QStringList{"deviceCode", "deviceName", "deviceOs", "deviceType",
                                    "deviceVersion", "username", "type", "duration"}));

        // The clock now stands at 5 min 4 s after connecting. A period counted from the connection
        // would already have fired at 5 min; the next second reaches 5 min 5 s, where the second
        // report is due.
        env.timers->advance(5min - 1s);
        settle();
        QCOMPARE(accelerationReports().size(), 1);
        env.timers->advance(1s);
        QTRY_COMPARE(accelerationReports().size(), 2);
        env.timers->advance(5min);
        QTRY_COMPARE(accelerationReports().size(), 3);
        QCOMPARE(accelerationReports().at(2)["type"], 3020);
        QCOMPARE(accelerationReports().at(2)["duration"], 5);
        QVERIFY(conntest::logMessages().contains(QStringLiteral("vpn已加速")));
    }

    void withoutCompanySettingsTheReportComesEveryTenMinutes() {
        connect();
        // This jump passes the first report at 5 s and leaves nine of the ten minutes behind the
        // periodic timer, so one more minute brings the second report.
        env.timers->advance(5s + 9min);
        QTRY_COMPARE(accelerationReports().size(), 1);
        env.timers->advance(1min);
        QTRY_COMPARE(accelerationReports().size(), 2);
        QCOMPARE(accelerationReports().last()["duration"], 10);
    }

    // The period is read through the record's conversions, so a number serves as its text.
    void theReportPeriodIsReadAsTheRecordReadsIt_data() {
        QTest::addColumn<QString>("company");
        QTest::addColumn<int>("minutes");
        QTest::newRow("text") << R"({"acceleratingDuration":"7"})" << 7;
        QTest::newRow("number") << R"({"acceleratingDuration":7})" << 7;
        // A null counts as not set even though the record holds another setting, so the period is
        // the default of ten minutes.
        QTest::newRow("null") << R"({"acceleratingDuration":null,"killSwitch":true})" << 10;
    }
    void theReportPeriodIsReadAsTheRecordReadsIt() {
        QFETCH(QString, company);
        QFETCH(int, minutes);
        setCompany(company.toUtf8().constData());
        connect();
        env.timers->advance(5s);
        QTRY_COMPARE(accelerationReports().size(), 1);
        QVERIFY(app::connection::isAccelerationReportTimerRunning());
        // Stopping one second short and then adding that second pins the period from both sides: a
        // shorter one shows as an early report, a longer one as a missing second report.
        env.timers->advance(std::chrono::minutes(minutes) - 1s);
        settle();
        QCOMPARE(accelerationReports().size(), 1);
        env.timers->advance(1s);
        QTRY_COMPARE(accelerationReports().size(), 2);
        QCOMPARE(accelerationReports().last()["duration"], minutes);
    }

    // The period stays between one minute and one day, whatever the company settings say; the
    // reports carry the period they run at.
    void theReportPeriodIsBounded_data() {
        QTest::addColumn<QString>("duration");
        QTest::addColumn<int>("minutes");
        QTest::newRow("zero") << "0" << 1;
        QTest::newRow("negative") << "-5" << 1;
        QTest::newRow("ten") << "10" << 10;
        QTest::newRow("a day") << "1440" << 1440;
        // 35792 minutes are 2,147,520,000 ms, just above the largest 32-bit int, 2,147,483,647.
        QTest::newRow("beyond the timer's milliseconds") << "35792" << 1440;
        // 71583 minutes are 4,294,980,000 ms; less 2^32, which is 4,294,967,296, that leaves
        // 12,704 ms. Without the bound a report could come every 12.7 s.
        QTest::newRow("wraps to 12.7 s") << "71583" << 1440;
        QTest::newRow("beyond an int") << "3000000000" << 1440;
        // Too large even for a 64-bit integer. Such text must still end at the upper bound and not
        // be treated as unset, which would give ten minutes; the next row asks the same of the
        // lower bound.
        QTest::newRow("beyond any number") << "99999999999999999999999" << 1440;
        QTest::newRow("below any number") << "-99999999999999999999999" << 1;
    }
    void theReportPeriodIsBounded() {
        QFETCH(QString, duration);
        QFETCH(int, minutes);
        // The joined string is a temporary that lives until the end of this statement, so the
        // pointer stays valid throughout the call.
        setCompany(("{\"acceleratingDuration\":\"" + duration.toStdString() + "\"}").c_str());
        connect();
        env.timers->advance(5s);
        QTRY_COMPARE(accelerationReports().size(), 1);
        env.timers->advance(std::chrono::minutes(minutes) - 1s);
        settle();
        QCOMPARE(accelerationReports().size(), 1);
        env.timers->advance(1s);
        QTRY_COMPARE(accelerationReports().size(), 2);
        QCOMPARE(accelerationReports().last()["type"], 3020);
        QCOMPARE(accelerationReports().last()["duration"], minutes);
    }

    // The event loop's timers hold an int of milliseconds: 2^32 ms + 40 ms must not come as 40 ms.
    void aLongIntervalDoesNotWrapOnTheEventLoop() {
        // Passing null brings back the event loop's timers and hands over the manual source, which
        // has to be kept for the later tests.
        auto manual = app::connection::replaceTimerSource(nullptr);
        int fired = 0;
        // The cast comes before the shift because shifting an int by 32 bits is undefined. Cut to
        // 32 bits, the 4,294,967,336 ms would become 40 ms and fire well within the 400 ms wait
        // below.
        auto timer = app::connection::timerSource().start(
            std::chrono::milliseconds((qint64(1) << 32) + 40), false, [&fired] { ++fired; });
        QTest::qWait(400);
        // The timer is dropped before its source is replaced, and the source is restored before
        // the check, since a failing QCOMPARE returns at once and would leave the following tests
        // on real time.
        timer.reset();
        app::connection::replaceTimerSource(std::move(manual));
        QCOMPARE(fired, 0);
    }

    // Whatever takes the state out of 2 ends the periodic report.
    void leavingConnectedStopsTheReports_data() {
        QTest::addColumn<int>("how");
        QTest::newRow("core died") << 0;
        QTest::newRow("forced stop") << 1;
        QTest::newRow("user stop") << 2;
    }
    void leavingConnectedStopsTheReports() {
        QFETCH(int, how);
        connect();
        env.timers->advance(5s);
        QTRY_COMPARE(accelerationReports().size(), 1);
        QVERIFY(app::connection::isAccelerationReportTimerRunning());
        if (how == 0)
            app::connection::onConnectionStateUpdate(0);
        else if (how == 1)
            conntest::run(app::corePlatform().closeConnect());
        else
            conntest::run(app::connection::stopConnect());
        settle();
        QCOMPARE(conntest::state(), 0);
        QVERIFY(!app::connection::isAccelerationReportTimerRunning());
        // Thirty minutes cover three default periods, so a timer still running would have added
        // reports.
        env.timers->advance(30min);
        settle();
        QCOMPARE(accelerationReports().size(), 1);
    }

    // The drop comes 2 s into the 5 s wait before the first report. The pending wait must end
    // without sending anything or starting the periodic timer, while the connection and the drop
    // each still push their code.
    void aDropDuringTheFirstWaitSendsNoReport() {
        connect();
        env.timers->advance(2s);
        app::connection::onConnectionStateUpdate(0);
        settle();
        env.timers->advance(30min);
        settle();
        QVERIFY(accelerationReports().isEmpty());
        QCOMPARE(env.pushCodes, (QList<int>{5040, 5050}));
    }

    // In state 4 a report of 0 still has its outward effects, push code 5050 and the plain icon,
    // but the state stays 4, so the restart in progress is not taken for a finished disconnect. A
    // report of 3 is refused too, with a log line.
    void disconnectWhileReloadingKeepsReloading() {
        app::SessionState::instance().connectionState() = app::ConnectionState(4);
        app::connection::onConnectionStateUpdate(0);
        settle();
        QCOMPARE(env.pushCodes, QList<int>{5050});
        QTRY_COMPARE(trayIcons(*m_tray), QStringList{"assets/windows/app_icon.ico"});
        QCOMPARE(conntest::state(), 4);
        env.reset();
        // Set again so that the second half does not depend on the state the reset leaves.
        app::SessionState::instance().connectionState() = app::ConnectionState(4);
        app::connection::onConnectionStateUpdate(3);
        QCOMPARE(conntest::state(), 4);
        QVERIFY(conntest::logMessages().contains(QStringLiteral("当前是reloading")));
    }

    void userStopGoesThroughDisconnecting() {
        connect();
        // Declared before the subscription and so destroyed after it, because the listener writes
        // to it by reference. Listening begins after connect(), so the list holds just the steps
        // of the stop.
        QList<int> seen;
        auto subscription = app::SessionState::instance().connectionState().listen(
            [&](const app::ConnectionState &value) { seen << value.state(); });
        conntest::run(app::connection::stopConnect());
        settle();
        QCOMPARE(seen, (QList<int>{3, 0}));
        QCOMPARE(env.core->calls, QStringList{"stopCore"});
        const QStringList log = conntest::logMessages();
        for (const char *line : {"to stop connect", "当前不是reloading,设置disconnecting",
                                 "stop connect start", "stop connect finish"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
    }

    // When the core refuses to stop, the connection still stands, so the state comes back to 2 and
    // 5040 is pushed again. The codes are cleared first to tell this push from the one connect()
    // caused.
    void aFailedStopReturnsToConnectedWithItsSideEffects() {
        connect();
        env.pushCodes.clear();
        env.core->stopAnswer = false;
        conntest::run(app::connection::stopConnect());
        settle();
        QCOMPARE(conntest::state(), 2);
        QCOMPARE(env.pushCodes, QList<int>{5040});
    }

    void forcedStopRunsOnlyWhileConnected_data() {
        QTest::addColumn<int>("from");
        for (int from : {0, 1, 3, 4})
            QTest::addRow("state %d", from) << from;
    }
    void forcedStopRunsOnlyWhileConnected() {
        QFETCH(int, from);
        // Writing the state directly, without a report, pushes no code, so the check for empty
        // push codes below speaks for the forced stop alone.
        app::SessionState::instance().connectionState() = app::ConnectionState(from);
        conntest::run(app::corePlatform().closeConnect());
        settle();
        QVERIFY(env.core->calls.isEmpty());
        QCOMPARE(conntest::state(), from);
        QVERIFY(env.pushCodes.isEmpty());
    }

    // A reported drop pushes 5050 once, a forced stop twice, and both pushes are expected here.
    // The last icon is compared because connect() has its own icon change recorded before it.
    void forcedStopFromConnectedSends5050Twice() {
        connect();
        env.pushCodes.clear();
        conntest::run(app::corePlatform().closeConnect());
        settle();
        QCOMPARE(env.pushCodes, (QList<int>{5050, 5050}));
        QCOMPARE(conntest::state(), 0);
        QTRY_COMPARE(trayIcons(*m_tray).last(), QStringLiteral("assets/windows/app_icon.ico"));
    }

    // The kill switch releases the addresses only when the connection dropped unannounced.
    void killSwitchReleasesOnlyOnUnannouncedDrops_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("released");
        QTest::newRow("user stop") << 0 << false;
        QTest::newRow("core died") << 1 << true;
        QTest::newRow("watchdog or native report") << 2 << true;
        QTest::newRow("forced stop") << 3 << true;
    }
    void killSwitchReleasesOnlyOnUnannouncedDrops() {
        QFETCH(int, how);
        QFETCH(bool, released);
        setKillSwitch(true);
        connect();
        switch (how) {
        // The user's stop passes through state 3 before it reaches 0, so the drop is announced and
        // the addresses are kept.
        case 0:
            conntest::run(app::connection::stopConnect());
            break;
        case 1:
            app::reportConnectionState(0);
            break;
        case 2:
            app::connection::onConnectionStateUpdate(0);
            break;
        default:
            conntest::run(app::corePlatform().closeConnect());
        }
        settle();
        QCOMPARE(conntest::state(), 0);
        QCOMPARE(releasedAddresses(env), released);
    }

    void rulesReloadRestartsTheCoreThroughReloading() {
        connect();
        // With no remembered outbound address the reload takes the branch that logs "lastOutIp is
        // null". It stores the address it finds, which the second reload below then meets as
        // unchanged.
        app::coreconfig::setLastOutIp(std::nullopt);
        env.pushCodes.clear();
        QList<int> seen;
        auto subscription = app::SessionState::instance().connectionState().listen(
            [&](const app::ConnectionState &value) { seen << value.state(); });
        conntest::run(app::connection::onRulesReloadFlagChanged(true));
        QTRY_COMPARE(seen, (QList<int>{4, 1, 2}));
        // The configuration was generated while reloading, which keeps the previous ports.
        QCOMPARE(env.generatorStates, QList<int>{4});
        QCOMPARE(env.core->calls, QStringList({"restartCore", "startCore"}));
        // No 5050 appears: the restart passes from 4 through 1 back to 2 without being announced
        // as a disconnect.
        QCOMPARE(env.pushCodes, QList<int>{5040});
        QVERIFY(app::coreconfig::lastOutIp().has_value());
        const QStringList log = conntest::logMessages();
        for (const char *line :
             {"isNeedReloadRules change: true", "vpn isConnected, need reload rules",
              "lastOutIp is null", "restart connect", "restart success"})
            QVERIFY2(log.contains(QString::fromUtf8(line)), line);
        QVERIFY(!app::SessionState::instance().rulesReloadNeeded().value());

        // The same address again: the restart runs all the same.
        env.core->calls.clear();
        conntest::run(app::connection::reloadRulesIfNeeded());
        QTRY_COMPARE(env.core->calls, QStringList({"restartCore", "startCore"}));
        QVERIFY(conntest::logMessages().contains(
            QStringLiteral("lastOutIp is equal to current out ip")));
    }

    void rulesReloadWhileNotConnectedOnlyClearsTheFlag() {
        conntest::run(app::connection::onRulesReloadFlagChanged(true));
        QVERIFY(env.core->calls.isEmpty());
        QVERIFY(conntest::logMessages().contains(
            QStringLiteral("vpn is not connected(disconnect), no need reload rules")));
    }

    // Without a network the reload gives up before it touches the core, so a working connection is
    // not torn down for a restart that could not succeed.
    void rulesReloadWithoutNetworkKeepsTheConnection() {
        connect();
        env.network->kinds = {platform::ConnectivityKind::none};
        conntest::run(app::connection::reloadRulesIfNeeded());
        // Restored before the checks, because a failing one leaves the test at once.
        env.network->kinds = {platform::ConnectivityKind::wifi};
        QVERIFY(env.core->calls.isEmpty());
        QCOMPARE(conntest::state(), 2);
        QVERIFY(conntest::logMessages().contains(
            QStringLiteral("no network, no need to reload rules")));
    }

    // A restart that fails before the core was restarted stops the old core first.
    void aFailedRestartStopsTheCoreAndReports() {
        connect();
        env.generator = [](app::ConnectType,
                           std::optional<app::DropOffPoint>) -> QCoro::Task<QString> {
            return failingConfig();
        };
        conntest::run(app::connection::restartConnect());
        // The configuration is made before the core is restarted, so its failure leaves the old
        // core running; this single stop call ends it, and no restartCore or startCore follows.
        QCOMPARE(env.core->calls, QStringList{"stopVeloNet"});
        QCOMPARE(conntest::state(), 0);
        QVERIFY(conntest::logMessages().contains(
            QStringLiteral("restart connect error: generateConfig error: no address")));
        // The exception report travels over HTTP and arrives after the restart has returned, so
        // the journal is polled.
        QTRY_VERIFY(std::any_of(
            BackendFixture::instance().server().journal().begin(),
            BackendFixture::instance().server().journal().end(), [](const auto &entry) {
                return entry.path.endsWith(QLatin1String("/client/exception/checkPoint")) &&
                       entry.body.contains("start_connect_failed");
            }));
    }

    // A failed restart drops a connection the user did not stop: with the kill switch on the
    // addresses are released once, whether the configuration or the core start failed.
    void aFailedRestartWithTheKillSwitchReleases_data() {
        QTest::addColumn<bool>("coreStartFails");
        QTest::addColumn<bool>("killSwitch");
        for (const bool coreStartFails : {false, true})
            for (const bool killSwitch : {false, true})
                QTest::addRow("%s, kill switch %s",
                              coreStartFails ? "core start failed" : "configuration failed",
                              killSwitch ? "on" : "off")
                    << coreStartFails << killSwitch;
    }
    void aFailedRestartWithTheKillSwitchReleases() {
        QFETCH(bool, coreStartFails);
        QFETCH(bool, killSwitch);
        setKillSwitch(killSwitch);
        connect();
        // The two failures lie on either side of the configuration: a refused core start comes
        // after it was made, a throwing generator before there is one. Both must end in state 0
        // with the same number of releases.
        if (coreStartFails)
            env.core->startAnswer = false;
        else
            env.generator = [](app::ConnectType,
                               std::optional<app::DropOffPoint>) -> QCoro::Task<QString> {
                return failingConfig();
            };
        conntest::run(app::connection::restartConnect());
        settle();
        QCOMPARE(conntest::state(), 0);
        // Counts instead of using releasedAddresses, which could not tell one release from two.
        const auto releases = std::count_if(
            env.shellJournal.calls.begin(), env.shellJournal.calls.end(),
            [](const QString &call) { return call.contains(QLatin1String("/release")); });
        QCOMPARE(int(releases), killSwitch ? 1 : 0);
    }

    // The user stops, or signs out, while the reload still looks up the outbound address: the
    // reload ends there, the core is not started again and the state stays 0.
    void aStopOrSignOutDuringTheAddressLookupEndsTheReload_data() {
        QTest::addColumn<bool>("signOut");
        QTest::addColumn<bool>("killSwitch");
        QTest::newRow("user stop") << false << false;
        QTest::newRow("sign-out") << true << false;
        QTest::newRow("sign-out, kill switch on") << true << true;
    }
    void aStopOrSignOutDuringTheAddressLookupEndsTheReload() {
        QFETCH(bool, signOut);
        QFETCH(bool, killSwitch);
        setKillSwitch(killSwitch);
        connect();
        vendorsim::Fault slow;
        // Holds the answer to the address lookup for 800 ms of real time, long enough for the stop
        // or sign-out to happen while the reload is suspended there.
        slow.delay = 800ms;
        BackendFixture::instance().server().setFault(QStringLiteral("/getIpInfo"), slow);
        // A QCoro task starts running when it is called and returns at its first suspension, so
        // the reload is already under way here. The task must be kept and awaited later.
        QCoro::Task<> reload = app::connection::reloadRulesIfNeeded();
        const QStringList asked = conntest::logMessages();
        // Makes sure the reload has reached the lookup; otherwise the test could pass without ever
        // interrupting it.
        QVERIFY(std::any_of(asked.begin(), asked.end(), [](const QString &line) {
            return line.startsWith("query out ip:---");
        }));
        if (signOut)
            signOutAsTheCleanUpDoes();
        else
            conntest::run(app::connection::stopConnect());
        QCOMPARE(conntest::state(), 0);
        // The stop or sign-out has made calls of its own. Clearing them leaves just what the
        // reload does once its lookup is answered, which must be nothing.
        env.core->calls.clear();
        env.shellJournal.calls.clear();

        conntest::run(std::move(reload));
        settle();
        // The session is shared by the whole run, so it is signed in again for the tests that
        // follow, ahead of the checks because a failing one returns immediately.
        app::SessionState::instance().signState() = app::SignState::signIn();
        QCOMPARE(env.core->calls, QStringList());
        QCOMPARE(conntest::state(), 0);
        QVERIFY(!releasedAddresses(env));
        QVERIFY(!conntest::logMessages().contains(QStringLiteral("restart connect")));
    }

    // A sign-out while the restart makes its configuration: the sign-out has stopped the core and
    // renewed the addresses; the restart neither starts the core again nor, with the kill switch
    // on, releases the addresses when its configuration fails for want of a session.
    void aSignOutDuringTheRestartEndsIt_data() {
        QTest::addColumn<bool>("configFails");
        QTest::newRow("configuration made") << false;
        QTest::newRow("configuration refused") << true;
    }
    void aSignOutDuringTheRestartEndsIt() {
        QFETCH(bool, configFails);
        setKillSwitch(true);
        connect();
        // The lambda is no coroutine itself; it passes the flag by value to slowConfig, whose
        // frame keeps its own copy while suspended. Nothing in the running task refers back to the
        // lambda.
        env.generator = [configFails](app::ConnectType,
                                      std::optional<app::DropOffPoint>) -> QCoro::Task<QString> {
            return slowConfig(configFails);
        };
        QCoro::Task<> restart = app::connection::restartConnect();
        // State 4 shows that the restart has begun and is waiting for its configuration when the
        // sign-out comes.
        QCOMPARE(conntest::state(), 4);
        signOutAsTheCleanUpDoes();
        env.core->calls.clear();
        env.shellJournal.calls.clear();

        // Lets the one-second delay in slowConfig run out, so the restart resumes only after the
        // sign-out is complete.
        env.timers->advance(1s);
        conntest::run(std::move(restart));
        settle();
        app::SessionState::instance().signState() = app::SignState::signIn();
        QCOMPARE(env.core->calls, QStringList());
        QCOMPARE(conntest::state(), 0);
        QVERIFY(!releasedAddresses(env));
    }

    void aRestartOnlyRunsFromConnected_data() {
        QTest::addColumn<int>("from");
        for (int from : {0, 1, 3, 4})
            QTest::addRow("state %d", from) << from;
    }
    // State 4 among the rows means that a second restart is refused while one is running. The
    // empty generatorStates shows that the refusal comes before any configuration is made.
    void aRestartOnlyRunsFromConnected() {
        QFETCH(int, from);
        app::SessionState::instance().connectionState() = app::ConnectionState(from);
        conntest::run(app::connection::restartConnect());
        settle();
        QCOMPARE(conntest::state(), from);
        QVERIFY(env.core->calls.isEmpty());
        QVERIFY(env.generatorStates.isEmpty());
    }

private:
    // The sign-out's clean-up: the sign state first, then the core stop from any state in which
    // the core may run, the state reset and the renewal of the addresses.
    void signOutAsTheCleanUpDoes() {
        // The order matters: waiting for stopCore runs the event loop, so a suspended reload or
        // restart may resume in the middle of it and must already find the session signed out.
        app::SessionState::instance().signState() = app::SignState::signOut();
        (void)QCoro::waitFor(app::corePlatform().stopCore());
        app::SessionState::instance().connectionState() = app::ConnectionState(0);
        app::WindowsNetworkUtils::reconnect();
        settle();
    }

    // The error is thrown after the delay, so the caller meets it on resuming, when the sign-out
    // has already happened.
    static QCoro::Task<QString> slowConfig(bool fails) {
        co_await app::connection::delayFor(1s);
        if (fails)
            throw app::coreconfig::ConfigGenerationError("generateConfig error: no session");
        co_return QStringLiteral("{\"log\":{}}");
    }

    static QCoro::Task<QString> failingConfig() {
        throw app::coreconfig::ConfigGenerationError("generateConfig error: no address");
        // Never reached, but the co_return makes this function a coroutine. Without it the
        // exception would leave at the call itself instead of being held in the task until it is
        // awaited.
        co_return QString();
    }
};

// QTEST_MAIN would create the application object itself and leave no place to prepare the
// environment before it. The result of qExec becomes the exit code, so failed tests are visible to
// the caller.
int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestConnectionState test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionstate.moc"
