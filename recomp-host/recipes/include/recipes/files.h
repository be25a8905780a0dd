#pragma once
// Whole-file reads and writes of raw bytes, shared by the code blob, the stamp and the build.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vurk {

// The whole file, byte for byte; false only when it cannot be opened or read. An empty file
// gives zero bytes and true.
bool read_rom_file(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes);

// Creates or truncates the file and writes every byte; true when all of them reached it.
bool write_file(const std::filesystem::path& path, const std::uint8_t* data, std::size_t length);

}  // namespace vurk
