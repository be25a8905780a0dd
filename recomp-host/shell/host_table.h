#pragma once
// The host function table handed to the game library: a constant array of the process. It names
// functions of every room the game calls into, so it lives in the host's composition root beside
// main, which hands it to the first run's loader.
#include <span>

#include "builder/game_abi.h"

namespace vurk {

std::span<const vurk_host_function, VURK_HOST_FUNCTION_COUNT> host_function_table();

}  // namespace vurk
