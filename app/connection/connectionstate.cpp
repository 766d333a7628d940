#include "app/connection/connectionstate.h"

#include "app/api/backendapi.h"
#include "app/api/endpoints.h"
#include "app/connection/connectionhooks.h"
#include "app/connection/connectiontimers.h"
#include "app/core/coreseams.h"
#include "app/core/nativechannels.h"
#include "app/core/systemintegration.h"
#include "app/frame/appfiles.h"
#include "app/frame/appidentity.h"
#include "app/frame/applogger.h"
#include "app/frame/detachedtask.h"
#include "app/frame/preferencestore.h"
#include "app/frame/sessionstate.h"
#include "app/frame/userstore.h"
#include "app/frame/windowshell.h"

#include <QRegularExpression>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace app::connection {

namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

constexpr int connectedCode = 5040;
constexpr int disconnectedCode = 5050;
constexpr int connectedReport = 3010;
constexpr int acceleratingReport = 3020;
constexpr auto reportDelay = 5s;
constexpr int defaultReportMinutes = 10;
constexpr int minReportMinutes = 1;
constexpr int maxReportMinutes = 24 * 60;

Reactive<ConnectionState> &stateValue() {
    return SessionState::instance().connectionState();
}

int currentState() {
    return stateValue().value().state();
}

void setState(int state) {
    stateValue() = ConnectionState(state);
}

std::unique_ptr<TimerHandle> &reportTimer() {
    static std::unique_ptr<TimerHandle> timer;
    return timer;
}

// The company's report period in minutes; a text that is not a whole decimal number is an error
// of the company settings. A period below one minute would flood the backend, and one beyond a
// day reports nothing a day does not; the period stays between the two.
int reportPeriodMinutes() {
    const auto company = currentCompanyConfig();
    if (!company || !company->acceleratingDuration)
        return defaultReportMinutes;
    const QString text = company->acceleratingDuration->trimmed();
    bool ok = false;
    const qlonglong minutes = text.toLongLong(&ok, 10);
    if (ok)
        return int(std::clamp<qlonglong>(minutes, minReportMinutes, maxReportMinutes));
    // Digits beyond the range of a number are still a whole number: the bound on its side.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (wholeNumber.match(text).hasMatch())
        return text.startsWith(u'-') ? minReportMinutes : maxReportMinutes;
    throw std::invalid_argument("acceleratingDuration is not a whole number: " +
                                text.toStdString());
}

QString accountEmail() {
    const auto &account = UserStore::instance().currentAccount().value();
    return account ? account->email().value_or(QString()) : QString();
}

} // namespace

QString connectionStateName(int state) {
    if (state < ConnectionState::disconnected || state > ConnectionState::reloading)
        return QStringLiteral("disconnect");
    return ConnectionState(state).logName();
}

void onConnectionStateUpdate(int state) {
    writeInfoLog(QStringLiteral("收到连接状态更新的信息：") + connectionStateName(state));
    switch (state) {
    case ConnectionState::connecting:
        markConnecting();
        break;
    case ConnectionState::connected:
        startDetached(onCoreConnected(), QStringLiteral("onCoreConnected"));
        break;
    case ConnectionState::disconnected:
        startDetached(onCoreDisconnected(), QStringLiteral("onCoreDisconnected"));
        break;
    case ConnectionState::disconnecting:
        markDisconnecting();
        break;
    default:
        break;
    }
}

void markConnecting() {
    setState(ConnectionState::connecting);
}

void markDisconnecting() {
    if (currentState() == ConnectionState::reloading) {
        writeInfoLog(QStringLiteral("当前是reloading"));
        return;
    }
    writeInfoLog(QStringLiteral("当前不是reloading,设置disconnecting"));
    setState(ConnectionState::disconnecting);
    startDetached(stopAccelerationReportTimer(), QStringLiteral("stopAccelerationReportTimer"));
}

QCoro::Task<> onCoreConnected() {
    writeInfoLog(QStringLiteral("vpn已加速"));
    setState(ConnectionState::connected);
    sendPushStatusCode(connectedCode);
    setTrayConnectedIcon(true);
    co_await delayFor(reportDelay);
    // A connection that went away during the wait reports nothing: no "accelerating" report
    // while disconnected.
    if (currentState() != ConnectionState::connected)
        co_return;
    startDetached(reportAccelerationEvent(connectedReport),
                  QStringLiteral("reportAccelerationEvent"));
    co_await startAccelerationReportTimer();
}

QCoro::Task<> onCoreDisconnected() {
    sendPushStatusCode(disconnectedCode);
    startDetached(applyDisconnected(), QStringLiteral("applyDisconnected"));
    co_return;
}

QCoro::Task<> applyDisconnected() {
    // State 2 here means the drop was not announced by a user stop: the kill switch keeps traffic
    // from leaving outside the tunnel.
    if (readKillSwitchChecked() && currentState() == ConnectionState::connected)
        WindowsNetworkUtils::disconnect();
    setTrayConnectedIcon(false);
    if (!SessionState::instance().isReloading())
        setState(ConnectionState::disconnected);
    co_return;
}

QCoro::Task<> startAccelerationReportTimer() {
    const int minutes = reportPeriodMinutes();
    reportTimer().reset();
    reportTimer() = timerSource().start(std::chrono::minutes(minutes), true, [minutes] {
        startDetached(reportAccelerationEvent(acceleratingReport, minutes),
                      QStringLiteral("reportAccelerationEvent"));
    });
    co_return;
}

QCoro::Task<> stopAccelerationReportTimer() {
    co_await delayFor(reportDelay);
    cancelAccelerationReportTimer();
}

void cancelAccelerationReportTimer() {
    reportTimer().reset();
}

bool isAccelerationReportTimerRunning() {
    return bool(reportTimer());
}

QCoro::Task<Json> accelerationReportBody(int type, int duration) {
    const QString deviceCode = co_await getDeviceCode();
    const QString deviceName = co_await cachedDeviceName();
    const QString deviceOs = co_await deviceOsLabel();
    const QString version = co_await appVersion();
    Json body = Json::object();
    body["deviceCode"] = deviceCode.toStdString();
    body["deviceName"] = deviceName.isEmpty() ? std::string("unknown") : deviceName.toStdString();
    body["deviceOs"] = deviceOs.toStdString();
    body["deviceType"] = "windows";
    body["deviceVersion"] = version.toStdString();
    body["username"] = accountEmail().toStdString();
    body["type"] = type;
    body["duration"] = duration;
    co_return body;
}

QCoro::Task<> reportAccelerationEvent(int type, int duration) {
    Json body = co_await accelerationReportBody(type, duration);
    writeInfoLog(QStringLiteral("setConnectEvent"));
    // Nobody looks at the answer: a lost report is not sent again.
    co_await reportAcceleration(std::move(body));
}

QUrl accelerationEnableUrl() {
    return accelerationReportUrl();
}

bool readKillSwitchChecked() {
    return readBoolPreference(preferencekey::isKillSwitchChecked);
}

void installConnectionStateMachine() {
    setConnectionStateReporter(onConnectionStateUpdate);
    coreConnectionHooks().onCoreDisconnected = [] {
        startDetached(onCoreDisconnected(), QStringLiteral("onCoreDisconnected"));
    };
    static bool listening = false;
    if (listening)
        return;
    listening = true;
    // Whatever takes the connection out of state 2 (a drop, a forced stop, a failed start, the
    // sign-out) ends the periodic report with it.
    stateValue()
        .listen([](const ConnectionState &state) {
            if (state.state() != ConnectionState::connected)
                cancelAccelerationReportTimer();
        })
        .release();
}

} // namespace app::connection
