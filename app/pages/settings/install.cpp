#include "app/pages/settings/install.h"

#include "app/pages/settings/networksettingsroutes.h"

namespace app::settingspages {

void install() {
    installNetworkSettingsRoutes();
}

} // namespace app::settingspages
