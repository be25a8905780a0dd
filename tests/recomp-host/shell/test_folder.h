/*
 * Gives each test case its own empty folder under the test framework's temporary directory and
 * deletes it when the object goes out of scope. read_file and write_file read or replace a whole
 * file in binary mode, and folder_entries lists a folder's names in sorted order.
 */
#pragma once
// A fresh folder per test case, removed afterwards, and whole-file helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <algorithm>
#include <string>
#include <vector>

namespace vurk::test {

class TestFolder {
public:
    TestFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The name joins suite, test and a random number, as in "Suite.Test.12345", so runs of the
        // same test rarely share a folder. remove_all clears any leftover folder that has the same
        // name.
        path_ = std::filesystem::path(::testing::TempDir()) / "vurk-shell" /
                (std::string(info->test_suite_name()) + "." + info->name() + "." +
                 std::to_string(std::random_device{}()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TestFolder() {
        // The error_code overload stops a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps line endings byte for byte. A file that cannot be opened yields an empty
    // string.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& text) {
    // trunc drops any earlier contents, so the file holds exactly the given text.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Names of the entries in a folder, to show that no temporary file was left behind.
inline std::vector<std::string> folder_entries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Sorting makes the result independent of the order in which the directory is iterated.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vurk::test
