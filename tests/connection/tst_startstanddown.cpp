// A stop, a sign-out or the backend's remote sign-out (5010) while the core starts or restarts:
// the real connect flow, state machine, sign-out clean-up, push channel and service client against
// the service stand-in, which holds one of its replies back until the test lets it go. Whatever
// the start still waited for, it sends nothing after the stop and the state ends at 0.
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
#include "app/signedin/pushchannelmanager.h"
#include "tests/api/backendfixture.h"
#include "tests/core/coretestenv.h"
#include "tests/fakes/fakeplatform.h"
#include "tests/fakes/manualtimers.h"
#include "tests/signedin/pushfixture.h"

#include <QtTest>

#include <qcoro/qcorosignal.h>

#include <optional>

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
    co_await app::corePlatform().stopCore();
}

int heldReplies(const coretest::StandInService &service) {
    return int(service.events().filter(QRegularExpression("^reply .* held$")).size());
}

int state() {
    return SessionState::instance().connectionState().value().state();
}

} // namespace

class TestStartStandDown : public QObject {
    Q_OBJECT

    std::unique_ptr<vendorsim::PushServer> m_push;
    fakes::Journal m_shell;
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

private Q_SLOTS:
    void initTestCase() {
        m_push = startPushServer();
        app::ConnectivityChanges::serveChannel();
        (void)BackendFixture::instance();
        coretest::setUpAppContext();
        QCoro::waitFor(app::loadPreferenceStore());
        qputenv("LOKARA_STUB_LIST", "eth0_192.168.1.1_aa:bb:cc:dd:ee:ff");

        auto facilities = app::PlatformFacilities::createSystem();
        facilities->shell = std::make_unique<fakes::FakeShell>(m_shell);
        app::replacePlatformFacilities(std::move(facilities));
        app::connection::replaceTimerSource(std::make_unique<fakes::ManualTimers>());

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
        if (held)
            qputenv("PLIMOX_QUENDRAL_HOLD", window.toUtf8());
        coretest::StandInService service("PlimoXQuendral",
                                         qEnvironmentVariable("XDG_DATA_HOME") +
                                             QStringLiteral("/service-%1").arg(++m_row));
        qunsetenv("PLIMOX_QUENDRAL_HOLD");
        QVERIFY(service.started());
        auto &client = app::CoreServiceClient::instance();
        client.setServicePort(service.port());
        QCoro::waitFor(client.connectServiceSocket());
        QTRY_VERIFY_WITH_TIMEOUT(client.isSocketReady(), stepMs);

        const bool restart = flow == QLatin1String("restart");
        // Every stop's answer is held in the 129 window, so the trigger's stop waits with the
        // restart's.
        const bool stopHeld = window == QLatin1String("129");
        if (restart)
            QVERIFY(connectThrough(service, held && !stopHeld));
        const int heldBefore = heldReplies(service);
        configGate().closed = !held;
        QCoro::Task<> running =
            restart ? app::connection::restartConnect() : app::connection::startConnect();
        if (held)
            QTRY_COMPARE_WITH_TIMEOUT(heldReplies(service), heldBefore + 1, stepMs);
        else
            QTRY_VERIFY_WITH_TIMEOUT(configGate().waiting, stepMs);
        QCOMPARE(state(),
                 restart && !held ? ConnectionState::reloading : ConnectionState::connecting);

        const qsizetype beforeTrigger = service.events().size();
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
            QTRY_COMPARE_WITH_TIMEOUT(heldReplies(service), heldBefore + 2, stepMs);
        else
            QCoro::waitFor(std::move(*triggered));

        // The answer the start waited for comes now.
        if (held)
            QVERIFY(service.control(202));
        else
            configGate().open();
        if (stopHeld)
            QCoro::waitFor(std::move(*triggered));
        QCoro::waitFor(std::move(running));
        // Whatever the start would still send reaches the service in this time.
        QTest::qWait(300);

        const QStringList lines = service.events();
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
};

int main(int argc, char **argv) {
    BackendFixture::prepareEnvironment();
    QCoreApplication application(argc, argv);
    TestStartStandDown test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startstanddown.moc"
