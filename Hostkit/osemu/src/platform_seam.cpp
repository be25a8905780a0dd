/*
 * Backs the platform seam with POSIX calls: an inaccessible, unbacked mmap reserves space,
 * mprotect opens a range for reading and writing, and munmap releases it.
 */
#include "platform_seam.h"

#include <pthread.h>
#include <sys/mman.h>

namespace osemu::platform_seam {

void* reserve_address_space(size_t size) {
    void* p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    // mmap reports failure as MAP_FAILED, which is turned into null here.
    return p == MAP_FAILED ? nullptr : p;
}

bool make_read_write(void* start, size_t size) {
    return mprotect(start, size, PROT_READ | PROT_WRITE) == 0;
}

bool release_address_space(void* start, size_t size) {
    return munmap(start, size) == 0;
}

void set_current_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace osemu::platform_seam
