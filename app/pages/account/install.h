#pragma once

namespace app::accountpages {

// Adds the account pages' routes ("/signIn", "/signConfirm") and fills the hooks through which
// the services reach the sign-in's views; called once by the application's entry.
void install();

} // namespace app::accountpages
