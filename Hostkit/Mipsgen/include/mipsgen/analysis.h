#pragma once
// Finds a function's jump tables so that an indirect jump through one becomes a dispatch over
// its known targets.
#include <cstdint>
#include <vector>

#include "mipsgen/context.h"
#include "mipsgen/decoder.h"

namespace Mipsgen {

struct RegisterState {
    uint32_t lui_value = 0;
    int32_t addiu_value = 0;
    uint32_t addu_vram = 0;
    uint8_t addend_reg = 0;
    bool has_lui = false;
    bool has_addiu = false;
    bool has_addend = false;
    uint32_t load_lw_vram = 0;
    uint32_t load_addu_vram = 0;
    uint32_t load_address = 0;
    uint8_t load_addend_reg = 0;
    bool has_load = false;
};

struct JumpTable {
    uint32_t vram = 0;
    uint32_t addend_register = 0;
    uint32_t rom = 0;
    uint32_t lw_vram = 0;
    uint32_t addu_vram = 0;
    uint32_t jr_vram = 0;
    uint16_t section_index = 0;
    std::vector<uint32_t> entries;
};

bool analyze_function(const Context& context, const Function& function,
                      const std::vector<Instruction>& instructions, std::vector<JumpTable>& out_tables);

} // namespace Mipsgen
