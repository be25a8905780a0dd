#include "fuzz_input.h"

#include <memory>

#include "fixtures/temp_folder.h"

namespace vurk::fuzz {

const std::filesystem::path& scratch_folder() {
    // Destroyed at exit, so a fuzzing run leaves no folder behind.
    static const auto folder = std::make_unique<test::TempFolder>("fuzz");
    return folder->path();
}

std::filesystem::path write_scratch(std::string_view name, std::span<const std::uint8_t> input) {
    std::filesystem::path path = scratch_folder() / name;
    test::write_bytes(path, input);
    return path;
}

}  // namespace vurk::fuzz
