#pragma once
// The stamp beside a built game library: what it was built from (the inputs key) and what was
// written (its hash and size), and the decision whether a library can be used without a build.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vurk {

struct VersionInfo;

// 16 lowercase hex digits with leading zeros.
std::string hash_text(std::uint64_t hash);

// The library path with ".stamp" appended to its file name.
std::filesystem::path stamp_path(const std::filesystem::path& library);

// XXH3 over the names and contents of the files under "classes", "sdk" and "tools" of the
// resources folder; hidden files, folders and links do not count.
std::uint64_t hash_resources();

// "abi=<abi> class=<class> res=<resources> rom=<ROM xxh3>\n": the stamp's first line.
std::string library_inputs_key(const VersionInfo& release, unsigned abi_version);

// "lib=<xxh3 of the library> size=<bytes>\n": the stamp's second line.
std::string library_line(std::span<const std::uint8_t> library);

// Empty when the library is current for these inputs, else the reason why it is not.
std::string check_library_stamp(const std::filesystem::path& library, std::string_view inputs_key);

// What to do about a release's game library before any build.
enum class LibraryChoice {
    load_named,  // the user named a library: load it, no stamp check, never a build
    load_built,  // the built library is current: load it
    build,       // `reason` says why there is none to load
};

struct ExistingLibrary {
    LibraryChoice choice = LibraryChoice::build;
    std::filesystem::path library;  // for the two load choices
    std::string reason;             // for a build
};

// `built_library` is where the build puts the release's library in the settings folder;
// `named_library` the one the user named (empty when none).
ExistingLibrary decide_existing_library(const VersionInfo& release, const std::filesystem::path& built_library,
                                        const std::filesystem::path& named_library, bool rebuild,
                                        unsigned abi_version);

}  // namespace vurk
