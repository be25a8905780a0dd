#pragma once
// A game for mod tests: one code section of two small native functions at known addresses, a
// ROM that holds their MIPS code, and one base event. Every function of it and of the test mods
// appends a marker byte to a trace in guest RAM.

#include "recomp.h"

#include <cstdint>
#include <string>

namespace vurk::testing {

constexpr uint32_t kGameSectionRom = 0x1000;
constexpr uint32_t kGameSectionVram = 0x80100000;
constexpr uint32_t kTracedVram = kGameSectionVram;        // appends 'F'; mods hook it
constexpr uint32_t kReplacedVram = kGameSectionVram + 32; // appends 'G'; mods replace it
constexpr const char* kBaseEvent = "tick";

// Markers of the assembled functions, in their order in the file.
enum class Trace : size_t { F, G, A_entry, A_return, B_entry, B_return, R, E };

// Registers the game's sections, ROM and event with the runtime (again for each test: other
// tests change the runtime's ROM).
void install_synthetic_game();
// The base game's own patch code replaces the traced function with code that appends 'R'
// (true), or there is none (false).
void install_patch_code(bool installed);
recomp_func_t* game_traced_function();
recomp_func_t* game_replaced_function();

// The big-endian MIPS code of one assembled function.
std::string trace_function(Trace which);

std::string read_trace(const uint8_t* rdram);
void clear_trace(uint8_t* rdram);

}  // namespace vurk::testing
