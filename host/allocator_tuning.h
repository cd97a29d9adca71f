#pragma once

namespace corvena::host {

// Sets the C allocator up for a long-running window program, once, before the
// application's threads start: a few heaps shared by all threads instead of
// one per thread (each kept its own free memory), and large blocks (decoded
// pictures, list buffers) taken from and given back to the system directly, so
// that what a page held goes back when the page goes. Does nothing where the
// allocator is not glibc's.
void tuneAllocator();

}  // namespace corvena::host
