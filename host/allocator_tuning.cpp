#include "host/allocator_tuning.h"

// Any C library header says whether it is glibc's.
#include <cstddef>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace corvena::host {

namespace {

// The GUI thread and the render thread take most of the allocations; the
// loader, network and media threads share the rest.
constexpr int kArenas = 2;
// Blocks from this size on are mapped on their own and unmapped when freed. A
// fixed size also stops glibc from raising it after each large free, which made
// every later picture of that size stay in the heap once freed.
constexpr int kMappedFrom = 128 * 1024;
// Free memory at the top of a heap beyond this goes back to the system at once.
constexpr int kTrimAbove = 1024 * 1024;

}  // namespace

void tuneAllocator() {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, kArenas);
    mallopt(M_MMAP_THRESHOLD, kMappedFrom);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}

}  // namespace corvena::host
