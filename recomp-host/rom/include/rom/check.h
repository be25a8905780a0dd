#pragma once
// The verdict on a file offered as a cartridge dump: one outcome code and a text for the user.
#include <cstdint>
#include <filesystem>
#include <string>

#include "rom/identify.h"

namespace vurk {

struct VersionInfo;

enum RomCheckOutcome : std::int32_t {
    rom_ok = 0,
    rom_unreadable = 1,
    rom_not_n64 = 2,
    rom_other_game = 3,
    rom_unlisted_release = 5,
};

// `detail` equals `outcome`, except for rom_unlisted_release: 4 when the dump is not listed,
// 5 when it is a listed release that this build has no recipe for.
inline constexpr std::int32_t rom_detail_unknown_dump = 4;
inline constexpr std::int32_t rom_detail_no_recipe = 5;

struct RomCheckResult {
    std::int32_t outcome = rom_unreadable;
    std::int32_t detail = rom_unreadable;
    RomFileInfo rom;
    const VersionInfo* version = nullptr;  // set only for rom_ok
    std::string text;
};

// Never fails by itself: every problem with the file is an outcome and a text.
RomCheckResult check_rom(const std::filesystem::path& path);

// "D" Germany, "E" USA, "F" France, "J" Japan, "P" Europe, else "unknown region".
const char* region_name(char region);

}  // namespace vurk
