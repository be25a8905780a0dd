#pragma once
// What the harnesses share: parsers that read a file by path get the fuzzer's input written to a
// scratch file first, in one folder per fuzzing process that goes away with the process.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

namespace vurk::fuzz {

// The process's scratch folder, made on first use.
const std::filesystem::path& scratch_folder();

// Replaces `name` in the scratch folder with the input and returns its path.
std::filesystem::path write_scratch(std::string_view name, std::span<const std::uint8_t> input);

// The input as text, for parsers that take text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace vurk::fuzz
