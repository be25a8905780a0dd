#pragma once
// Writes small zip archives for tests: stored, deflate and Zstandard entries, optionally in the
// zip64 form, so readers can be checked against archives whose every byte the test controls.

#include <cstdint>
#include <string>
#include <vector>

namespace vurk::testing {

struct ZipInput {
    std::string name;
    std::vector<uint8_t> data;
    uint16_t method = 0;  // 0 stored, 8 deflate, 93 zstd
};

struct ZipLayout {
    bool zip64 = false;  // store sizes and offsets in zip64 fields and write the zip64 end records
};

// Where each piece landed, so tests can damage a chosen field.
struct ZipOffsets {
    std::vector<size_t> local_headers;
    std::vector<size_t> central_entries;
    size_t central_directory = 0;
    size_t end_record = 0;
};

std::vector<uint8_t> write_zip(const std::vector<ZipInput>& inputs, const ZipLayout& layout = {},
                               ZipOffsets* offsets = nullptr);

std::vector<uint8_t> bytes_of(const std::string& text);

}  // namespace vurk::testing
