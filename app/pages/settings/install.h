#pragma once

namespace app::settingspages {

// Adds the routes of the settings screens; called once by the application's entry.
void install();

} // namespace app::settingspages
