/*
 * Gives each test a fresh scratch directory under the GoogleTest temp dir, named from suite, test
 * and process id. It clears any leftover of that name before use and removes the tree on
 * destruction. read_file and write_file move whole files as binary strings.
 */
#pragma once
#include <unistd.h>
// A fresh folder per test, removed afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace vurk::test {

class TempFolder {
public:
    // Must run inside a test body, since current_test_info is read here; the process id keeps
    // concurrent runs of the same test apart.
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("vurk_devices_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                 std::to_string(::getpid()));
        // A leftover folder of the same name from an earlier run that was cut short is wiped, so
        // each test starts empty.
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload reports failure through ec instead of throwing, so a destructor
        // never throws.
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const char* name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Reads the whole file in binary mode; a file that cannot be opened yields an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opening truncates any existing file, so the result holds exactly text.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
}

}  // namespace vurk::test
