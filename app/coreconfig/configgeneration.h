#pragma once

#include "app/api/models/records.h"
#include "app/frame/appenums.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stdexcept>

namespace app::coreconfig {

// A failure of generateConfig with its message ("generateConfig error: ..."); decoding and
// decryption errors of the fetched documents propagate as their own exceptions.
class ConfigGenerationError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The CoreConfig JSON text for one connection: the outbound address, the entry-point
// configuration and the group rules fetched for its country, then the document composed from the
// connect type, the location, the user's rules and the option preferences. Raises on failure and
// never answers nothing. While the connection state is 4 (reloading) the local ports of the
// previous document are kept.
QCoro::Task<QString> generateConfig(ConnectType connectType, std::optional<DropOffPoint> location);

// The outbound address of the last fetch made by generateConfig or by the rules reload.
[[nodiscard]] std::optional<QString> lastOutIp();
void setLastOutIp(std::optional<QString> address);

} // namespace app::coreconfig
