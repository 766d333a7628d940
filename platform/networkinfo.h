#pragma once

#include "platform/connectivity.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace platform {

// A failure of the system's network-information facility.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NetworkInformation {
public:
    virtual ~NetworkInformation() = default;

    // The kinds of the links that are up; [none] when nothing is connected.
    virtual QList<ConnectivityKind> connectivity() = 0;
    // The SSID of the Wi-Fi network the machine is connected to; none when not on Wi-Fi. Throws
    // PlatformError when the facility cannot answer.
    virtual std::optional<QString> wifiName() = 0;
};

// On this machine the kinds come from the connectivity monitor and the SSID from iwgetid.
std::unique_ptr<NetworkInformation> createNetworkInformation();

} // namespace platform
