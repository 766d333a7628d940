#pragma once

#include "app/connection/connectionhooks.h"
#include "app/connection/connectionstate.h"
#include "app/connection/connectiontimers.h"
#include "app/core/coreseams.h"
#include "app/core/nativechannels.h"
#include "app/core/platformfacilities.h"
#include "app/frame/dialogservice.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "tests/api/backendfixture.h"
#include "tests/fakes/awaittask.h"
#include "tests/fakes/fakeplatform.h"
#include "tests/fakes/manualtimers.h"

#include "engine/methodchannel.h"

#include <QList>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace conntest {

using ManualTimers = fakes::ManualTimers;

// The platform object with a scripted core: each call is journalled, and the start and stop
// report their state the way the real ones do.
class ScriptedCorePlatform final : public app::CorePlatform {
public:
    // Method names in call order. Starting, stopping, restarting and the process query write here;
    // windowsInit and the getters with fixed answers do not. A restart leaves two entries, because
    // it goes through startCore.
    QStringList calls;
    // Decides both what startCore returns and which state it reports, so the two cannot disagree.
    bool startAnswer = true;
    bool stopAnswer = true;
    QStringList runningProcesses;
    // Asks the management queries of the platform facilities instead of runningProcesses.
    bool realProcessQuery = false;
    // One entry per start, refused ones included, since the text is stored before startAnswer is
    // looked at.
    QStringList startedConfigs;

    QCoro::Task<bool> startCore(QString configJson) override {
        calls << QStringLiteral("startCore");
        startedConfigs << configJson;
        // Reported before the coroutine returns: 2 for connected, 0 for disconnected. The caller
        // therefore resumes after the report has gone out.
        app::reportConnectionState(startAnswer ? 2 : 0);
        co_return startAnswer;
    }
    QCoro::Task<bool> stopCore() override {
        calls << QStringLiteral("stopCore");
        // The reverse of the start: a stop that fails reports 2, because the connection is still
        // there.
        app::reportConnectionState(stopAnswer ? 0 : 2);
        co_return stopAnswer;
    }
    QCoro::Task<bool> stopVeloNet() override {
        calls << QStringLiteral("stopVeloNet");
        co_return true;
    }
    QCoro::Task<bool> restartCore(QString configJson) override {
        calls << QStringLiteral("restartCore");
        // Reports the intermediate state 1 first; startCore then adds its own 2 or 0.
        app::reportConnectionState(1);
        co_return co_await startCore(std::move(configJson));
    }
    QStringList findRunningProcesses(QStringList names) override {
        calls << QStringLiteral("findRunningProcesses");
        // A temporary real platform object does the query, so a test that swaps the facilities'
        // wmi can drive the real failure path while the rest of the core stays scripted.
        if (realProcessQuery)
            return app::WindowsCorePlatform().findRunningProcesses(std::move(names));
        QStringList found;
        // The result follows the order of the names asked for, and a name has to match whole and
        // in the same case.
        for (const QString &name : names)
            if (runningProcesses.contains(name))
                found << name;
        return found;
    }
    QCoro::Task<> windowsInit() override { co_return; }
    QString defaultGatewayIp() override { return QStringLiteral("192.168.1.1"); }
    // An adapter called "OpenVPN TAP" contains this pattern, which is how a test makes a foreign
    // VPN appear.
    QStringList otherVpnAdapterPatterns() override { return {QStringLiteral("OpenVPN")}; }
    QString queryMachineUuid() override { return QStringLiteral("uuid"); }
    QString queryOsVersion() override { return QStringLiteral("10.0"); }
    QString queryBoardManufacturer() override { return QStringLiteral("Board"); }
};

class FakeNetworkInformation final : public platform::NetworkInformation {
public:
    QList<platform::ConnectivityKind> kinds{platform::ConnectivityKind::wifi};
    // No value means the name could not be read, which is a different outcome from the exception
    // that `fails` causes.
    std::optional<QString> wifi;
    bool fails = false;

    QList<platform::ConnectivityKind> connectivity() override { return kinds; }
    std::optional<QString> wifiName() override {
        if (fails)
            throw platform::PlatformError("no wlan service");
        return wifi;
    }
};

// The host's side of one channel: records the calls and answers `answer`.
class HostChannelRecorder {
public:
    explicit HostChannelRecorder(const QString &channel, QVariant answer = {})
        : m_channel(channel, engine::ChannelSide::Host), m_calls(std::make_shared<QList<Call>>()) {
        // The handler shares ownership of the list instead of capturing `this`, so a call still in
        // progress can append after the recorder is gone.
        auto calls = m_calls;
        // The lambda is not a coroutine itself. It passes its captures by value to a static one,
        // whose frame keeps its own copies; a coroutine lambda would read captures that die with
        // the lambda.
        m_channel.setMethodCallHandler([calls, answer](engine::MethodCall call) {
            return record(calls, std::move(call), answer);
        });
    }
    // Takes the handler off, so from here on the channel has no host answering. A test destroys
    // the recorder to get exactly that.
    ~HostChannelRecorder() { m_channel.setMethodCallHandler({}); }

    struct Call {
        QString method;
        QVariant arguments;
    };
    [[nodiscard]] const QList<Call> &calls() const { return *m_calls; }
    void clear() { m_calls->clear(); }

private:
    static QCoro::Task<QVariant> record(std::shared_ptr<QList<Call>> calls, engine::MethodCall call,
                                        QVariant answer) {
        calls->append(Call{call.method, call.arguments});
        co_return answer;
    }
    engine::MethodChannel m_channel;
    std::shared_ptr<QList<Call>> m_calls;
};

// Everything a connection test replaces, put in place once per test program.
struct Environment {
    // These three point at objects the application's seams own. They are null until install and
    // would dangle if a test replaced a seam again.
    ManualTimers *timers = nullptr;
    ScriptedCorePlatform *core = nullptr;
    FakeNetworkInformation *network = nullptr;
    fakes::Journal shellJournal;
    QList<int> pushCodes;
    QStringList events;
    int webSignIns = 0;
    // Produces the configuration for a start. It is empty until the first reset, and calling an
    // empty std::function throws std::bad_function_call.
    std::function<QCoro::Task<QString>(app::ConnectType, std::optional<app::DropOffPoint>)>
        generator;
    // The connection state at each moment a configuration was asked for, noted before the
    // generator runs.
    QList<int> generatorStates;

    // Built on first use and kept until the process exits, so the `this` captured by the hooks
    // stays valid for every case.
    static Environment &instance() {
        static Environment environment;
        return environment;
    }

    void install() {
        auto timerSource = std::make_unique<ManualTimers>();
        // Taken before the move, after which the unique_ptr is null. The same pattern is used for
        // the core and the network information.
        timers = timerSource.get();
        app::connection::replaceTimerSource(std::move(timerSource));
        auto platform = std::make_unique<ScriptedCorePlatform>();
        core = platform.get();
        app::replaceCorePlatform(std::move(platform));

        // Starts from the system's real facilities and replaces only two of them, so the others,
        // such as wmi, remain the system's unless a test swaps them.
        auto facilities = app::PlatformFacilities::createSystem();
        auto information = std::make_unique<FakeNetworkInformation>();
        network = information.get();
        facilities->networkInformation = std::move(information);
        facilities->shell = std::make_unique<fakes::FakeShell>(shellJournal);
        app::replacePlatformFacilities(std::move(facilities));

        auto &hooks = app::connection::connectionHooks();
        hooks.sendPushStatusCode = [this](int code) { pushCodes << code; };
        hooks.logConnectClickEvent = [this](app::ConnectType type,
                                            std::optional<app::DropOffPoint>) {
            // A smart start reads "Connect_click smart"; the drop-off point is left out of the
            // text.
            events << QStringLiteral("Connect_click ") + app::memberName(type);
        };
        hooks.logConnectFailedEvent = [this](const QString &error) {
            events << QStringLiteral("Connect_failed ") + error;
        };
        hooks.startWebSignIn = [this] { ++webSignIns; };
        hooks.generateConfig = [this](app::ConnectType type,
                                      std::optional<app::DropOffPoint> location) {
            generatorStates << app::SessionState::instance().connectionState().value().state();
            return generator(type, std::move(location));
        };
        // Comes last, when the timer source, the core and the hooks are already the replaced ones.
        app::connection::installConnectionStateMachine();
    }

    // Between test cases: disconnected, nothing journalled, no timers.
    void reset() {
        // Requests the last case started land before the journal is emptied.
        QTest::qWait(150);
        app::DialogService::instance().reset();
        app::connection::cancelAccelerationReportTimer();
        // Runs out what the last case left scheduled within half an hour. This precedes the state
        // and journal resets, so the effects of a late timer are wiped along with the rest.
        timers->advance(std::chrono::minutes(30));
        // Set ahead of the clearing below, so whatever the change triggers at once is not counted
        // for the next case.
        app::SessionState::instance().connectionState() = app::ConnectionState(0);
        core->calls.clear();
        core->startedConfigs.clear();
        core->startAnswer = core->stopAnswer = true;
        core->runningProcesses.clear();
        core->realProcessQuery = false;
        shellJournal.calls.clear();
        pushCodes.clear();
        events.clear();
        generatorStates.clear();
        webSignIns = 0;
        // Undoes a case's own generator. The text it yields is what startedConfigs holds after an
        // ordinary start.
        generator = [](app::ConnectType, std::optional<app::DropOffPoint>) {
            return fixedConfig();
        };
        BackendFixture::instance().server().clearJournal();
        BackendFixture::instance().server().clearFaults();
        BackendFixture::instance().clearLog();
    }

    static QCoro::Task<QString> fixedConfig() {
        QString config = QStringLiteral("{\"log\":{}}");
        co_return config;
    }
};

// The log lines (messages without their time) written since the last clear.
inline QStringList logMessages() {
    return BackendFixture::instance().logEntries();
}

// Turns a thrown exception into a value the caller can look at once the task is over. The pointer
// must stay valid until then, which `run` ensures by waiting.
inline QCoro::Task<> captureError(QCoro::Task<> task, std::exception_ptr *error) {
    try {
        co_await std::move(task);
    } catch (...) {
        *error = std::current_exception();
    }
}

// Waits for a task without a result and rethrows what it threw.
inline void run(QCoro::Task<> task) {
    std::exception_ptr error;
    // Blocks in a nested event loop until the task ends, so a task that waits for a dialog answer
    // would never come back. The exception is rethrown afterwards, on the caller's own stack.
    QCoro::waitFor(captureError(std::move(task), &error));
    if (error)
        std::rethrow_exception(error);
}

// The session's state as a number. The tests rely on 0 for disconnected and 2 for connected, with
// 1, 3 and 4 as the busy ones.
inline int state() {
    return app::SessionState::instance().connectionState().value().state();
}

} // namespace conntest
