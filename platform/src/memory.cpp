/*
 * Reserves inaccessible address space without committing memory, later makes pieces of it
 * read-write, and unmaps it. Failures come back as null or false.
 */
#include "platform/memory.h"

#include <sys/mman.h>

namespace vurk::platform {

void* reserve_address_space(std::size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

bool make_read_write(void* start, std::size_t size) { return mprotect(start, size, PROT_READ | PROT_WRITE) == 0; }

bool release_address_space(void* start, std::size_t size) { return munmap(start, size) == 0; }

}  // namespace vurk::platform
