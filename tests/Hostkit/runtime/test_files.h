// Small synthetic ROM images for the runtime's tests, beside the shared temporary folders.
#pragma once

#include <xxhash.h>

#include "fixtures/temp_folder.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

using vurk::test::read_bytes;
using vurk::test::TempFolder;
using vurk::test::write_bytes;

// A big-endian cartridge image: the byte-order mark, the header name at 0x20, then a pattern
// that differs per seed.
inline std::vector<uint8_t> make_rom(size_t size, const std::string& name, uint32_t seed = 1) {
    std::vector<uint8_t> rom(size);
    std::mt19937 random(seed);
    for (auto& b : rom) b = static_cast<uint8_t>(random());
    const uint8_t mark[] = {0x80, 0x37, 0x12, 0x40};
    std::copy(std::begin(mark), std::end(mark), rom.begin());
    std::copy(name.begin(), name.end(), rom.begin() + 0x20);
    return rom;
}

inline uint64_t xxh3(const std::vector<uint8_t>& bytes) { return XXH3_64bits(bytes.data(), bytes.size()); }
