// The cartridge: verified copies of the user's ROM in the settings folder, the ROM bytes of the
// running game, and the parallel-interface DMA that reads them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "recomp.h"

namespace recomp {

// Results of select_rom.
enum RomImportResult : int {
    rom_stored = 0,
    rom_file_unreadable = 1,
    rom_not_a_rom = 2,
    rom_other_game = 3,
    rom_wrong_image = 5,
    rom_game_not_registered = 6,
};

// Imports the user's file as the stored ROM of a registered game, in big-endian order.
int select_rom(const std::filesystem::path& path, const std::string& game_id);
// Adds every game whose stored copy is its image to the valid set (it never removes one). A copy
// that is there but is not the image is removed; the result names those games.
std::vector<std::string> check_all_stored_roms();
bool is_rom_valid(const std::string& game_id);
bool open_stored_rom(const std::string& game_id);
std::filesystem::path stored_rom_path(const std::string& game_id);

void set_rom_contents(std::vector<uint8_t>&& rom);
std::span<const uint8_t> get_rom();
bool has_rom();

// RDRAM bytes from the cartridge at a physical address (0x10000000 and up). Bytes past the end
// of the ROM read as 0; returns how many came from the ROM.
uint32_t copy_rom_to_rdram(uint8_t* rdram, gpr destination, uint32_t physical, uint32_t length);

// direction 0 reads from the device into RDRAM, anything else writes to it.
void do_dma(uint8_t* rdram, uint32_t completion_queue, gpr rdram_address, uint32_t physical, uint32_t size,
            uint32_t direction);

} // namespace recomp
