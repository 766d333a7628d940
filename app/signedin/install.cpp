#include "app/signedin/install.h"

namespace app::signedin {

// Each half of the module registers its own hooks.
void installPushServices();
void installReportServices();

void install() {
    installPushServices();
    installReportServices();
}

} // namespace app::signedin
