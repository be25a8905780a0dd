/*
 * Helpers that locate the fixtures CMake assembles into MIPSGEN_FIXTURE_DIR and read big-endian
 * words from their bytes. kFixtureVram is the address of each fixture image's first byte.
 */
#pragma once
// Reading the assembled fixtures that CMake builds beside the tests.
#include <cstdint>
#include <string>
#include <vector>

#include "fixtures/temp_folder.h"

namespace mipsgen_test {

using vurk::test::read_bytes;
using vurk::test::read_text;

constexpr uint32_t kFixtureVram = 0x80000400;

inline std::string fixture_path(const std::string& name) { return std::string(MIPSGEN_FIXTURE_DIR) + "/" + name; }

inline uint32_t be32(const std::vector<uint8_t>& bytes, size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}

} // namespace mipsgen_test
