#pragma once
// Reading the assembled fixtures that CMake builds beside the tests.
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mipsgen_test {

constexpr uint32_t kFixtureVram = 0x80000400;

inline std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::string fixture_path(const std::string& name) { return std::string(MIPSGEN_FIXTURE_DIR) + "/" + name; }

// Big-endian words as the code image stores them.
inline std::vector<uint8_t> read_bytes(const std::string& path) {
    const std::string text = read_text(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

inline uint32_t be32(const std::vector<uint8_t>& bytes, size_t offset) {
    return (uint32_t{bytes[offset]} << 24) | (uint32_t{bytes[offset + 1]} << 16) | (uint32_t{bytes[offset + 2]} << 8) |
           uint32_t{bytes[offset + 3]};
}

} // namespace mipsgen_test
