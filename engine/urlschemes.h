#pragma once

namespace engine {

// The scheme the web sign-in page ends on (its callback). The host's embedded browser must know
// it before the application object exists, long before the application runs, so the host and
// the application take it from here.
inline constexpr const char *kSignInCallbackScheme = "vantoqor";

} // namespace engine
