#pragma once

namespace platform {

// Hands the memory the process has freed back to the system, so that a burst of short-lived
// allocations (such as decoding the system's certificate store) does not stay resident.
void releaseFreeMemory();

// Lets the process's threads share two heap arenas instead of making one per thread: each arena
// keeps what its threads freed, and a program of a dozen mostly idle threads does not need them.
// Call first thing in main, before any thread starts.
void shareHeapArenas();

} // namespace platform
