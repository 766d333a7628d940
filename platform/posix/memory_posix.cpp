#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void releaseFreeMemory() {
    // Every arena, not only the main heap: the burst may have run on a worker thread.
    malloc_trim(0);
}

void shareHeapArenas() {
    mallopt(M_ARENA_MAX, 2);
}

} // namespace platform
