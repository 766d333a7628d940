#pragma once

namespace app::accountpages {

// Adds the account pages' routes, puts the mine page into the shell's settings tab and fills the
// hooks through which the services reach the sign-in's views; called once by the application's
// entry.
void install();

} // namespace app::accountpages
