/*
 * Registers two callbacks that work on JSON: one returns the last completed document, the other
 * generates a configuration for a location.
 */
#include "app/coreconfig/install.h"

#include "app/core/coreseams.h"
#include "app/coreconfig/configgeneration.h"
#include "app/coreconfig/corecomposition.h"

namespace app::coreconfig {

namespace {

QCoro::Task<QString> generateForLocation(nlohmann::ordered_json location) {
    std::optional<DropOffPoint> point;
    // Anything but a JSON object, null included, leaves the point empty, and the configuration is
    // generated without one.
    if (location.is_object())
        point = dropOffPointFromJson(location);
    co_return co_await generateConfig(ConnectType::location, std::move(point));
}

} // namespace

void install() {
    setLastCoreConfigProvider([]() -> std::optional<nlohmann::ordered_json> {
        const std::optional<CoreConfig> last = lastCoreConfig();
        if (!last)
            return std::nullopt;
        return toJson(*last);
    });
    setLocationConfigGenerator(&generateForLocation);
}

} // namespace app::coreconfig
