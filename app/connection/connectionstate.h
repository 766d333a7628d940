#pragma once

#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

namespace app::connection {

// Every state report of the world outside (the core's start and stop, its death, the watchdog,
// the native channels) enters here.
void onConnectionStateUpdate(int state);

// The state's log name: "disconnect", "connecting", "connected", "disconnecting", "reloading";
// any other value "disconnect".
[[nodiscard]] QString connectionStateName(int state);

void markConnecting();
void markDisconnecting();

// Side effects of entering a state; onConnectionStateUpdate starts them without waiting.
QCoro::Task<> onCoreConnected();
QCoro::Task<> onCoreDisconnected();
QCoro::Task<> applyDisconnected();

// The periodic "accelerating" report while connected.
QCoro::Task<> startAccelerationReportTimer();
QCoro::Task<> stopAccelerationReportTimer();
// Cancels the periodic report at once (the state left 2 for good).
void cancelAccelerationReportTimer();
[[nodiscard]] bool isAccelerationReportTimerRunning();

QCoro::Task<> reportAccelerationEvent(int type, int duration = 0);
// The report's body, keys in the order the backend reads them.
QCoro::Task<nlohmann::ordered_json> accelerationReportBody(int type, int duration);

[[nodiscard]] QUrl accelerationEnableUrl();
[[nodiscard]] bool readKillSwitchChecked();

// Installs onConnectionStateUpdate and the forced stop's side effects in the core below.
void installConnectionStateMachine();

} // namespace app::connection
