#pragma once
// Events: numbered points where running code invites mods' callbacks to run. One table for the
// process, sized, filled and ordered while mods load and only read afterwards.

#include "recomp.h"

#include <cstddef>
#include <cstdint>

namespace recomp::mods {

class ModContext;

void resize_event_callbacks(size_t count);
// The index must be below the table's size.
void add_event_callback(size_t event_index, size_t mod_index, recomp_func_t* function);
// Each event's callbacks by the position of their mods in the mod order, earliest first.
void sort_event_callbacks(const ModContext& context);
void clear_event_callbacks();
size_t num_event_callback_lists();

// Runs every callback of the event, each from the registers of the trigger; the caller keeps its
// registers. An index out of range ends the process.
void recomp_trigger_event(uint8_t* rdram, recomp_context* ctx, uint32_t event_index);

}  // namespace recomp::mods
