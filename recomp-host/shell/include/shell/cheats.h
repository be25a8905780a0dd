#pragma once
// The game's own cheats offered as test aids, and "cheats.cfg". Game threads ask through atomic
// loads only; the loader and set_cheat serialise on one mutex.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "recomp.h"

namespace vurk {

inline constexpr int cheat_count = 5;

struct CheatInfo {
    const char* key;
    const char* option;
    const char* label;
};

bool parse_cheat_option(std::string_view argument);
// The command line's pass starts here, so only its own cheat options hold for the run.
void clear_command_line_cheats();
void load_cheats_cfg(const std::filesystem::path& settings_folder);
void save_cheats_cfg();
void set_cheat(int index, bool on);
bool cheat_is_on(int index);
CheatInfo cheat_info(int index);
const char* cheat_description(int index);
bool cheats_available(int index);
std::string describe_cheats_on();
std::string describe_cheats_for_ctl();
// Safe from a crash handler: never locks, reads a buffer that no writer touches.
const char* cheats_crash_line();
uint64_t cheat_hits(int index);

}  // namespace vurk

// Host function for the game code: the game's cheat number in a0; answers 1 when it is on.
int vurk_cheat_is_on(uint8_t* rdram, recomp_context* ctx);
