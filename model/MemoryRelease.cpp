#include "model/MemoryRelease.h"

#include <cstdlib>  // the C library's headers tell which library it is

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace tessoral::MemoryRelease {

void configure() {
#if defined(__GLIBC__)
    // A fixed threshold also turns off the library's raising of it after each large free.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // That also leaves the trim threshold at its 128 KB start: a block below a mebibyte freed at
    // the heap's top (a decoder's frame buffers, remade whenever a frame's layout changes) gave
    // the pages back and the next one took them again, a system call and page faults each time.
    mallopt(M_TRIM_THRESHOLD, 1 << 20);
#endif
}

}  // namespace tessoral::MemoryRelease
