#pragma once
// QVK blocks: an 18-byte big-endian header ("QVK" or "RNC", method, unpacked size, packed size,
// CRC-16 of each side) followed by a Huffman-coded LZ stream (method 1) or a bit-stream LZ
// stream (method 2).

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vurk {

struct QvkHeader {
    int32_t method = 0;
    uint32_t unpacked_size = 0;
    uint32_t packed_size = 0;
    uint16_t unpacked_crc = 0;
    uint16_t packed_crc = 0;
    bool packed_crc_ok = false;
    bool unpacked_crc_ok = false;
};

inline constexpr size_t qvk_header_size = 18;

// The stated size of a block whose caller sets no bound of its own.
inline constexpr size_t qvk_no_size_limit = SIZE_MAX;

// Never throws. On success out holds at least unpacked_size bytes (a stream may produce a few
// more); on failure error holds the reason and out what was decoded so far. A caller that knows
// the most it can take (a 64 KiB code chunk, an RDRAM range) passes it as max_unpacked: a block
// stating more is refused before anything is decoded, since a small block can otherwise grow to
// gigabytes.
bool qvk_unpack(const uint8_t* input, size_t input_len, std::vector<uint8_t>& out, QvkHeader& header,
                std::string& error, bool check_crc, size_t max_unpacked = qvk_no_size_limit);

// CRC-16/ARC: reflected polynomial 0xA001, initial value 0, no final XOR.
uint16_t qvk_crc16(const uint8_t* data, size_t length);

// The low n bits of value in reverse order; 0 for n <= 0.
uint32_t qvk_mirror_bits(uint32_t value, int n);

}  // namespace vurk
