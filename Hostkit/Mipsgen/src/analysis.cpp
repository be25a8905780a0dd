/*
 * Follows how registers and word-aligned stack slots get their values, walking the function's
 * instructions once in address order without following branches, to find `jr` instructions whose
 * target was loaded from an address built as lui, optional addiu, addu with an index register,
 * then lw. Stack stores and loads through register 29 carry that state through spills. Each such
 * `jr` yields a JumpTable. The tables are then sorted by address and their entries read from the
 * code image. The analysis fails on a misaligned or negative stack offset, or on a table with no
 * entries.
 */
#include "mipsgen/analysis.h"

#include <algorithm>
#include <fmt/format.h>

namespace Mipsgen {
namespace {

// A `jr` through register 31 is a return, so it never starts a table.
constexpr int kSp = 29;
constexpr int kRa = 31;

// A stack offset usable as a slot index: aligned and non-negative, else reported and refused.
bool stack_slot(int16_t imm, const char* op, const char* dir, std::vector<RegisterState>& slots, size_t& out) {
    if (imm % 4 != 0) {
        fmt::print(stderr, "Invalid alignment on offset for {} {} stack: {}\n", op, dir, imm);
        return false;
    }
    if (imm < 0) {
        fmt::print(stderr, "Negative offset for {} {} stack: {}\n", op, dir, imm);
        return false;
    }
    // Example: an offset of 12 gives slot 3 and grows the list to at least 4 slots, while 6 or -4
    // is refused.
    out = static_cast<size_t>(imm) / 4;
    if (slots.size() < out + 1) slots.resize(out + 1);
    return true;
}

// Reads four bytes as a big-endian word; ok turns false when any of them lies outside the image, a
// negative offset included.
uint32_t read_be32(const std::vector<uint8_t>& image, int64_t offset, bool& ok) {
    if (offset < 0 || static_cast<uint64_t>(offset) + 4 > image.size()) {
        ok = false;
        return 0;
    }
    ok = true;
    return (uint32_t{image[offset]} << 24) | (uint32_t{image[offset + 1]} << 16) |
           (uint32_t{image[offset + 2]} << 8) | uint32_t{image[offset + 3]};
}

} // namespace

bool analyze_function(const Context& context, const Function& function,
                      const std::vector<Instruction>& instructions, std::vector<JumpTable>& out_tables) {
    out_tables.clear();
    // All registers and slots start unknown, and state from one path reaches code on any other
    // path that follows it in address order.
    RegisterState regs[32]{};
    std::vector<RegisterState> slots;

    for (const Instruction& in : instructions) {
        const int rs = in.rs(), rt = in.rt(), rd = in.rd();
        const int16_t imm = static_cast<int16_t>(in.imm16());
        switch (in.id) {
        case InstrId::addiu:
            // Only one addiu is followed: a second addiu on an already adjusted value makes the
            // register unknown.
            regs[rt] = regs[rs];
            if (regs[rt].has_addiu) {
                regs[rt] = {};
            } else {
                regs[rt].addiu_value = imm;
                regs[rt].has_addiu = true;
            }
            break;
        case InstrId::lui:
            regs[rt] = {};
            regs[rt].lui_value = static_cast<uint32_t>(in.imm16()) << 16;
            regs[rt].has_lui = true;
            break;
        case InstrId::lw:
            if (rs == kSp) {
                size_t slot = 0;
                if (!stack_slot(imm, "lw", "from", slots, slot)) return false;
                regs[rt] = slots[slot];
            } else if (regs[rs].has_lui && regs[rs].has_addend) {
                const RegisterState base = regs[rs];
                regs[rt] = {};
                if (imm != 0 && base.has_addiu) break;
                RegisterState& dst = regs[rt];
                dst.load_address = base.lui_value + (imm != 0 ? static_cast<uint32_t>(static_cast<int32_t>(imm))
                                                               : static_cast<uint32_t>(base.addiu_value));
                dst.load_lw_vram = in.vram;
                dst.load_addu_vram = base.addu_vram;
                dst.load_addend_reg = base.addend_reg;
                dst.has_load = true;
            } else {
                regs[rt] = {};
            }
            break;
        case InstrId::sw:
            if (rs == kSp) {
                size_t slot = 0;
                if (!stack_slot(imm, "sw", "to", slots, slot)) return false;
                // The slot keeps the stored register's state, so a later lw from the same offset
                // restores it.
                slots[slot] = regs[rt];
            }
            break;
        case InstrId::jr:
            // Only a register that holds a value loaded from a table becomes a table.
            if (rs != kRa && regs[rs].has_load) {
                JumpTable table;
                table.vram = regs[rs].load_address;
                table.addend_register = regs[rs].load_addend_reg;
                table.lw_vram = regs[rs].load_lw_vram;
                table.addu_vram = regs[rs].load_addu_vram;
                table.jr_vram = in.vram;
                out_tables.push_back(std::move(table));
            }
            break;
        case InstrId::addu: {
            const bool lui_s = regs[rs].has_lui, lui_t = regs[rt].has_lui;
            // Exactly one operand must carry a lui: that one is the base, and the other is
            // recorded as the index register.
            if (lui_s != lui_t) {
                const int base = lui_s ? rs : rt;
                const int addend = lui_s ? rt : rs;
                regs[rd] = regs[base];
                regs[rd].addu_vram = in.vram;
                regs[rd].addend_reg = static_cast<uint8_t>(addend);
                regs[rd].has_addend = true;
            } else if (rs == 0) {
                regs[rd] = regs[rt];
            } else if (rt == 0) {
                regs[rd] = regs[rs];
            } else {
                regs[rd] = {};
            }
            break;
        }
        case InstrId::or_:
        case InstrId::daddu:
            // With one operand being register 0, this is a move, so the other operand's state is
            // copied.
            if (rs != 0 && rt != 0) {
                regs[rd] = {};
            } else {
                regs[rd] = rs == 0 ? regs[rt] : regs[rs];
            }
            break;
        default:
            // Any other instruction that writes a register makes it unknown.
            if (in.writes_rd()) regs[rd] = {};
            if (in.writes_rt()) regs[rt] = {};
            break;
        }
        // Register 0 never holds anything worth following.
        regs[0] = {};
    }

    // Sorted so that each table's walk can stop where the next table begins.
    std::sort(out_tables.begin(), out_tables.end(),
              [](const JumpTable& a, const JumpTable& b) { return a.vram < b.vram; });
    // Computed in 64 bits so that a function at the top of the address space does not wrap.
    const uint64_t fn_end = uint64_t{function.vram} + 4 * function.words.size();
    for (size_t i = 0; i < out_tables.size(); ++i) {
        JumpTable& table = out_tables[i];
        const uint64_t end_bound = i + 1 < out_tables.size() ? out_tables[i + 1].vram : 0xFFFFFFFFull;
        // The table's ROM position uses the same vram-to-ROM offset as its function.
        table.rom = table.vram + function.rom - function.vram;
        table.section_index = function.section_index;
        // Words are taken while each one is an address inside the function. Example: a function at
        // 0x80001000 with 64 words ends at 0x80001100, so a word of 0x80001100 or 0 ends the
        // table.
        for (uint64_t a = table.vram; a < end_bound; a += 4) {
            bool ok = false;
            const uint32_t word = read_be32(context.code_image, static_cast<int64_t>(a) + function.rom - function.vram, ok);
            // The image ends where the walk has nothing more to read.
            if (!ok || word < function.vram || word >= fn_end) break;
            table.entries.push_back(word);
        }
        if (table.entries.empty()) {
            fmt::print("Failed to determine size of jump table at 0x{:08X} for instruction at 0x{:08X}\n",
                       table.vram, table.jr_vram);
            return false;
        }
    }
    return true;
}

} // namespace Mipsgen
