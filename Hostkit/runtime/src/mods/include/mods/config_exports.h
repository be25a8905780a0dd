#pragma once
// What mod code may ask about itself and the runtime: its configuration values, its version and
// file, the save file and the mods folder.

#include "recomp.h"

#include <cstddef>
#include <cstdint>

namespace recomp::mods {

// Registers the ten exports by name; once, at runtime start.
void register_config_exports();

void recomp_get_config_u32(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void recomp_get_config_double(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void recomp_get_config_string(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void recomp_free_config_string(uint8_t* rdram, recomp_context* ctx);
void recomp_get_mod_version(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void recomp_change_save_file(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void recomp_get_save_file_path(uint8_t* rdram, recomp_context* ctx);
void recomp_get_mod_folder_path(uint8_t* rdram, recomp_context* ctx);
void recomp_get_mod_file_path(uint8_t* rdram, recomp_context* ctx, size_t mod_index);
void recomp_is_dependency_met(uint8_t* rdram, recomp_context* ctx, size_t mod_index);

}  // namespace recomp::mods
