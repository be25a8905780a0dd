// Calls, jumps, returns, jump-table dispatch, delay slots and the system instructions that no
// operation table describes.
#include <fmt/format.h>

#include "translate_internal.h"

namespace Mipsgen::detail {
namespace {

// Example: 0x80001234 gives L_80001234.
std::string label_for(uint32_t target) { return fmt::format("L_{:08X}", target); }

// One past the last instruction, so inside tests the half-open range.
uint32_t function_end(const Function& f) { return f.vram + 4 * static_cast<uint32_t>(f.words.size()); }

bool inside(const Function& f, uint32_t t) { return t >= f.vram && t < function_end(f); }

// The instruction after a jump runs before it takes effect, so it is translated first.
bool delay_slot(InstrScope& s, bool indent) {
    FunctionState& st = s.state;
    // A jump that is the function's last instruction has no slot to translate, and that counts as
    // success.
    if (s.index + 1 >= st.instructions.size()) return true;
    const std::vector<Reloc>& relocs = st.context.sections[st.function.section_index].relocs;
    size_t cursor = s.reloc_cursor;
    // The cursor moves at most one step, and never past the last relocation, when the current one
    // lies before the slot's address. This lets the slot see its own relocation.
    if (cursor + 1 < relocs.size() && relocs[cursor].address < s.instr.vram + 4) ++cursor;
    bool link = false, likely = false;
    // The slot places no link label, and its own link and likely results are discarded.
    return process_instruction(st, s.index + 1, indent, false, s.link_index, cursor, link, likely);
}

void link_jump(InstrScope& s) {
    // Only a call that links jumps to the after_ label numbered by link_index.
    if (!s.link_pending) return;
    s.state.output << "    ";
    s.state.generator.emit_goto(fmt::format("after_{}", s.link_index));
}

bool call(InstrScope& s, uint32_t target, bool tail, bool indent) {
    FunctionState& st = s.state;
    const Context& ctx = st.context;
    const Function& f = st.function;
    std::ostream& out = st.output;
    Generator& gen = st.generator;
    // A tail call does not return here, so it does not link.
    s.link_pending = !tail;

    // An event relocation becomes a trigger of the event numbered by its symbol, with no function
    // lookup.
    if (s.reloc.applies && s.reloc.section == SECTION_EVENT) {
        if (indent) out << "    ";
        if (!delay_slot(s, false)) return false;
        out << "    ";
        gen.emit_trigger_event(s.reloc.symbol);
        link_jump(s);
        return true;
    }

    CallTarget answer = CallTarget::None;
    size_t callee = 0;
    std::string static_name;
    if (!s.reloc.has_symbol) {
        // A relocation's section is used only when it applies and is below 65500; otherwise the
        // caller's own section is searched.
        const uint16_t section = (s.reloc.applies && s.reloc.section < 65500) ? s.reloc.section : f.section_index;
        answer = ctx.find_function_for_call(section, target, callee);
        switch (answer) {
        case CallTarget::Found:
            break;
        case CallTarget::InsideSection:
            // Example: section 2 and target 0x80012340 give static_2_80012340.
            static_name = fmt::format("static_{}_{:08X}", f.section_index, target);
            // A caller without a list for this section gets no record of the target; the call
            // itself is still emitted by name.
            if (f.section_index < st.static_funcs.size()) st.static_funcs[f.section_index].push_back(target);
            break;
        case CallTarget::Ambiguous:
            // With lookup_all_calls set, the message is left out, but the call is still made by a
            // lookup of the address at run time.
            if (!ctx.lookup_all_calls)
                fmt::print(stderr, "[Info] Ambiguous jal target 0x{:08X} in function {}, falling back to function lookup\n",
                           target, f.name);
            break;
        case CallTarget::None:
            fmt::print(stderr, "No function found for jal target: 0x{:08X}\n", target);
            return false;
        }
    } else {
        // A symbol relocation on a call must be R_MIPS_26.
        if (s.reloc.kind != R_MIPS_26) {
            fmt::print(stderr, "Unsupported reloc type {} on jal instruction in {}\n", s.reloc.kind, f.name);
            return false;
        }
        if (!ctx.skip_base_addend_check) {
            uint32_t offset = 0;
            if (s.reloc.section == SECTION_IMPORT) {
                // A symbol index out of range compares as ~0u, so it fails unless the target
                // offset is also ~0u.
                offset = s.reloc.symbol < ctx.imports.size() ? ctx.imports[s.reloc.symbol].base.section_offset : ~0u;
            } else {
                offset = s.reloc.symbol < ctx.base_symbols.size() ? ctx.base_symbols[s.reloc.symbol].section_offset : ~0u;
            }
            if (offset != s.reloc.target_offset) {
                fmt::print(stderr, "Function {} uses a MIPS_R_26 addend, which is not supported yet\n", f.name);
                return false;
            }
        }
    }

    if (indent) out << "    ";
    // The delay slot is emitted before the call, because it runs first on the console.
    if (!delay_slot(s, false)) return false;
    out << "    ";
    // Symbol relocations come first, then run-time lookup, then a name within the section, then a
    // known function by index.
    if (s.reloc.has_symbol) {
        gen.emit_function_call_reference_symbol(ctx, s.reloc.section, s.reloc.symbol, s.reloc.target_offset);
    } else if (answer == CallTarget::Ambiguous) {
        gen.emit_function_call_lookup(target);
    } else if (answer == CallTarget::InsideSection) {
        gen.emit_named_function_call(static_name);
    } else {
        gen.emit_function_call(ctx, callee);
    }
    link_jump(s);
    return true;
}

// The member pointer chooses which instruction address is compared; the first match wins, and
// nullptr means none.
const JumpTable* table_with(const std::vector<JumpTable>& tables, uint32_t JumpTable::*field, uint32_t vram) {
    for (const JumpTable& t : tables)
        if (t.*field == vram) return &t;
    return nullptr;
}

} // namespace

bool translate_special(InstrScope& s, bool& handled) {
    FunctionState& st = s.state;
    const Context& ctx = st.context;
    const Function& f = st.function;
    std::ostream& out = st.output;
    Generator& gen = st.generator;
    const Instruction& in = s.instr;
    const uint32_t vram = in.vram;
    // When handled is false, the caller uses the ordinary operation table. A false return means
    // the translation failed.
    handled = true;

    switch (in.id) {
    case InstrId::j:
    case InstrId::b: {
        const uint32_t t = in.id == InstrId::j ? in.jump_target() : in.branch_target();
        if (t == vram) {
            // The console's idle loop: the thread waits for good.
            out << "    ";
            gen.emit_pause_self();
            return true;
        }
        // A jump outside the function is allowed only to an address where a function starts, and
        // then it becomes a call followed by a return.
        if (!inside(f, t)) {
            if (!ctx.functions_at_vram.contains(t)) {
                fmt::print(stderr, "Unhandled branch in {} at 0x{:08X} to 0x{:08X}\n", f.name, vram, t);
                return false;
            }
            fmt::print("[Info] Tail call in {} to 0x{:08X}\n", f.name, t);
            if (!call(s, t, true, false)) return false;
            out << "    ";
            gen.emit_return(ctx, st.function_index);
            return true;
        }
        // A jump inside the function becomes a goto after its delay slot.
        if (!delay_slot(s, false)) return false;
        out << "    ";
        gen.emit_goto(label_for(t));
        return true;
    }
    case InstrId::jal:
        return call(s, in.jump_target(), false, false);
    case InstrId::jr: {
        if (in.rs() == 31) {
            if (!delay_slot(s, false)) return false;
            out << "    ";
            gen.emit_return(ctx, st.function_index);
            return true;
        }
        // A `jr` recorded by the analysis becomes a switch on the index in rs. Each case jumps to
        // the label of its entry, and the default reports the `jr` and table addresses.
        if (const JumpTable* table = table_with(st.jump_tables, &JumpTable::jr_vram, vram)) {
            if (!delay_slot(s, false)) return false;
            out << "    ";
            gen.emit_switch(ctx, *table, in.rs());
            for (size_t i = 0; i < table->entries.size(); ++i) {
                out << "        ";
                gen.emit_case(static_cast<int>(i), label_for(table->entries[i]));
            }
            out << "        ";
            gen.emit_switch_error(vram, table->vram);
            out << "    ";
            gen.emit_switch_close();
            return true;
        }
        // Any other register jump is treated as a call through the register, followed by a return.
        fmt::print("[Info] Indirect tail call in {}\n", f.name);
        if (!delay_slot(s, false)) return false;
        out << "    ";
        gen.emit_function_call_by_register(in.rs());
        out << "    ";
        gen.emit_return(ctx, st.function_index);
        return true;
    }
    case InstrId::jalr:
        if (in.rd() != 31) {
            fmt::print(stderr, "Invalid return address reg for jalr: f{}\n", in.rd());
            return false;
        }
        // Set before the slot so that the call emitted after it links back.
        s.link_pending = true;
        if (!delay_slot(s, false)) return false;
        out << "    ";
        gen.emit_function_call_by_register(in.rs());
        link_jump(s);
        return true;
    case InstrId::add:
    case InstrId::addu:
        // The table's addu also declares the addend register that the later switch uses.
        if (const JumpTable* table = table_with(st.jump_tables, &JumpTable::addu_vram, vram)) {
            out << "    ";
            gen.emit_jtbl_addend_declaration(*table, static_cast<int>(table->addend_register));
        }
        // The addition itself is an ordinary table entry.
        handled = false;
        return true;
    case InstrId::mult: case InstrId::multu: case InstrId::dmult: case InstrId::dmultu:
    case InstrId::div: case InstrId::divu: case InstrId::ddiv: case InstrId::ddivu:
        out << "    ";
        gen.emit_muldiv(in.id, in.rs(), in.rt());
        return true;
    case InstrId::syscall:
        out << "    ";
        // The translated function returns right after the syscall handler runs.
        gen.emit_syscall(vram);
        out << "    ";
        gen.emit_return(ctx, st.function_index);
        return true;
    case InstrId::break_:
        out << "    ";
        gen.emit_do_break(vram);
        return true;
    case InstrId::nop:
        out << "\n";
        return true;
    case InstrId::mfc0:
    case InstrId::mtc0:
        // Only cop0 register 12, the status register, is supported.
        if (in.rd() != 12) {
            fmt::print(stderr, "Unhandled cop0 register in {}: {}\n", in.id == InstrId::mfc0 ? "mfc0" : "mtc0", in.rd());
            return false;
        }
        out << "    ";
        if (in.id == InstrId::mfc0) gen.emit_cop0_status_read(in.rt());
        else gen.emit_cop0_status_write(in.rt());
        return true;
    case InstrId::cfc1:
    case InstrId::ctc1:
        // Only control register 31 (FCSR) is supported; reads and writes go through the cop1
        // control helpers.
        if (in.fs() != 31) {
            fmt::print(stderr, "Invalid FP control register for {}: {}\n", in.id == InstrId::cfc1 ? "cfc1" : "ctc1", in.fs());
            return false;
        }
        out << "    ";
        if (in.id == InstrId::cfc1) gen.emit_cop1_cs_read(in.rt());
        else gen.emit_cop1_cs_write(in.rt());
        return true;
    default:
        handled = false;
        return true;
    }
}

bool translate_branch_target(InstrScope& s, const BranchOp& op, uint32_t target) {
    FunctionState& st = s.state;
    // Branches that link are calls. Other targets outside the function become tail calls when a
    // function starts there, or else produce a warning and are still emitted as a goto.
    if (op.link) return call(s, target, false, false);
    if (!inside(st.function, target)) {
        if (st.context.functions_at_vram.contains(target)) {
            fmt::print("Tail call in {} to 0x{:08X}\n", st.function.name, target);
            if (!call(s, target, true, true)) return false;
            st.output << "    ";
            st.generator.emit_return(st.context, st.function_index);
            return true;
        }
        fmt::print(stderr, "[Warn] Function {} is branching outside of the function (to 0x{:08X})\n",
                   st.function.name, target);
    }
    // The slot and goto are indented one level deeper than in translate_special.
    if (!delay_slot(s, true)) return false;
    st.output << "        ";
    st.generator.emit_goto(label_for(target));
    return true;
}

} // namespace Mipsgen::detail
