#pragma once

namespace platform {

// Hands the memory the process has freed back to the system, so that a burst of short-lived
// allocations (such as decoding the system's certificate store) does not stay resident.
void releaseFreeMemory();

} // namespace platform
