#pragma once
// Redirecting a native function: its first bytes become an absolute jump to other code, which
// from then on runs for every call of it; the saved bytes put it back.

#include "mods/code_handle.h"

#include <array>
#include <cstdint>

namespace recomp::mods {

using FunctionEntryBytes = std::array<uint8_t, 16>;

FunctionEntryBytes read_function_entry(recomp_func_t* function);
// mov rax, target; jmp rax in the first 12 bytes. False when the code cannot be written.
bool patch_function_entry(recomp_func_t* function, GenericFunction target);
bool restore_function_entry(recomp_func_t* function, const FunctionEntryBytes& saved);

}  // namespace recomp::mods
