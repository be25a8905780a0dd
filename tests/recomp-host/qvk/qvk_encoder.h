#pragma once
// A QVK encoder for tests only: it writes the streams that the decoder reads, with a plain greedy
// match search, so tests and generated ROMs can carry compressed data of known contents.

#include <cstdint>
#include <vector>

namespace vurk::testing {

struct QvkEncodeOptions {
    int method = 2;
    bool qvk_magic = true;          // "QVK", else "RNC"
    uint32_t matches_per_chunk = 0;  // method 1: 0 = one chunk; else split after this many matches
    bool reuse_tables = false;       // method 1: later chunks send a table count of 0
};

std::vector<uint8_t> qvk_pack(const std::vector<uint8_t>& data, const QvkEncodeOptions& options = {});

// Header with the stated sizes and CRCs over the given stream.
std::vector<uint8_t> qvk_block(int method, const std::vector<uint8_t>& stream, uint32_t unpacked_size,
                               uint16_t unpacked_crc, bool qvk_magic = true);

}  // namespace vurk::testing
