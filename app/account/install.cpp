#include "app/account/install.h"

namespace app::account {

void install() {}

} // namespace app::account
