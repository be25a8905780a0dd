// Games the runtime can start, and the settings folder that holds their stored ROMs and saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "recomp.h"

namespace recomp {

enum class SaveType : uint32_t { None = 0, Eep4k = 1, Eep16k = 2, Sram = 3, Flashram = 4, AllowAll = 5 };

struct GameRegistration {
    // XXH3-64 (seed 0) of the whole big-endian ROM image.
    uint64_t rom_hash = 0;
    // Name in the ROM header at offset 0x20.
    std::string internal_name;
    std::string display_name;
    // Registry key; stem of the stored ROM and of the save file.
    std::string game_id;
    // Empty: the game takes no mods.
    std::string mod_game_id;
    SaveType save_type = SaveType::None;
    uint8_t reserved[16] = {};
    bool rom_check_flag = false;
    std::vector<uint8_t> (*decompress_rom)(std::vector<uint8_t>&& rom) = nullptr;
    bool rom_is_compressed = false;
    gpr entry_address = 0;
    recomp_func_t* entry = nullptr;
    recomp_func_t* thread_create_callback = nullptr;
    recomp_func_t* init_callback = nullptr;
};

void set_config_path(const std::filesystem::path& path);
std::filesystem::path get_config_path();

// An empty display name ends the process; a game id registered before keeps its first record.
bool register_game(const GameRegistration& registration);

} // namespace recomp
