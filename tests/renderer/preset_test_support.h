// Scratch folders and file helpers for the preset tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace presets_test {

// A folder of its own per test case, removed with the object.
struct ScratchFolder {
    std::filesystem::path path;
    // The name joins suite, test and a steady-clock reading, so folders made at different readings
    // differ. remove_all first clears any leftover of that name before the folder is made.
    ScratchFolder() {
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        path = std::filesystem::path(testing::TempDir()) /
               (std::string("presets_") + info->test_suite_name() + "_" + info->name() + "_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    // Removes the folder and everything in it when the test's object goes out of scope.
    ~ScratchFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path operator/(const std::string &name) const { return path / name; }
};

inline std::string readFile(const std::filesystem::path &path) {
    // Binary mode keeps bytes as written, so checks such as the final '}' with no newline see the
    // exact text.
    std::ifstream stream(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(stream), {});
}

inline void writeFile(const std::filesystem::path &path, const std::string &text) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // caller reads or loads it.
    std::ofstream(path, std::ios::binary) << text;
}

inline std::filesystem::path goldenFile(const std::string &name) {
    return std::filesystem::path(PRISM_PRESETS_GOLDEN_DIR) / name;
}

} // namespace presets_test
