/*
 * Holds the one hook table shared by the process, built on first use.
 */
#include "app/account/accounthooks.h"

namespace app::account {

AccountHooks &accountHooks() {
    static AccountHooks hooks;
    return hooks;
}

} // namespace app::account
