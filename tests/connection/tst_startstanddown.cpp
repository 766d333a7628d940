// A stop, a sign-out or the backend's remote sign-out (5010) while the core starts or restarts,
// and stops the service answers late or not at all: the real connect flow, state machine,
// sign-out clean-up, push channel and service client against the service stand-in, which holds
// its replies back until the test lets them go, or is frozen. Whatever the start still waited
// for, it sends nothing after the stop, and a stop the service confirms ends at state 0.
#include "app/account/accounthooks.h"
#include "app/account/install.h"
#include "app/account/session.h"
#include "app/api/connectivitychanges.h"
#include "app/connection/connectflow.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/connectionstate.h"
#include "app/connection/connectiontimers.h"
#include "app/core/coreseams.h"
#include "app/core/coreserviceclient.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/frame/framehooks.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/windowshell.h"
#include "app/signedin/pushchannelmanager.h"
#include "tests/api/backendfixture.h"
#include "tests/connection/connectiontestenv.h"
#include "tests/core/coretestenv.h"
#include "tests/fakes/fakeplatform.h"
#include "tests/fakes/manualtimers.h"
#include "tests/signedin/pushfixture.h"

#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <optional>

#include <csignal>

using namespace std::chrono_literals;
using app::ConnectionState;
using app::SessionState;
using app::SignState;
using app::signedin::PushChannelManager;
using nlohmann::ordered_json;

namespace {

// How long a step may take on a loaded machine (or under the sanitizers).
constexpr int stepMs = 15000;

// Holds the configuration generation back while it is closed.
class ConfigGate : public QObject {
    Q_OBJECT

public:
    bool closed = false;
    bool waiting = false;

    void open() {
        closed = false;
        Q_EMIT opened();
    }

Q_SIGNALS:
    void opened();
};

ConfigGate &configGate() {
    static ConfigGate gate;
    return gate;
}

QCoro::Task<QString> generateConfig(app::ConnectType, std::optional<app::DropOffPoint>) {
    ConfigGate &gate = configGate();
    if (gate.closed) {
        gate.waiting = true;
        co_await qCoro(&gate, &ConfigGate::opened, 30s);
        gate.waiting = false;
    }
    co_return QString::fromStdString(coretest::coreConfig().dump());
}

QCoro::Task<> stopCoreForSignOut() {
    co_await app::corePlatform().stopCoreForSignOut();
}

int heldReplies(const coretest::StandInService &service) {
    return int(service.events().filter(QRegularExpression("^reply .* held$")).size());
}

int state() {
    return SessionState::instance().connectionState().value().state();
}

// Every state the connection takes from now on, while it lives.
class StateTrail {
public:
    StateTrail() {
        m_listener = SessionState::instance().connectionState().listen(
            [this](const ConnectionState &value) { states << value.state(); });
    }
    QList<int> states;

private:
    app::ReactiveSubscription m_listener;
};

// Holds the service process still, as a machine under load or a debugger does, until it lives.
class FrozenService {
public:
    explicit FrozenService(std::uint32_t pid) : m_pid(pid) {
        if (m_pid != 0)
            ::kill(pid_t(m_pid), SIGSTOP);
    }
    ~FrozenService() { thaw(); }
    void thaw() {
        if (const std::uint32_t pid = std::exchange(m_pid, 0); pid != 0)
            ::kill(pid_t(pid), SIGCONT);
    }

private:
    std::uint32_t m_pid;
};

} // namespace

class TestStartStandDown : public QObject {
    Q_OBJECT

    std::unique_ptr<vendorsim::PushServer> m_push;
    fakes::Journal m_shell;
    fakes::ManualTimers *m_timers = nullptr;
    std::unique_ptr<conntest::HostChannelRecorder> m_tray;
    int m_row = 0;

    vendorsim::PushServer &push() { return *m_push; }

    // The user signed in with the push channel open, as the remote sign-out needs it.
    bool signInWithPushChannel() {
        BackendFixture::instance().signInDemoAccount();
        SessionState::instance().signState() = SignState::signIn();
        QCoro::waitFor(PushChannelManager::instance().connectPushChannel());
        return QTest::qWaitFor(
            [this] {
                auto *socket = PushChannelManager::instance().currentSocket();
                return socket && socket->state() == app::WebSocketState::open &&
                       push().openClients() == 1;
            },
            stepMs);
    }

    // A connection made through the service, letting a held reply go when the start waits for
    // it.
    bool connectThrough(coretest::StandInService &service, bool held) {
        QCoro::Task<> start = app::connection::startConnect();
        if (held && !QTest::qWaitFor([&] { return heldReplies(service) == 1; }, stepMs))
            return false;
        if (held && !service.control(202))
            return false;
        QCoro::waitFor(std::move(start));
        return QTest::qWaitFor([] { return state() == ConnectionState::connected; }, stepMs);
    }

    // A stand-in service of its own with the knobs set, and the client's socket on it.
    std::unique_ptr<coretest::StandInService>
    connectedService(const QList<std::pair<const char *, QByteArray>> &knobs = {}) {
        for (const auto &[knob, value] : knobs)
            qputenv(knob, value);
        auto service = std::make_unique<coretest::StandInService>(
            "PlimoXQuendral",
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/service-%1").arg(++m_row));
        for (const auto &knob : knobs)
            qunsetenv(knob.first);
        if (!service->started())
            return {};
        auto &client = app::CoreServiceClient::instance();
        client.setServicePort(service->port());
        QCoro::waitFor(client.connectServiceSocket());
        if (!QTest::qWaitFor([&client] { return client.isSocketReady(); }, stepMs))
            return {};
        return service;
    }

    // The push codes the backend received, without the pings.
    QStringList pushCodes() const {
        return m_push->received().filter(QRegularExpression(R"(^\{"code":50[0-9]0\}$)"));
    }

    // The icons the tray was given, in order.
    QStringList trayIcons() const {
        QStringList icons;
        for (const auto &call : m_tray->calls())
            if (call.method == QLatin1String("setSystemTrayInfo"))
                icons << call.arguments.toMap().value(QStringLiteral("iconPath")).toString();
        return icons;
    }

    // The acceleration reports the backend received.
    int accelerationReports() const {
        return BackendFixture::instance().server().requestsTo(
            QStringLiteral("/vantoClient/api/clientUser/accelerate/enable"));
    }

private Q_SLOTS:
    void initTestCase() {
        m_push = startPushServer();
        m_tray = std::make_unique<conntest::HostChannelRecorder>(QStringLiteral("system_tray"));
        app::ConnectivityChanges::serveChannel();
        (void)BackendFixture::instance();
        coretest::setUpAppContext();
        QCoro::waitFor(app::loadPreferenceStore());
        qputenv("LOKARA_STUB_LIST", "eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");

        auto facilities = app::PlatformFacilities::createSystem();
        facilities->shell = std::make_unique<fakes::FakeShell>(m_shell);
        app::replacePlatformFacilities(std::move(facilities));
        auto timers = std::make_unique<fakes::ManualTimers>();
        m_timers = timers.get();
        app::connection::replaceTimerSource(std::move(timers));

        app::registerNativeChannels();
        auto &client = app::CoreServiceClient::instance();
        client.configure("PlimoXQuendral", "PlimoX",
                         qEnvironmentVariable("XDG_DATA_HOME") + "/PlimoX/Core",
                         [] { app::reportConnectionState(ConnectionState::disconnected); });
        client.setReplyTimeout(5s);
        app::setLastCoreConfigProvider(
            [] { return std::optional<ordered_json>(coretest::coreConfig()); });

        app::connection::installConnectionStateMachine();
        app::connection::connectionHooks().generateConfig = &generateConfig;
        app::connection::connectionHooks().sendPushStatusCode = [](int code) {
            PushChannelManager::instance().sendPushStatusCode(code);
        };
        app::account::install();
        app::frameHooks().mainPageStart = {};
        app::account::accountHooks().stopCore = &stopCoreForSignOut;
        app::account::accountHooks().closePushChannel = [] {
            PushChannelManager::instance().closePushChannel();
        };
        SessionState::instance().listenSessionState();
    }

    void init() {
        BackendFixture::instance().clearLog();
        m_push->clearJournal();
        QVERIFY(signInWithPushChannel());
    }

    void cleanup() {
        configGate().open();
        PushChannelManager::instance().closePushChannel();
        SessionState::instance().connectionState() = ConnectionState(ConnectionState::disconnected);
        QTRY_COMPARE_WITH_TIMEOUT(push().openClients(), 0, stepMs);
    }

    void aStopDuringTheStartEndsIt_data() {
        QTest::addColumn<QString>("flow");
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("trigger");
        for (const char *flow : {"start", "restart"})
            for (const char *window : {"configuration", "128_config", "128"})
                for (const char *trigger : {"stop", "sign-out", "5010"})
                    QTest::addRow("%s, %s, %s", flow, window, trigger)
                        << QString::fromLatin1(flow) << QString::fromLatin1(window)
                        << QString::fromLatin1(trigger);
        // The restart's own stop of the core: the answer it waits for is the one the trigger's
        // stop waits for too.
        for (const char *trigger : {"stop", "sign-out", "5010"})
            QTest::addRow("restart, 129, %s", trigger)
                << QStringLiteral("restart") << QStringLiteral("129")
                << QString::fromLatin1(trigger);
    }

    void aStopDuringTheStartEndsIt() {
        QFETCH(QString, flow);
        QFETCH(QString, window);
        QFETCH(QString, trigger);
        // The configuration window holds the generation; the others hold that reply back.
        const bool held = window != QLatin1String("configuration");
        const auto service = held ? connectedService({{"PLIMOX_QUENDRAL_HOLD", window.toUtf8()}})
                                  : connectedService();
        QVERIFY(service);

        const bool restart = flow == QLatin1String("restart");
        // Every stop's answer is held in the 129 window, so the trigger's stop waits with the
        // restart's.
        const bool stopHeld = window == QLatin1String("129");
        if (restart)
            QVERIFY(connectThrough(*service, held && !stopHeld));
        const int heldBefore = heldReplies(*service);
        configGate().closed = !held;
        QCoro::Task<> running =
            restart ? app::connection::restartConnect() : app::connection::startConnect();
        if (held)
            QTRY_COMPARE_WITH_TIMEOUT(heldReplies(*service), heldBefore + 1, stepMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(configGate().waiting, stepMs);
        QCOMPARE(state(),
                 restart && !held ? ConnectionState::reloading : ConnectionState::connecting);

        const qsizetype beforeTrigger = service->events().size();
        std::optional<QCoro::Task<>> triggered;
        if (trigger == QLatin1String("stop")) {
            triggered.emplace(app::connection::stopConnect());
        } else {
            if (trigger == QLatin1String("sign-out"))
                SessionState::instance().signState() = SignState::signOut();
            else
                QCOMPARE(push().pushText(QStringLiteral(R"({"data":{"operateCode":5010}})")), 1);
            QTRY_VERIFY_WITH_TIMEOUT(SessionState::instance().isSignedOut(), stepMs);
            triggered.emplace(app::account::signOutCleanupFinished());
        }
        if (stopHeld)
            QTRY_COMPARE_WITH_TIMEOUT(heldReplies(*service), heldBefore + 2, stepMs);
        else
            QCoro::waitFor(std::move(*triggered));

        // The answer the start waited for comes now.
        if (held)
            QVERIFY(service->control(202));
        else
            configGate().open();
        if (stopHeld)
            QCoro::waitFor(std::move(*triggered));
        QCoro::waitFor(std::move(running));
        // Whatever the start would still send reaches the service in this time.
        QTest::qWait(300);

        const QStringList lines = service->events();
        const qsizetype stop = lines.indexOf(QRegularExpression("^control 129$"), beforeTrigger);
        QVERIFY(stop >= 0);
        for (const QString &line : lines.mid(stop + 1))
            QVERIFY2(!line.startsWith("control 128") && !line.startsWith("control 136") &&
                         !line.startsWith("start message"),
                     qPrintable(line));
        QCOMPARE(state(), int(ConnectionState::disconnected));
        const QStringList log = BackendFixture::instance().logEntries();
        for (const QString &line : log)
            QVERIFY2(!line.startsWith("start connect error") &&
                         !line.startsWith("restart connect error"),
                     qPrintable(line));
    }

    // The service confirms the user's stop after the client stopped waiting for it: the answer
    // held past the bound, or the service frozen while the stop's codes went out and answering
    // once it runs again. The stop reports the core as running, as a failed stop does; the
    // confirmation, when it comes, ends the connection as a stop: 5050, the normal icon, no
    // reports.
    void aStopConfirmedAfterItsBoundEndsDisconnected_data() {
        QTest::addColumn<bool>("frozen");
        QTest::newRow("answer held past the bound") << false;
        QTest::newRow("service frozen during the stop") << true;
    }
    void aStopConfirmedAfterItsBoundEndsDisconnected() {
        QFETCH(bool, frozen);
        const auto service =
            frozen ? connectedService() : connectedService({{"PLIMOX_QUENDRAL_HOLD", "129"}});
        QVERIFY(service);
        QVERIFY(connectThrough(*service, false));
        // The connection's own code reaches the backend before the journal starts over.
        QTRY_VERIFY_WITH_TIMEOUT(pushCodes().contains(R"({"code":5040})"), stepMs);
        const int reportsBefore = accelerationReports();
        m_push->clearJournal();
        // The stop is the user's own: the kill switch releases no addresses for it.
        app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), true);
        const auto killSwitchOff = qScopeGuard(
            [] { app::preferenceStore().put(QStringLiteral("isKillSwitchChecked"), false); });
        m_shell.calls.clear();
        m_tray->clear();
        StateTrail trail;
        std::optional<FrozenService> freeze;
        if (frozen)
            freeze.emplace(service->pid());
        QCoro::waitFor(app::connection::stopConnect());
        QCOMPARE(trail.states,
                 (QList<int>{ConnectionState::disconnecting, ConnectionState::connected}));

        if (frozen)
            freeze->thaw();
        else
            QVERIFY(service->control(202));
        QTRY_COMPARE_WITH_TIMEOUT(state(), int(ConnectionState::disconnected), stepMs);
        QCOMPARE(trail.states,
                 (QList<int>{ConnectionState::disconnecting, ConnectionState::connected,
                             ConnectionState::disconnecting, ConnectionState::disconnected}));
        QTRY_COMPARE_WITH_TIMEOUT(pushCodes().join(' '),
                                  QStringLiteral(R"({"code":5040} {"code":5050})"), stepMs);
        QVERIFY(!app::connection::isAccelerationReportTimerRunning());
        QCOMPARE(trayIcons(), (QStringList{QString::fromLatin1(app::trayConnectedIconPath),
                                           QString::fromLatin1(app::trayIconPath)}));
        // The connected report of the unconfirmed stop is due 5 s after it, and stays away.
        m_timers->advance(std::chrono::minutes(30));
        QTest::qWait(300);
        QCOMPARE(accelerationReports(), reportsBefore);
        QVERIFY(service->events().contains("core stopped"));
        QVERIFY(!m_shell.calls.join('\n').contains("/release"));
    }

    // A start that fails while the user stops: the service writes the start's failure and the
    // stop's answer in one go ("128|fail129|success"), and the stop takes its answer.
    void aStopAnsweredTogetherWithAFailedStartEndsDisconnected() {
        const auto service = connectedService(
            {{"PLIMOX_QUENDRAL_HOLD", "128,129"}, {"PLIMOX_QUENDRAL_FAIL", "128"}});
        QVERIFY(service);
        QCoro::Task<> start = app::connection::startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(heldReplies(*service), 1, stepMs);
        QCoro::Task<> stop = app::connection::stopConnect();
        QTRY_COMPARE_WITH_TIMEOUT(heldReplies(*service), 2, stepMs);
        QVERIFY(service->control(202));
        QVERIFY(service->events().contains("sent 128|fail129|success"));
        QCoro::waitFor(std::move(stop));
        QCoro::waitFor(std::move(start));
        QCOMPARE(state(), int(ConnectionState::disconnected));
        QVERIFY(BackendFixture::instance().logEntries().contains("stop connect finish"));
        QVERIFY(
            !BackendFixture::instance().logEntries().contains("收到连接状态更新的信息：connected"));
    }

    // A sign-out while the service is frozen: its stop cannot be confirmed, and the user who just
    // left is not reported connected (no 5040, no connected state) on the way out.
    void aSignOutAgainstAFrozenServiceReportsNoConnection() {
        const auto service = connectedService();
        QVERIFY(service);
        QVERIFY(connectThrough(*service, false));
        // The connection's own code reaches the backend before the journal starts over.
        QTRY_VERIFY_WITH_TIMEOUT(pushCodes().contains(R"({"code":5040})"), stepMs);
        m_push->clearJournal();
        StateTrail trail;
        FrozenService freeze(service->pid());
        SessionState::instance().signState() = SignState::signOut();
        QCoro::waitFor(app::account::signOutCleanupFinished());
        QCOMPARE(state(), int(ConnectionState::disconnected));
        freeze.thaw();
        QTRY_VERIFY_WITH_TIMEOUT(service->events().contains("core stopped"), stepMs);
        QTest::qWait(300);
        QVERIFY2(!trail.states.contains(ConnectionState::connected),
                 qPrintable(QString::number(trail.states.size())));
        QCOMPARE(trail.states.last(), int(ConnectionState::disconnected));
        QVERIFY2(!pushCodes().contains(R"({"code":5040})"), qPrintable(pushCodes().join(' ')));
    }
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestStartStandDown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startstanddown.moc"
