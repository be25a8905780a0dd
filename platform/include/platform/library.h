#pragma once
// Loading shared libraries and looking up their symbols.

#include <filesystem>
#include <memory>
#include <string>

namespace vurk::platform {

struct LibraryCloser {
    void operator()(void* handle) const noexcept;
};
// Unloads the library when it goes; release() keeps it loaded for the rest of the process.
using Library = std::unique_ptr<void, LibraryCloser>;

// Null on failure, with `error` set to "dlopen failed: " and the loader's text; `error` is left
// unchanged on success.
Library load_library(const std::filesystem::path& path, std::string& error);
// As load_library, but the libraries it needs are looked for in its own folder first, whatever
// run path it was built with: each one it names (by its SONAME) that lies in that folder and is
// not loaded yet is opened from there beforehand, and so, in turn, what those need. A needed
// library already loaded in the process is used as it is.
Library load_library_with_own_folder(const std::filesystem::path& path, std::string& error);
void* library_symbol(const Library& library, const char* name);

// The file name extension of shared libraries, without the dot.
const char* shared_library_extension();

}  // namespace vurk::platform
