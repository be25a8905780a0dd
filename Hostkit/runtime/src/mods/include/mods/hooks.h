#pragma once
// Hooks: mod functions that run when a base-game function is entered or is about to return.
// One slot per hooked place, holding the hooks of every loaded mod in mod order; sized, filled
// and ordered while mods load and only read afterwards.

#include "recomp.h"

#include <cstddef>
#include <cstdint>

namespace recomp::mods {

class ModContext;

void resize_hook_slots(size_t count);
// The slot must be below the table's size.
void set_hook_slot_is_return(size_t slot, bool is_return);
void add_hook(size_t slot, size_t mod_index, recomp_func_t* function);
// Entry slots run the earliest mod in the mod order first, return slots the latest, so the
// hooks of several mods nest around the function.
void sort_hooks(const ModContext& context);
void clear_hook_slots();
size_t num_hook_slots();

// Runs the slot's hooks, each from the registers the function had here; the function goes on
// with those registers. A slot out of range ends the process.
void run_hook(uint8_t* rdram, recomp_context* ctx, uint64_t slot);

// The getters of the hooked function's return value, for hooks that run at its return.
void register_hook_exports();

}  // namespace recomp::mods
