#pragma once
// Address space reserved without backing and opened up piece by piece: the console's memory is
// one large reservation of which only a part is ever used.

#include <cstddef>

namespace vurk::platform {

// Address space without access and without backing; null on failure.
void* reserve_address_space(std::size_t size);
bool make_read_write(void* start, std::size_t size);
bool release_address_space(void* start, std::size_t size);

}  // namespace vurk::platform
