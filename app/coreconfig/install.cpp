#include "app/coreconfig/install.h"

namespace app::coreconfig {

void install() {}

} // namespace app::coreconfig
