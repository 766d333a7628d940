#include "platform/com.h"

namespace platform {

// This machine has no component object model; the system queries that need it on Windows are
// answered from other sources here, so there is nothing to initialise.
void comInitializeApartmentThreaded() {}
void comUninitialize() {}

} // namespace platform
