#include "app/pages/settings/install.h"

namespace app::settingspages {

void install() {}

} // namespace app::settingspages
