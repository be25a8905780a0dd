#include "platform/library.h"

#include <dlfcn.h>
#include <elf.h>

#include <cstring>
#include <fstream>
#include <set>
#include <system_error>
#include <vector>

#include "platform/modules.h"

namespace vurk::platform {

namespace {

// Larger dynamic sections or string tables than these are no library's: the file is not looked
// into further, and the loader then gives its own verdict on it.
constexpr uint64_t max_dynamic_size = 1u << 20;
constexpr uint64_t max_string_table_size = 16u << 20;

// The names a library lists as needed (DT_NEEDED), read through its program headers as the
// loader reads them. Every offset and size comes from the file and is checked before use; a file
// that is not a 64-bit little-endian ELF object, or is damaged, lists nothing.
std::vector<std::string> needed_names(const std::filesystem::path& path) {
    // Opening anything else (a FIFO) could wait for ever; the loader gives its verdict on it.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return {};
    std::ifstream file(path, std::ios::binary);
    auto read_at = [&](uint64_t offset, void* out, uint64_t size) {
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        file.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        return file.good() && static_cast<uint64_t>(file.gcount()) == size;
    };
    Elf64_Ehdr header;
    if (!file || !read_at(0, &header, sizeof(header)) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_phentsize != sizeof(Elf64_Phdr)) {
        return {};
    }
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    if (!read_at(header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) return {};

    std::vector<Elf64_Dyn> dynamic;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type != PT_DYNAMIC) continue;
        if (s.p_filesz > max_dynamic_size) return {};
        dynamic.resize(s.p_filesz / sizeof(Elf64_Dyn));
        if (!read_at(s.p_offset, dynamic.data(), dynamic.size() * sizeof(Elf64_Dyn))) return {};
        break;
    }
    std::vector<uint64_t> needed;
    uint64_t table_address = 0;
    uint64_t table_size = 0;
    for (const Elf64_Dyn& d : dynamic) {
        if (d.d_tag == DT_NULL) break;
        if (d.d_tag == DT_NEEDED) needed.push_back(d.d_un.d_val);
        if (d.d_tag == DT_STRTAB) table_address = d.d_un.d_ptr;
        if (d.d_tag == DT_STRSZ) table_size = d.d_un.d_val;
    }
    if (needed.empty() || table_size == 0 || table_size > max_string_table_size) return {};

    // The string table is named by its load address: find the file bytes loaded there.
    std::vector<char> table;
    for (const Elf64_Phdr& s : segments) {
        if (s.p_type != PT_LOAD || table_address < s.p_vaddr || table_address - s.p_vaddr > s.p_filesz ||
            table_size > s.p_filesz - (table_address - s.p_vaddr)) {
            continue;
        }
        table.resize(table_size);
        if (!read_at(s.p_offset + (table_address - s.p_vaddr), table.data(), table_size)) return {};
        break;
    }
    std::vector<std::string> names;
    for (uint64_t at : needed) {
        if (at >= table.size()) return {};
        const char* start = table.data() + at;
        const void* end = std::memchr(start, '\0', table.size() - at);
        if (end == nullptr) return {};
        names.emplace_back(start, static_cast<const char*>(end));
    }
    return names;
}

// Opens, from `folder`, each library that `path` needs which lies there and is not loaded yet,
// what it needs first. A needed name that a loaded library already answers to is left alone, as
// the loader would take that one. The first that does not open leaves its reason in `failure`.
void open_needs_from_folder(const std::filesystem::path& path, const std::filesystem::path& folder,
                            std::set<std::string>& seen, std::vector<Library>& opened, std::string& failure) {
    for (const std::string& name : needed_names(path)) {
        if (name.empty() || name.find('/') != std::string::npos || !seen.insert(name).second) continue;
        Library loaded{::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD)};
        const std::filesystem::path beside = folder / name;
        std::error_code ec;
        if (!loaded && std::filesystem::is_regular_file(beside, ec)) {
            open_needs_from_folder(beside, folder, seen, opened, failure);
            Library sibling{::dlopen(beside.c_str(), RTLD_NOW | RTLD_LOCAL)};
            const char* text = sibling ? nullptr : ::dlerror();
            if (sibling) opened.push_back(std::move(sibling));
            else if (failure.empty()) failure = name + " beside it did not open: " + (text != nullptr ? text : "");
        }
        // The misses above are no error of the library's: they must not be the text read next.
        ::dlerror();
    }
}

}  // namespace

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

Library load_library_with_own_folder(const std::filesystem::path& path, std::string& error) {
    // The loader finds a needed library that is already open by the name it was linked under (its
    // SONAME), so opening the ones beside first makes them the ones it takes. Once the library is
    // open it holds them itself, and these handles may go; if it did not open, they unload.
    std::set<std::string> seen;
    std::vector<Library> opened;
    std::string failure;
    open_needs_from_folder(path, path.parent_path(), seen, opened, failure);
    std::string text;
    Library library = load_library(path, text);
    // The loader names only the need it could not take, which may lie beside the library and
    // have failed on a need of its own: that reason goes with it.
    if (!library) error = failure.empty() ? text : text + " (" + failure + ")";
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
