// The extended display-list commands: a process-wide table of 52 handlers that commands with the
// processor's extended opcode reach through their low 24 bits.
#pragma once

#include "prism/display_list.h"

namespace Prism::ExtendedGBI {

inline constexpr uint32_t CommandCount = 52;

void setupTable();
void dispatch(State *state, DisplayList **cursor);

} // namespace Prism::ExtendedGBI
