#pragma once
// What the game's pad read shares with the per-frame update.
#include <atomic>
#include <cstdint>

#include "devices/pads.h"

namespace vurk {

// Game reads of port 1 so far; a latched key tap lives until this moves on.
extern std::atomic<uint64_t> g_port1_reads;

// Copies one port's published state under the port lock; counts a port-1 read when connected.
bool take_port_state(unsigned port, PortState& out);

// The game's reads start over with the input: no drops counted, no last buttons.
void reset_pad_reads();

}  // namespace vurk
