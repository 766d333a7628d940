/*
 * Plugs the account services into hook tables of other modules, which can then start them without
 * including this one.
 */
#include "app/account/install.h"

#include "app/account/session.h"
#include "app/frame/framehooks.h"
#include "app/frame/sessionstate.h"
#include "app/locations/locationhooks.h"

namespace app::account {

void install() {
    FrameHooks &hooks = frameHooks();
    hooks.mainPageStart = [](MainController &controller) {
        startRestoreSession(controller, SessionState::instance());
    };
    // Hands the clean-up's task back to the hook's caller, whereas the main-page and settings
    // hooks return nothing and start detached work.
    hooks.signOutCleanup = [](SessionState &state) { return signOutCleanup(&state); };
    hooks.settingsTabOpened = [] { refreshSignedInState(); };
    locations::locationHooks().refreshUserInfo = [] { return refreshUserInfo(); };
}

} // namespace app::account
