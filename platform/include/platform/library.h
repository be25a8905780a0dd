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
void* library_symbol(const Library& library, const char* name);

// The file name extension of shared libraries, without the dot.
const char* shared_library_extension();

}  // namespace vurk::platform
