#include "app/connection/install.h"

namespace app::connection {

void install() {}

} // namespace app::connection
