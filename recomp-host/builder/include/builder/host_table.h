#pragma once
// The host function table handed to the game library: a constant array of the process.
#include <span>

#include "builder/game_abi.h"

namespace vurk {

std::span<const vurk_host_function, VURK_HOST_FUNCTION_COUNT> host_function_table();

}  // namespace vurk
