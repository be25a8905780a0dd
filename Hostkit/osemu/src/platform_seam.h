#pragma once
// The few system calls the console OS needs, kept in one place until the platform layer offers
// them; callers go through these functions only.

#include <cstddef>
#include <string>

namespace osemu::platform_seam {

// Address space without access and without backing; null on failure.
void* reserve_address_space(size_t size);
bool make_read_write(void* start, size_t size);
bool release_address_space(void* start, size_t size);

// Names the calling OS thread (the system keeps at most 15 bytes).
void set_current_thread_name(const std::string& name);

}  // namespace osemu::platform_seam
