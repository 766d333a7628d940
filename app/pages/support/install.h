#pragma once

namespace app::support {

// Adds the diagnosis, log and support routes.
void install();

} // namespace app::support
