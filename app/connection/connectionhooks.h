#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace app::connection {

// The services of the layers beside the connection that are filled at start-up. An unset hook
// writes one debug line and does nothing else; an unset generator fails the connect.
struct ConnectionHooks {
    // sendPushStatusCode of the push channel (5040 connected, 5050 disconnected).
    std::function<void(int code)> sendPushStatusCode;
    // The analytics events "Connect_click" and "Connect_failed".
    std::function<void(ConnectType type, std::optional<DropOffPoint> location)>
        logConnectClickEvent;
    std::function<void(const QString &error)> logConnectFailedEvent;
    // The browser sign-in.
    std::function<void()> startWebSignIn;
    // The signed-in services, started when the user signs in.
    std::function<void()> startSignedInServices;
    // The core configuration for a connection.
    std::function<QCoro::Task<QString>(ConnectType type, std::optional<DropOffPoint> location)>
        generateConfig;
};

[[nodiscard]] ConnectionHooks &connectionHooks();

void sendPushStatusCode(int code);
void logConnectClickEvent(ConnectType type, const std::optional<DropOffPoint> &location);
void logConnectFailedEvent(const QString &error);
void startWebSignIn();
void startSignedInServices();
QCoro::Task<QString> generateConfig(ConnectType type, std::optional<DropOffPoint> location);

} // namespace app::connection
