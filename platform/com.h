#pragma once

namespace platform {

// Initialises the component library for a single-threaded apartment on the calling thread.
void comInitializeApartmentThreaded();
void comUninitialize();

} // namespace platform
