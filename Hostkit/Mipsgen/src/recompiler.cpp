/*
 * Translates one MIPS function into generated source through a Generator. recompile_function
 * decodes the function's words, gathers branch, jump and jump-table targets as labels, then walks
 * the instructions in address order. For each instruction it passes a relocation cursor and the
 * link and likely-slot state carried over from the previous instruction to process_instruction.
 * process_instruction prints a disassembly comment and gives the instruction to
 * detail::translate_special. It then dispatches through the binary, unary, branch and store
 * tables. recompile_function_c runs the same path with a CGenerator writing to the given stream.
 */
#include "mipsgen/recompiler.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <fmt/ostream.h>

#include "mipsgen/cgenerator.h"
#include "translate_internal.h"

namespace Mipsgen {
namespace {

using detail::RelocInfo;


// Emits an FR-mode check on the one FPR field (fd, fs or ft) that the operand kind names; kinds
// with no FPR field emit nothing.
void emit_fr_check(Generator& gen, const InstructionOperands& ops, OperandKind kind) {
    switch (fpr_field(kind)) {
    case FprField::Fd: gen.emit_check_fr(ops.fd); break;
    case FprField::Fs: gen.emit_check_fr(ops.fs); break;
    case FprField::Ft: gen.emit_check_fr(ops.ft); break;
    case FprField::None: break;
    }
}

// Only single- or double-float kinds get a NaN check, and dbl tells the generator which width to
// test; every other kind returns before the switch.
void emit_nan_check(Generator& gen, const InstructionOperands& ops, OperandKind kind) {
    if (!is_single_float(kind) && !is_double_float(kind)) return;
    const bool dbl = is_double_float(kind);
    switch (fpr_field(kind)) {
    case FprField::Fd: gen.emit_check_nan(ops.fd, dbl); break;
    case FprField::Fs: gen.emit_check_nan(ops.fs, dbl); break;
    case FprField::Ft: gen.emit_check_nan(ops.ft, dbl); break;
    case FprField::None: break;
    }
}

// Looks only at relocs[cursor]. The caller keeps the cursor at the first reloc at or after vram,
// so a reloc applies only when its address equals this instruction's vram exactly. Otherwise the
// default RelocInfo comes back with applies false. Non-reference relocs into absolute or
// non-relocatable sections keep applies and the raw section but no kind, so the immediate is used
// as it stands.
RelocInfo relocation_for(const Context& ctx, const Section& section, size_t cursor, uint32_t vram) {
    RelocInfo info;
    if (section.relocs.empty() || cursor >= section.relocs.size() || section.relocs[cursor].address != vram) return info;
    const Reloc& r = section.relocs[cursor];
    info.applies = true;
    // Maps a section index through section_redirects and returns it unchanged when no redirect
    // exists.
    auto redirect = [&](uint16_t s) {
        auto it = ctx.section_redirects.find(s);
        return it == ctx.section_redirects.end() ? s : it->second;
    };
    if (!r.is_reference) {
        // An index past ctx.sections that is not SECTION_ABSOLUTE counts as movable, so it keeps
        // its kind and gets redirected.
        const bool fixed_target = r.target_section == SECTION_ABSOLUTE ||
                                  (r.target_section < ctx.sections.size() && !ctx.sections[r.target_section].relocatable);
        info.section = r.target_section;
        if (fixed_target) return info;
        info.kind = r.type;
        info.target_offset = r.target_offset;
        info.section = redirect(r.target_section);
        return info;
    }
    info.kind = r.type;
    info.target_offset = r.target_offset;
    // Only 26-bit jump, HI16 and LO16 references carry a symbol; other reference types keep kind
    // and offset but have_symbol stays false.
    if (r.type == R_MIPS_26 || r.type == R_MIPS_HI16 || r.type == R_MIPS_LO16) {
        info.has_symbol = true;
        info.symbol = r.symbol_index;
    }
    const uint16_t ts = r.target_section;
    // Event and import targets always keep their relocation, and when every base section is
    // relocatable nothing is dropped; this test reads base_sections, not sections.
    if ((r.type == R_MIPS_HI16 || r.type == R_MIPS_LO16) && ts != SECTION_EVENT && ts != SECTION_IMPORT &&
        !ctx.all_base_sections_relocatable &&
        (ts == SECTION_ABSOLUTE || (ts < ctx.base_sections.size() && !ctx.base_sections[ts].relocatable))) {
        // The target cannot move, so the immediate already holds its address.
        info.kind = 0;
        info.has_symbol = false;
    }
    info.section = redirect(ts);
    return info;
}

} // namespace

// Returns false on any failure. The out flags are reset first: out_link_pending may be set by the
// special translation through the scope, and out_is_likely marks a likely branch. The instruction
// is copied so the table-load rewrite below leaves st.instructions untouched.
bool process_instruction(FunctionState& st, size_t k, bool indent, bool emit_link_label, int link_index,
                         size_t reloc_cursor, bool& out_link_pending, bool& out_is_likely) {
    out_link_pending = false;
    out_is_likely = false;
    const Function& f = st.function;
    Generator& gen = st.generator;
    std::ostream& out = st.output;
    Instruction in = st.instructions[k];
    const uint32_t vram = in.vram;

    // Insertions are keyed by instruction index and printed before that instruction; index -1 is
    // reserved for the function opening.
    if (auto it = f.insertions.find(static_cast<int32_t>(k)); it != f.insertions.end()) {
        fmt::print(out, "    {}\n", it->second);
        if (indent) out << "    ";
    }
    out << "    ";
    std::string text = disassemble(in, TargetStyle::Label);
    // Tabs in the disassembly become spaces before the text goes into the comment.
    std::replace(text.begin(), text.end(), '\t', ' ');
    gen.emit_comment(fmt::format("0x{:08X}: {}", vram, text));

    // The table's entry load becomes the entry's address; the jump dispatches on the index.
    if (st.table_loads.contains(vram)) in.id = InstrId::addiu;

    const Section& section = st.context.sections[f.section_index];
    const RelocInfo reloc = relocation_for(st.context, section, reloc_cursor, vram);
    if (indent) out << "    ";

    // The scope bundles this instruction's state for the detail translators. translate_special may
    // set handled; a false return aborts the whole instruction.
    detail::InstrScope scope{st, k, in, indent, link_index, reloc_cursor, reloc, out_link_pending};
    bool handled = false;
    if (!detail::translate_special(scope, handled)) return false;

    InstructionOperands ops;
    ops.rd = in.rd();
    ops.rs = in.rs();
    ops.rt = in.rt();
    ops.sa = in.sa();
    ops.fd = in.fd();
    ops.fs = in.fs();
    ops.ft = in.ft();
    ops.cop1_cs = in.rd();
    ops.imm16 = in.imm16();
    ops.reloc_kind = reloc.kind;
    ops.reloc_section = reloc.section;
    ops.reloc_target_offset = reloc.target_offset;
    // Relocations are tagged as references only when they carry a symbol and the function state
    // asks for tagging.
    ops.reloc_as_reference = reloc.has_symbol && st.tag_reference_relocs;

    // The tables are tried in order: binary, unary, branch, store. The first match emits code and
    // marks the instruction handled.
    if (const BinaryOp* op = find_binary_op(in.id)) {
        out << "    ";
        // FR checks cover the output and both operands, while NaN checks cover only the two inputs
        // and are followed by a fresh indented line.
        if (op->check_fr) {
            emit_fr_check(gen, ops, op->output);
            emit_fr_check(gen, ops, op->operands.operands[0]);
            emit_fr_check(gen, ops, op->operands.operands[1]);
        }
        if (op->check_nan) {
            emit_nan_check(gen, ops, op->operands.operands[0]);
            emit_nan_check(gen, ops, op->operands.operands[1]);
            out << "\n    ";
        }
        gen.process_binary_op(*op, ops);
        handled = true;
    } else if (const UnaryOp* op = find_unary_op(in.id)) {
        out << "    ";
        if (op->check_fr) {
            emit_fr_check(gen, ops, op->output);
            emit_fr_check(gen, ops, op->input);
        }
        if (op->check_nan) {
            emit_nan_check(gen, ops, op->input);
            out << "\n    ";
        }
        gen.process_unary_op(*op, ops);
        handled = true;
    } else if (const BranchOp* op = find_branch_op(in.id)) {
        out << "    ";
        gen.emit_branch_condition(*op, ops);
        out << "    ";
        // The branch body emitted here sits between the condition and the close. A failed target
        // translation aborts the instruction.
        if (!detail::translate_branch_target(scope, *op, in.branch_target())) return false;
        out << "    ";
        gen.emit_branch_close();
        // A likely branch makes the caller wrap the following delay-slot instruction in a skip
        // label.
        out_is_likely = op->likely;
        handled = true;
    } else if (const StoreOp* op = find_store_op(in.id)) {
        out << "    ";
        // Of the store ops, only sdc1 checks FR mode on its value register.
        if (op->kind == StoreOpKind::Sdc1) emit_fr_check(gen, ops, op->value);
        gen.process_store_op(*op, ops);
        handled = true;
    }

    // Anything neither translate_special nor the four tables handled is reported with its
    // disassembly and fails the function.
    if (!handled) {
        fmt::print(stderr, "Unhandled instruction: {}\n", disassemble(in));
        return false;
    }
    // The caller sets emit_link_label for the instruction right after one that asked for a link.
    // The after_N label therefore lands past that instruction.
    if (emit_link_label) {
        out << "    ";
        gen.emit_label(fmt::format("after_{}", link_index));
    }
    return true;
}

// Emits the function start, an optional trace call and the -1 opening insertion before the stub
// check, so a stubbed function's body is exactly that opening. Returns false when analysis or any
// instruction fails.
bool recompile_function(Generator& gen, const Context& context, size_t function_index, std::ostream& output,
                        StaticFunctionLists& static_funcs, bool tag_reference_relocs) {
    const Function& f = context.functions[function_index];
    gen.emit_function_start(f.name, function_index);
    if (context.trace_calls) output << "    TRACE_ENTRY()\n";
    // The function's opening insertion runs in a stub too: a route that replaces the body is one.
    if (auto it = f.insertions.find(-1); it != f.insertions.end()) fmt::print(output, "    {}\n", it->second);
    if (f.stubbed) {
        gen.emit_function_end();
        return true;
    }

    std::vector<Instruction> instructions;
    instructions.reserve(f.words.size());
    std::set<uint32_t> labels;
    for (size_t k = 0; k < f.words.size(); ++k) {
        // Each stored word is byte-swapped before decoding. The k-th word sits at f.vram + 4k, so
        // for k = 3 that is f.vram + 0xC.
        const Instruction in = decode(__builtin_bswap32(f.words[k]), f.vram + 4 * static_cast<uint32_t>(k));
        // labels is an ordered set, so next_label can walk it in ascending address alongside the
        // instruction loop.
        if (in.is_branch()) labels.insert(in.branch_target());
        if (in.id == InstrId::j) labels.insert(in.jump_target());
        instructions.push_back(in);
    }

    std::vector<JumpTable> tables;
    if (!analyze_function(context, f, instructions, tables)) {
        fmt::print(stderr, "Failed to analyze {}\n", f.name);
        output.clear();
        return false;
    }
    std::unordered_set<uint32_t> table_loads;
    // Each table's load address is marked for rewriting in process_instruction, and every entry
    // address becomes a label.
    for (const JumpTable& table : tables) {
        table_loads.insert(table.lw_vram);
        labels.insert(table.entries.begin(), table.entries.end());
    }

    FunctionState state{gen, context, f, function_index, instructions, tables, table_loads, output, static_funcs,
                        tag_reference_relocs};
    const std::vector<Reloc>& relocs = context.sections[f.section_index].relocs;
    size_t cursor = 0;
    // skip_count numbers the skip_N labels around likely delay slots, and link_count numbers the
    // after_N labels.
    int skip_count = 0, link_count = 0;
    bool link_pending = false, in_likely_slot = false;
    auto next_label = labels.begin();
    for (size_t k = 0; k < instructions.size(); ++k) {
        const uint32_t vram = instructions[k].vram;
        // After a likely branch, the delay-slot instruction is preceded by goto skip_N and
        // followed by the label skip_N.
        if (in_likely_slot) gen.emit_goto(fmt::format("skip_{}", skip_count));
        // At most one label is printed per instruction, namely the next target at or below the
        // current address.
        if (next_label != labels.end() && *next_label <= vram) {
            gen.emit_label(fmt::format("L_{:08X}", *next_label));
            ++next_label;
        }
        // The cursor only moves forward, to the first reloc whose address is not below vram. Past
        // the end it is clamped to the last index so relocs[cursor] stays valid; relocation_for's
        // exact address match then finds nothing.
        if (!relocs.empty()) {
            while (cursor < relocs.size() && relocs[cursor].address < vram) ++cursor;
            if (cursor == relocs.size()) cursor = relocs.size() - 1;
        }
        bool instr_link = false, instr_likely = false;
        bool ok = false;
        // Exceptions from the generator are printed and leave ok false, so they fail the function
        // like a false return.
        try {
            ok = process_instruction(state, k, false, link_pending, link_count, cursor, instr_link, instr_likely);
        } catch (const std::exception& e) {
            // A generator refuses an operand it cannot spell; the function fails like any other.
            fmt::print(stderr, "{}", e.what());
        }
        if (!ok) {
            fmt::print(stderr, "Error in recompiling {}, clearing output file\n", f.name);
            output.clear();
            return false;
        }
        // The link request shifts by one instruction. The counter advances only after the
        // instruction that printed after_N, keeping each N unique.
        if (link_pending) ++link_count;
        link_pending = instr_link;
        if (in_likely_slot) {
            output << "    ";
            gen.emit_label(fmt::format("skip_{}", skip_count));
            ++skip_count;
        }
        in_likely_slot = instr_likely;
    }
    gen.emit_function_end();
    return true;
}

// Binds a CGenerator to output and runs the shared recompilation path with it.
bool recompile_function_c(const Context& context, size_t function_index, std::ostream& output,
                          StaticFunctionLists& static_funcs, bool tag_reference_relocs) {
    CGenerator generator(output);
    return recompile_function(generator, context, function_index, output, static_funcs, tag_reference_relocs);
}

} // namespace Mipsgen
