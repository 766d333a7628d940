#pragma once

namespace app {

// The environment the build runs against.
enum class EnvironmentType { product };

} // namespace app
