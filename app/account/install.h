#pragma once

namespace app::account {

// Registers this module's services in the hooks of the layers below it; called once by the
// application's entry before the start-up chain runs.
void install();

} // namespace app::account
