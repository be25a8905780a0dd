// Save memory: an image of the cartridge's EEPROM, SRAM or FlashRAM in host memory, mirrored to a
// save file in the settings folder by the saving thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "recomp/game.h"

namespace recomp {

uint32_t get_save_size(SaveType type);

// The running game's save type, set by the start before the saving thread.
void set_running_save_type(SaveType type);
SaveType running_save_type();
bool sram_allowed();
bool eeprom_allowed();
bool flashram_allowed();

// Reads the current game's save file (or its ".bak") into a buffer sized for its save type and
// starts the saving thread; once per process.
void start_saving_thread(uint8_t* rdram);
void join_saving_thread();

std::filesystem::path get_save_file_path();
// Waits until the saving thread has written what it was given, then reads the other file.
void change_save_file(const std::filesystem::path& subfolder, const std::string& stem);

// Buffer writers and reader. A range that does not lie inside the buffer is refused (false) and
// leaves the buffer and RDRAM as they are. The writers never wait for the disk.
bool save_write_bytes(const void* source, uint32_t offset, uint32_t count);
bool save_write_from_rdram(const uint8_t* rdram, gpr guest_address, uint32_t offset, uint32_t count);
bool save_fill(uint32_t offset, uint32_t count, uint8_t value);
bool save_read_to_rdram(uint8_t* rdram, gpr guest_address, uint32_t offset, uint32_t count);

} // namespace recomp
