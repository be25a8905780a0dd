#pragma once
// The mod symbol file ("mod_syms.bin"): a mod's sections, functions, relocations and what it
// exchanges with the base game and other mods, read into and written from a translator context.
#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "mipsgen/context.h"

namespace Mipsgen {

enum class ModSymbolsError : int { Ok = 0, BadMagic = 1, BadVersion = 2, Malformed = 3, CodeOutOfRange = 4 };

constexpr uint32_t SELECTOR_EVENT = 0xFFFFFFFD;
constexpr uint32_t SELECTOR_IMPORT = 0xFFFFFFFE;
constexpr uint32_t SELECTOR_LOCAL = 0x80000000;

// `original_sections` maps a base-game section's vrom to its section index.
ModSymbolsError parse_mod_symbols(std::span<const uint8_t> symbol_file, std::span<const uint8_t> code_image,
                                  const std::unordered_map<uint32_t, uint16_t>& original_sections, Context& out);

// The symbol file for a context; empty after an internal error (which is printed).
std::vector<uint8_t> write_mod_symbols(const Context& context);

} // namespace Mipsgen
