/*
 * Holds the compiled release rows in one array. release_table shows it read-only, and
 * mutable_release_table makes it writable for the release values reader, which fills the dump
 * fields. Lookups and the runnable list walk the rows in array order. Runnability combines the
 * row's disabled flag with has_class_recipe, so it follows the recipe state.
 */
#include "rom/release.h"

#include "rom/recipe.h"
#include "release_rows.h"

namespace vurk {
namespace {

// Dump values start unknown; load_release_values fills them in before anything reads them.
VersionInfo g_rows[] = {
    {
        .id = "vurk2",
        .game_id = "vurk2.n64.us",
        .display_name = "Zandrel (USA)",
        .header_name = "VURK2",
        .short_name = "Zandrel (U)",
        .game_code = "NXKE",
        .sha1 = "",
        .md5 = "",
        .rom_xxh3 = 0,
        .rom_size = 0,
        .code_class = "us",
        .tv_type = 1,
        .disabled = 0,
        .base_release_id = "",
        .entry_address = 0x80000400,
        .main_section_address = 0x80016B20,
        .main_section_size = 0x000E7E10,
        .main_section_rom_offset = 0x00013B70,
        .main_image_table_rom_offset = 0x00013B74,
        .game_entry_address = 0x800B6AF8,
    },
    {
        .id = "vurk2_eu",
        .game_id = "vurk2.n64.eu",
        .display_name = "Zandrel (Europe)",
        .header_name = "VURK2",
        .short_name = "Zandrel (E)",
        .game_code = "NXKP",
        .sha1 = "",
        .md5 = "",
        .rom_xxh3 = 0,
        .rom_size = 0,
        .code_class = "eu",
        // The European release runs in NTSC mode too; "--tv" overrides it for one run.
        .tv_type = 1,
        .disabled = 0,
        .base_release_id = "vurk2",
        .entry_address = 0x80000400,
        .main_section_address = 0x80016B20,
        .main_section_size = 0x000E7ED0,
        .main_section_rom_offset = 0x00013B70,
        .main_image_table_rom_offset = 0x00013B74,
        .game_entry_address = 0x800B6B28,
    },
};

}  // namespace

std::span<const VersionInfo> release_table() { return g_rows; }

std::span<VersionInfo> mutable_release_table() { return g_rows; }

// Compares the whole name with each row's game_id and id: "vurk2_eu" and "vurk2.n64.eu" both find
// the European row, while "VURK2" finds none.
const VersionInfo* find_version(std::string_view name) {
    for (const VersionInfo& row : g_rows)
        if (name == row.game_id || name == row.id) return &row;
    return nullptr;
}

// The disabled flag is tested first, so a disabled row never reads the recipe files.
bool version_is_runnable(const VersionInfo& row) {
    return row.disabled == 0 && has_class_recipe(row);
}

std::string describe_runnable_versions() {
    std::string list;
    for (const VersionInfo& row : g_rows) {
        if (!version_is_runnable(row)) continue;
        list += "\n  ";
        list += row.display_name;
        list += ", SHA-1 ";
        // A row whose SHA-1 has not been loaded prints nothing after the "SHA-1 " label.
        list += row.sha1;
    }
    return list;
}

}  // namespace vurk
