/*
 * Holds the one shared set of hooks, created on first use.
 */
#include "app/signedin/reportshooks.h"

namespace app::signedin {

ReportHooks &reportHooks() {
    static ReportHooks hooks;
    return hooks;
}

} // namespace app::signedin
