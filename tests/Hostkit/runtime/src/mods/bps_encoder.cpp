/*
 * Builds BPS patch bytes for tests. The constructor writes the "BPS1" magic, the source size, the
 * target size and the metadata length as variable-length numbers, followed by the metadata. Each
 * action method appends one encoded action and returns the writer so calls can be chained.
 * finish() returns a copy with the footer appended, leaving the writer unchanged.
 */
#include "bps_encoder.h"

namespace recomp::mods::test {

BpsWriter::BpsWriter(uint64_t source_size, uint64_t target_size, std::span<const uint8_t> metadata)
    : bytes{'B', 'P', 'S', '1'} {
    put_number(bytes, source_size);
    put_number(bytes, target_size);
    put_number(bytes, metadata.size());
    bytes.insert(bytes.end(), metadata.begin(), metadata.end());
}

// Writes 7 bits per byte, low bits first, and the high bit marks the last byte. Subtracting 1
// after each continued byte gives every value exactly one encoding. For example, 8 becomes 0x88,
// and 128 becomes 0x00 0x80.
void BpsWriter::put_number(std::vector<uint8_t>& out, uint64_t value) {
    for (;;) {
        const uint8_t x = value & 0x7F;
        value >>= 7;
        if (value == 0) {
            out.push_back(x | 0x80);
            return;
        }
        out.push_back(x);
        value--;
    }
}

// The sign goes in the lowest bit. For example, 6 becomes 12 and -4 becomes 9.
uint64_t BpsWriter::signed_offset(int64_t step) {
    return step < 0 ? (uint64_t(-step) << 1) | 1 : uint64_t(step) << 1;
}

// The length is stored minus one, shifted past the 2-bit kind. A target read of 4 becomes (3 << 2)
// | 1 = 13, written as 0x8D.
void BpsWriter::put_action(uint64_t length, unsigned kind) { put_number(bytes, ((length - 1) << 2) | kind); }

BpsWriter& BpsWriter::source_read(uint64_t length) {
    put_action(length, 0);
    return *this;
}

BpsWriter& BpsWriter::target_read(std::span<const uint8_t> data) {
    put_action(data.size(), 1);
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

BpsWriter& BpsWriter::source_copy(uint64_t length, int64_t offset_step) {
    put_action(length, 2);
    put_number(bytes, signed_offset(offset_step));
    return *this;
}

BpsWriter& BpsWriter::target_copy(uint64_t length, int64_t offset_step) {
    put_action(length, 3);
    put_number(bytes, signed_offset(offset_step));
    return *this;
}

BpsWriter& BpsWriter::raw(std::span<const uint8_t> data) {
    bytes.insert(bytes.end(), data.begin(), data.end());
    return *this;
}

std::vector<uint8_t> BpsWriter::finish() const {
    std::vector<uint8_t> out = bytes;
    // Twelve zero bytes fill three 32-bit checksum slots.
    out.insert(out.end(), 12, 0);
    return out;
}

}  // namespace recomp::mods::test
