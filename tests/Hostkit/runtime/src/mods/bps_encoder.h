#pragma once
// Writes BPS patches by hand, action by action, so tests can make well-formed and broken ones.

#include <cstdint>
#include <span>
#include <vector>

namespace recomp::mods::test {

class BpsWriter {
public:
    BpsWriter(uint64_t source_size, uint64_t target_size, std::span<const uint8_t> metadata = {});

    BpsWriter& source_read(uint64_t length);
    BpsWriter& target_read(std::span<const uint8_t> bytes);
    BpsWriter& source_copy(uint64_t length, int64_t offset_step);
    BpsWriter& target_copy(uint64_t length, int64_t offset_step);
    // Raw bytes in the action area, for patches no encoder would write.
    BpsWriter& raw(std::span<const uint8_t> bytes);
    // Appends the footer (CRC-32 values of zero, which the reader does not check).
    std::vector<uint8_t> finish() const;

    static void put_number(std::vector<uint8_t>& out, uint64_t value);

private:
    void put_action(uint64_t length, unsigned kind);
    static uint64_t signed_offset(int64_t step);
    std::vector<uint8_t> bytes;
};

}  // namespace recomp::mods::test
