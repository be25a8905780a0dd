#include "platform/library.h"

#include <dlfcn.h>

#include "platform/modules.h"

namespace vurk::platform {

void LibraryCloser::operator()(void* handle) const noexcept {
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}

Library load_library(const std::filesystem::path& path, std::string& error) {
    // Every symbol is bound now, so a library that lacks one fails here rather than mid-game.
    Library library{::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)};
    if (!library) {
        const char* text = ::dlerror();
        error = std::string("dlopen failed: ") + (text != nullptr ? text : "unknown error");
    } else {
        // A crash report names frames by the modules of the last snapshot.
        snapshot_loaded_modules();
    }
    return library;
}

void* library_symbol(const Library& library, const char* name) {
    if (!library || name == nullptr) {
        return nullptr;
    }
    return ::dlsym(library.get(), name);
}

const char* shared_library_extension() {
    return "so";
}

}  // namespace vurk::platform
