#pragma once

namespace app::pages::speedtest {

// Adds the speed-test routes: the home page, the target page, the entry-point list and the two
// running screens.
void install();

} // namespace app::pages::speedtest
