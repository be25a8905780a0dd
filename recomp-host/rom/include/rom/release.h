#pragma once
// The two releases of the game this host knows, and which of them this build can run.
//
// The rows are compiled in, except for the values that identify a cartridge dump (SHA-1, MD5,
// ROM XXH3, ROM size): those are read at start from the release values file in the resources
// folder, so they can be filled in or corrected without rebuilding. A row whose XXH3 is still
// unknown (0) matches no file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vurk {

struct VersionInfo {
    const char* id;
    const char* game_id;
    const char* display_name;
    const char* header_name;
    const char* short_name;
    char game_code[8];             // four characters and a NUL
    char sha1[41];                 // 40 lowercase hex digits, empty while unknown
    char md5[33];                  // 32 lowercase hex digits, empty while unknown
    std::uint64_t rom_xxh3;        // XXH3-64 (seed 0) of the console-order image; 0 while unknown
    std::uint64_t rom_size;        // bytes; 0 while unknown
    const char* code_class;
    std::uint32_t tv_type;
    std::uint32_t disabled;        // not 0: never runnable
    const char* base_release_id;
    std::uint32_t entry_address;
    std::uint32_t main_section_address;
    std::uint32_t main_section_size;
    std::uint32_t main_section_rom_offset;
    std::uint32_t main_image_table_rom_offset;
    std::uint32_t game_entry_address;
};

// US row first, then EU: "table order" everywhere means this order.
std::span<const VersionInfo> release_table();

// By game id ("vurk2.n64.us") or id ("vurk2"), exactly; null for anything else.
const VersionInfo* find_version(std::string_view name);

// Not disabled, and the recipe of its code class names it (or an explicit game library was given).
bool version_is_runnable(const VersionInfo& row);

// "\n  <display name>, SHA-1 <sha1>" for each runnable row in table order; empty when none is.
std::string describe_runnable_versions();

// The file in the resources folder that holds the dump values.
inline constexpr const char* release_values_file_name = "releases.txt";

// Forgets every dump value, then reads them from `file`: "<release id>.<sha1|md5|xxh3|size> = value"
// lines, "#" comments, empty values meaning unknown. Returns one "[vurk] ..." message per problem
// (a missing file, a rejected line); good lines are applied whatever else the file holds.
std::vector<std::string> load_release_values(const std::filesystem::path& file);

}  // namespace vurk
