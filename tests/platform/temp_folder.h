/*
 * Gives each test its own directory under the system temporary directory, made by mkdtemp and
 * deleted recursively when the TempFolder is destroyed. It also has two helpers that write and
 * read whole files as raw bytes. Copying is deleted, so only one object ever removes a given
 * folder.
 */
#pragma once
// A fresh folder for one test, removed with everything in it when the test ends.

#include <filesystem>
#include <fstream>
#include <string>

#include <stdlib.h>

namespace vurk::platform::test {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vurk-platform-XXXXXX").string();
        // mkdtemp fills in the X's inside the buffer itself, so pattern then holds the created
        // name; if it fails, path_ stays empty and the destructor removes nothing.
        path_ = ::mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) {
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::filesystem::remove_all(path_, ec);
        }
    }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& text) {
    // Parent folders are made first, so a test can write into nested paths that do not exist yet.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace vurk::platform::test
