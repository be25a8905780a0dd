/*
 * Walks the decoded microcode text from every known way in and records what it reaches. Each word
 * is decoded once. The walk is seeded with the entry, the configured indirect targets and the
 * big-endian jump-table entries in the data image. A worklist then follows fall-through, delay
 * slots, return addresses and static targets, and fills Program's starts, slots, targets and
 * jr_targets. The first address outside the text, a refused instruction or a control transfer in a
 * delay slot ends the walk with an exit_translation Error. An mtc0 to a DP register only adds a
 * warning.
 */
#include <fmt/format.h>

#include <deque>

#include "ucodegen/translate.h"

namespace ucodegen {
namespace {

// Gives messages like "0x080: what (word 0x12345678)". The width 5 includes the 0x, so the pc
// shows three hex digits and the word shows eight.
Error translation_error(uint32_t pc, uint32_t word, const std::string& what) {
    return Error(exit_translation, fmt::format("{:#05x}: {} (word {:#010x})", pc, what, word));
}

// Reads size bytes as a big-endian value: the bytes 0x10, 0x80 with size 2 give 0x1080. The caller
// masks the result to an IMEM offset, so any upper bits do not matter.
uint32_t table_entry(const std::vector<uint8_t>& data, uint32_t at, uint32_t size) {
    uint32_t value = 0;
    for (uint32_t k = 0; k < size; ++k) value = (value << 8) | data[at + k];
    return value;
}

}  // namespace

Program analyse(const Config& config, const std::vector<uint32_t>& text, const std::vector<uint8_t>& data) {
    Program p;
    // Only the 12-bit IMEM offset is kept: text_address 0x04001080 gives base 0x080. Every pc
    // below lives in this space.
    p.base = config.text_address & 0xFFF;
    for (uint32_t word : text) p.code.push_back(decode(word));

    std::deque<uint32_t> work;
    // insert(...).second is true only for a new start, so each pc is queued at most once and loops
    // in the microcode still end the walk. The error names the instruction that led out of the
    // text, or word 0 when that instruction is itself outside.
    auto reach = [&](uint32_t pc, uint32_t from, const char* why) {
        if (!p.contains(pc)) {
            throw translation_error(from, p.contains(from) ? p.at(from).word : 0,
                                    fmt::format("{} {:#05x} lies outside the text", why, pc));
        }
        if (p.starts.insert(pc).second) work.push_back(pc);
    };
    auto jr_target = [&](uint32_t pc, uint32_t from, const char* why) {
        p.jr_targets.insert(pc);
        p.targets.insert(pc);
        reach(pc, from, why);
    };

    const uint32_t entry = config.entry & 0xFFC;
    p.targets.insert(entry);
    reach(entry, entry, "the entry");
    // No instruction leads to these addresses, so an error about them is reported at the entry.
    for (uint32_t target : config.indirect_targets) jr_target(target & 0xFFC, entry, "the indirect target");
    for (const JumpTable& jt : config.jump_tables) {
        for (uint32_t i = 0; i < jt.count; ++i) {
            const uint32_t at = jt.dmem + i * jt.entry_size;
            const uint32_t value = table_entry(data, at, jt.entry_size);
            // This is checked here rather than left to reach, so that the message names the table
            // and the entry index.
            if (!p.contains(value & 0xFFC)) {
                throw Error(exit_translation, fmt::format("jump table at DMEM {:#05x}: entry {} ({:#x}) lies outside the text",
                                                          jt.dmem, i, value));
            }
            jr_target(value & 0xFFC, entry, "the jump-table entry");
        }
    }

    while (!work.empty()) {
        const uint32_t pc = work.front();
        work.pop_front();
        const Instruction& in = p.at(pc);
        const Flow f = flow(in);
        // With unsupported = "exit" the address stays in starts but adds no successors.
        if (f == Flow::unsupported) {
            if (!config.unsupported_exits) throw translation_error(pc, in.word, fmt::format("unsupported instruction {}", in.name));
            continue;  // the translation exits here
        }
        // The mask folds rd into 0 to 15, so c8 to c15 and c24 to c31 draw the warning.
        if (in.op == Op::mtc0 && (in.rd & 15) >= 8) {
            p.warnings.push_back(fmt::format("{:#05x}: mtc0 to DP register c{} is ignored", pc, in.rd));
        }
        if (f == Flow::stop) continue;
        if (f == Flow::next) {
            reach((pc + 4) & 0xFFC, pc, "execution falls through to");
            continue;
        }
        // A branch or jump: the delay slot belongs to it.
        const uint32_t slot = (pc + 4) & 0xFFC;
        if (!p.contains(slot)) throw translation_error(pc, in.word, fmt::format("the delay slot {:#05x} lies outside the text", slot));
        const Instruction& slot_in = p.at(slot);
        const Flow slot_flow = flow(slot_in);
        // The slot must fall through. An unsupported slot passes only when unsupported = "exit"; a
        // j inside a beq's slot is refused here.
        if (slot_flow != Flow::next && !(slot_flow == Flow::unsupported && config.unsupported_exits)) {
            if (slot_flow == Flow::unsupported) {
                throw translation_error(slot, slot_in.word, fmt::format("unsupported instruction {}", slot_in.name));
            }
            throw translation_error(slot, slot_in.word,
                                    fmt::format("{} in the delay slot of the {} at {:#05x}", slot_in.name, in.name, pc));
        }
        if (slot_in.op == Op::mtc0 && (slot_in.rd & 15) >= 8) {
            p.warnings.push_back(fmt::format("{:#05x}: mtc0 to DP register c{} is ignored", slot, slot_in.rd));
        }
        p.slots.insert(slot);
        // after is past the delay slot: the return address for linking instructions and the
        // fall-through of a conditional branch. jr and jalr have no static target and rely on
        // jr_targets.
        const uint32_t after = (pc + 8) & 0xFFC;
        if (links(in)) jr_target(after, pc, "the return address");
        if (f == Flow::branch || f == Flow::jump) {
            const uint32_t target = static_target(in, pc);
            p.targets.insert(target);
            reach(target, pc, "the target");
        }
        // j, jal, jr and jalr never fall through; only conditional branches do.
        if (f == Flow::branch) reach(after, pc, "execution falls through to");
    }
    return p;
}

}  // namespace ucodegen
