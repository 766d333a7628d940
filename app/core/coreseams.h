#pragma once

#include <QString>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

namespace app {

// What the service client needs of the layers that stand on it: the connection state machine
// installs its state update, the configuration generation its last document and its generator.
// Each is filled once at start-up.

// onConnectionStateUpdate of the connection state machine.
using ConnectionStateReporter = std::function<void(int state)>;
void setConnectionStateReporter(ConnectionStateReporter reporter);
// Hands the state to the installed reporter; without one the state is only logged.
void reportConnectionState(int state);

// lastCoreConfig: the CoreConfig document of the last generateConfig in this process, as JSON.
using LastCoreConfigProvider = std::function<std::optional<nlohmann::ordered_json>()>;
void setLastCoreConfigProvider(LastCoreConfigProvider provider);

class NoCoreConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Throws NoCoreConfigError when no configuration was generated yet.
[[nodiscard]] nlohmann::ordered_json lastCoreConfig();

// generateConfig in location mode for one exit location record; answers the CoreConfig JSON text.
using LocationConfigGenerator =
    std::function<QCoro::Task<QString>(nlohmann::ordered_json location)>;
void setLocationConfigGenerator(LocationConfigGenerator generator);
[[nodiscard]] const LocationConfigGenerator &locationConfigGenerator();

} // namespace app
