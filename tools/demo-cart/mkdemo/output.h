#pragma once
// Whole-file writes that leave either the old file or the complete new one.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace demo {

void write_file(const std::filesystem::path& path, std::string_view text);
void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace demo
