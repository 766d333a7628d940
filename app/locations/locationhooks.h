#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace app::locations {

// What these services need of the layers beside and above them. Each is filled once at start-up;
// an unset hook does nothing.
struct LocationHooks {
    // The toast of the dialog service.
    std::function<void(const QString &text)> showToast;
    // refreshUserInfo of the session: the account record fetched again.
    std::function<QCoro::Task<>()> refreshUserInfo;
    // WindowsNetworkUtils.reconnect of the network core: gives back the addresses that a
    // kill-switch trip released.
    std::function<void()> reconnectNetwork;
    // saveKillSwitch of the network core: stores isKillSwitchChecked and, once it is stored,
    // tells the native side. Answers whether it was stored.
    std::function<QCoro::Task<bool>(bool on)> saveKillSwitch;
    // cachedDeviceName of the client identity; the machine's host name until it is filled.
    std::function<QString()> deviceName;
};

[[nodiscard]] LocationHooks &locationHooks();

void showToast(const QString &text);
[[nodiscard]] QString deviceName();

} // namespace app::locations
