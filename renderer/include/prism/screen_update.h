// The picture that a screen update hands to the present thread, read from RDRAM.
#pragma once

#include <cstdint>
#include <vector>

namespace Prism {

// Copies bytes [address, address + size) of RDRAM into picture, clipped to RDRAM's end, and
// returns their XXH3-64. A range that starts outside RDRAM copies nothing and returns false.
bool copyPicture(const uint8_t *rdram, uint32_t rdramSize, uint32_t address, uint32_t size,
                 std::vector<uint8_t> &picture, uint64_t &hash);

} // namespace Prism
