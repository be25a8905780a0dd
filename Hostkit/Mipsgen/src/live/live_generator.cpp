// Control flow of the live generator: function entry and exit with mod hooks, labels, branch
// blocks, jump tables and calls; then the step that lays the module into executable memory.
#include <cstdio>
#include <cstring>
#include <fmt/format.h>

#include "live_state.h"
#include "osemu/errors.h"

namespace Mipsgen {

using namespace live;

namespace {

// Both values are placeholders written into patchable calls. After `finish`,
// `set_reference_symbol_jump` or `populate_import_symbol_jumps` overwrites them through
// `retarget`. Until then, running such a call jumps to the placeholder address.
constexpr uint64_t kProvisionalReference = static_cast<uint64_t>(-2);
constexpr uint64_t kProvisionalImport = static_cast<uint64_t>(-1);

// Generated functions and hooks all take (rdram, ctx) as their first two System V arguments. This
// copies the pinned registers into rdi and rsi for that shape.
void pass_rdram_and_ctx(x86::Assembler& a) {
    a.mov(x86::rdi, kRdram);
    a.mov(x86::rsi, kCtx);
}

// Pops in exactly the reverse of the push order in `emit_function_start`. The shared error return
// emitted by `finish` relies on the same frame, so both must change together.
void emit_epilogue(x86::Assembler& a) {
    a.pop(kLo);
    a.pop(kHi);
    a.pop(kCop1cs);
    a.pop(kCtx);
    a.pop(kRdram);
    a.ret();
}

} // namespace

// `State` holds the emitter and one entry label per function index, sized by `function_count`.
// Calls to a function can therefore be emitted before that function's body.
LiveGenerator::LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs)
    : state_(std::make_unique<State>(function_count, inputs)) {}

LiveGenerator::~LiveGenerator() = default;

// An index out of range, or one whose entry was already started, flags the generator and emits
// nothing. Binding the entry label resolves every earlier `call_label` to this position.
void LiveGenerator::emit_function_start(const std::string& function_name, uint64_t function_index) {
    State& s = *state_;
    x86::Assembler& a = s.emitter.as();
    s.current_function_name = function_name;
    if (function_index >= s.entry_labels.size() || s.entry_started[function_index]) {
        error_ = true;
        return;
    }
    s.emitter.bind(s.entry_labels[function_index]);
    s.entry_started[function_index] = true;
    // Five callee-saved registers keep the stack 16-byte aligned for calls from the body.
    a.push(kRdram);
    a.push(kCtx);
    a.push(kCop1cs);
    a.push(kHi);
    a.push(kLo);
    a.mov(kRdram, x86::rdi);
    a.mov(kCtx, x86::rsi);
    // hi, lo and the condition start at 0, like the C translation's locals.
    a.xor_(kCop1cs.r32(), kCop1cs.r32());
    a.xor_(kHi.r32(), kHi.r32());
    a.xor_(kLo.r32(), kLo.r32());
    // The entry hook runs as run_hook(rdram, ctx, hook value), after the state registers are set
    // up.
    if (auto hook = s.inputs.entry_func_hooks.find(function_index); hook != s.inputs.entry_func_hooks.end()) {
        pass_rdram_and_ctx(a);
        a.mov(x86::rdx, hook->second);
        s.emitter.call_host(reinterpret_cast<const void*>(s.inputs.run_hook));
    }
}

// Each name in a jump table is resolved against this function's labels. Labels are cleared below,
// so a table can only reach labels of the function that emitted it. A missing name flags the
// generator and leaves that table partly resolved. The storage allocated in `emit_switch` moves
// with its labels so that `finish` can fill it.
void LiveGenerator::emit_function_end() {
    State& s = *state_;
    if (!s.pending_gotos.empty() || s.open_branch) error_ = true;
    for (size_t t = 0; t < s.pending_jump_tables.size(); ++t) {
        State::TableLabels resolved;
        for (const std::string& name : s.pending_jump_tables[t]) {
            auto it = s.labels.find(name);
            if (it == s.labels.end()) {
                error_ = true;
                break;
            }
            resolved.labels.push_back(it->second);
        }
        resolved.table = std::move(s.pending_table_storage[t]);
        s.jump_tables.push_back(std::move(resolved));
    }
    s.pending_jump_tables.clear();
    s.pending_table_storage.clear();
    s.labels.clear();
    s.pending_gotos.clear();
    s.open_branch.reset();
}

// A return hook runs before the frame is torn down, with the same (rdram, ctx, value) arguments as
// the entry hook.
void LiveGenerator::emit_return(const Context&, uint64_t function_index) {
    State& s = *state_;
    x86::Assembler& a = s.emitter.as();
    if (auto hook = s.inputs.return_func_hooks.find(function_index); hook != s.inputs.return_func_hooks.end()) {
        pass_rdram_and_ctx(a);
        a.mov(x86::rdx, hook->second);
        s.emitter.call_host(reinterpret_cast<const void*>(s.inputs.run_hook));
    }
    emit_epilogue(a);
}

// A goto to a label already placed jumps straight to it. A forward goto creates one label per
// name, shared by all later gotos to that name, and `emit_label` later binds it.
void LiveGenerator::emit_goto(const std::string& target) {
    State& s = *state_;
    if (auto placed = s.labels.find(target); placed != s.labels.end()) {
        s.emitter.jump(placed->second);
        return;
    }
    auto [pending, inserted] = s.pending_gotos.try_emplace(target);
    if (inserted) pending->second = s.emitter.new_label();
    s.emitter.jump(pending->second);
}

// A pending forward label is reused so that every goto emitted before this point lands here.
void LiveGenerator::emit_label(const std::string& label_name) {
    State& s = *state_;
    // A name placed twice keeps its first position.
    if (s.labels.contains(label_name)) return;
    Label label;
    if (auto pending = s.pending_gotos.find(label_name); pending != s.pending_gotos.end()) {
        label = pending->second;
        s.pending_gotos.erase(pending);
    } else {
        label = s.emitter.new_label();
    }
    s.emitter.bind(label);
    s.labels.emplace(label_name, label);
}

// Only one branch block may be open at a time. The comparison must be plain or signed 64-bit, on
// whole registers, with no relocation; anything else flags the generator. The emitted jump skips
// the block when the comparison fails. For example, a signed Less jumps on GE. `emit_branch_close`
// binds the skip label after the block's body.
void LiveGenerator::emit_branch_condition(const BranchOp& op, const InstructionOperands& o) {
    State& s = *state_;
    const UnaryOpKind c0 = op.operands.conversions[0];
    const auto low_word = [](OperandKind k) {
        return k == OperandKind::FdU32L || k == OperandKind::FsU32L || k == OperandKind::FtU32L;
    };
    const BinaryOpKind cmp = op.comparison;
    if (s.open_branch || !(c0 == UnaryOpKind::None || c0 == UnaryOpKind::ToS64) ||
        op.operands.conversions[1] != UnaryOpKind::None || low_word(op.operands.operands[0]) ||
        low_word(op.operands.operands[1]) || cmp < BinaryOpKind::Equal || cmp > BinaryOpKind::GreaterEq ||
        o.reloc_kind != 0) {
        error_ = true;
        return;
    }
    // Compare, then jump past the block when the comparison does not hold.
    x86::Assembler& a = s.emitter.as();
    // Register 0 reads as zero without touching memory. Any operand kind not listed makes the load
    // fail.
    auto load = [&](const x86::Gp& dst, OperandKind k) {
        int n = 0;
        switch (k) {
        case OperandKind::Rd: n = o.rd; break;
        case OperandKind::Rs: n = o.rs; break;
        case OperandKind::Rt: n = o.rt; break;
        case OperandKind::Zero: a.xor_(dst.r32(), dst.r32()); return true;
        case OperandKind::Cop1cs: a.mov(dst, kCop1cs); return true;
        case OperandKind::Hi: a.mov(dst, kHi); return true;
        case OperandKind::Lo: a.mov(dst, kLo); return true;
        default: return false;
        }
        if (n == 0) a.xor_(dst.r32(), dst.r32());
        else a.mov(dst, x86::qword_ptr(kCtx, gpr_offset(n)));
        return true;
    };
    if (!load(x86::rax, op.operands.operands[0]) || !load(x86::rcx, op.operands.operands[1])) {
        error_ = true;
        return;
    }
    a.cmp(x86::rax, x86::rcx);
    const bool is_signed = c0 == UnaryOpKind::ToS64;
    // The preset kNE is the failing condition for Equal, which the switch below leaves as is.
    x86::CondCode fails = x86::CondCode::kNE;
    switch (cmp) {
    case BinaryOpKind::NotEqual: fails = x86::CondCode::kE; break;
    case BinaryOpKind::Less: fails = is_signed ? x86::CondCode::kGE : x86::CondCode::kAE; break;
    case BinaryOpKind::LessEq: fails = is_signed ? x86::CondCode::kG : x86::CondCode::kA; break;
    case BinaryOpKind::Greater: fails = is_signed ? x86::CondCode::kLE : x86::CondCode::kBE; break;
    case BinaryOpKind::GreaterEq: fails = is_signed ? x86::CondCode::kL : x86::CondCode::kB; break;
    default: break;
    }
    const Label skip = s.emitter.new_label();
    s.emitter.jump_if(fails, skip);
    s.open_branch = skip;
}

// Closing without an open branch is an error. Otherwise the skip label is bound at the current
// position, so a failed condition resumes here.
void LiveGenerator::emit_branch_close() {
    State& s = *state_;
    if (!s.open_branch) {
        error_ = true;
        return;
    }
    s.emitter.bind(*s.open_branch);
    s.open_branch.reset();
}

// These slots emit nothing, because `emit_switch` produces the whole dispatch: bounds check, error
// stub and table jump.
void LiveGenerator::emit_jtbl_addend_declaration(const JumpTable&, int) {}
void LiveGenerator::emit_case(int, const std::string&) {}
void LiveGenerator::emit_switch_error(uint32_t, uint32_t) {}
void LiveGenerator::emit_switch_close() {}

// Each entry names its target as "L_" followed by eight hex digits, for `emit_function_end` to
// resolve. The host table is allocated now so that its address can be embedded; `finish` fills in
// the absolute label addresses.
void LiveGenerator::emit_switch(const Context& context, const JumpTable& jtbl, int reg) {
    State& s = *state_;
    x86::Assembler& a = s.emitter.as();
    std::vector<std::string> names;
    names.reserve(jtbl.entries.size());
    for (uint32_t target : jtbl.entries) names.push_back(fmt::format("L_{:08X}", target));
    s.pending_jump_tables.push_back(std::move(names));
    auto table = std::make_unique<uintptr_t[]>(jtbl.entries.size());
    const uintptr_t table_address = reinterpret_cast<uintptr_t>(table.get());
    s.pending_table_storage.push_back(std::move(table));

    // The register holds the entry's address (the core turned the entry load into an address
    // computation); its 32-bit distance from the table start is the byte index.
    if (reg == 0) a.xor_(x86::eax, x86::eax);
    else a.mov(x86::eax, x86::dword_ptr(kCtx, gpr_offset(reg)));
    // In a relocatable section the table's runtime address is the section's current load address
    // plus the table's distance from the section start. That load address is read at run time from
    // `local_section_addresses`.
    const bool relocatable = jtbl.section_index < context.sections.size() && context.sections[jtbl.section_index].relocatable;
    if (relocatable) {
        // With no index mapping, the section index is used directly. An index beyond the mapping
        // becomes UINT64_MAX and fails below.
        const uint64_t cell_index = s.inputs.original_section_indices.empty()
                                        ? jtbl.section_index
                                        : (jtbl.section_index < s.inputs.original_section_indices.size()
                                               ? s.inputs.original_section_indices[jtbl.section_index]
                                               : UINT64_MAX);
        if (s.inputs.local_section_addresses == nullptr || cell_index == UINT64_MAX) {
            error_ = true;
            return;
        }
        a.mov(x86::r11, reinterpret_cast<uint64_t>(s.inputs.local_section_addresses + cell_index));
        a.mov(x86::ecx, x86::dword_ptr(x86::r11));
        a.add(x86::ecx, static_cast<int32_t>(jtbl.vram - context.sections[jtbl.section_index].vram));
        a.sub(x86::eax, x86::ecx);
    } else {
        a.sub(x86::eax, static_cast<int32_t>(jtbl.vram));
    }
    // The unsigned compare sends distances past the end, and distances that wrapped below the
    // table start, to the error stub. For example, 3 entries give a limit of 12. `finish` emits
    // each stub recorded in `switch_errors`.
    const Label error_stub = s.emitter.new_label();
    a.cmp(x86::eax, static_cast<int32_t>(4 * jtbl.entries.size()));
    s.emitter.jump_if(x86::CondCode::kAE, error_stub);
    s.switch_errors.push_back({s.current_function_name, jtbl.jr_vram, jtbl.vram, error_stub});
    a.mov(x86::rcx, static_cast<uint64_t>(table_address));
    a.jmp(x86::qword_ptr(x86::rcx, x86::rax, 1));
}

// The lookup call may clobber rdi and rsi, which are caller-saved. The (rdram, ctx) arguments are
// therefore set only after `get_function` returns its pointer in rax.
void LiveGenerator::emit_function_call_lookup(uint32_t addr) {
    State& s = *state_;
    x86::Assembler& a = s.emitter.as();
    a.mov(x86::edi, addr);
    s.emitter.call_host(reinterpret_cast<const void*>(s.inputs.get_function));
    pass_rdram_and_ctx(a);
    a.call(x86::rax);
}

// The target's guest address is read from the register's low dword. The pointer returned by
// `get_function` is then called like any generated function.
void LiveGenerator::emit_function_call_by_register(int reg) {
    State& s = *state_;
    x86::Assembler& a = s.emitter.as();
    // The low 32 bits: a sign-extended KSEG0 address is looked up as the guest address it is.
    if (reg == 0) a.xor_(x86::edi, x86::edi);
    else a.mov(x86::edi, x86::dword_ptr(kCtx, gpr_offset(reg)));
    s.emitter.call_host(reinterpret_cast<const void*>(s.inputs.get_function));
    pass_rdram_and_ctx(a);
    a.call(x86::rax);
}

// Each call site records the offset of its 8-byte target. Imports are keyed by symbol index so
// that every site of one import can be patched together. `finish` turns the offsets into absolute
// addresses.
void LiveGenerator::emit_function_call_reference_symbol(const Context&, uint16_t section_index, uint64_t symbol_index,
                                                        uint32_t target_offset) {
    State& s = *state_;
    pass_rdram_and_ctx(s.emitter.as());
    if (section_index == SECTION_IMPORT) {
        s.import_calls.emplace(symbol_index, s.emitter.patchable_call(kProvisionalImport));
    } else {
        s.reference_calls.push_back({{section_index, target_offset}, s.emitter.patchable_call(kProvisionalReference)});
    }
}

// The callee index is recorded so that `finish` can refuse the module if that function was never
// started.
void LiveGenerator::emit_function_call(const Context&, uint64_t function_index) {
    State& s = *state_;
    if (function_index >= s.entry_labels.size()) {
        error_ = true;
        return;
    }
    pass_rdram_and_ctx(s.emitter.as());
    s.emitter.call_label(s.entry_labels[function_index]);
    s.internal_calls.push_back(function_index);
}

// Live code has no place to look a name up.
void LiveGenerator::emit_named_function_call(const std::string&) { error_ = true; }

// `finished` is set before the checks, so a refused finish is also final. Any failure returns a
// default output, whose `good` stays false.
LiveGeneratorOutput LiveGenerator::finish() {
    State& s = *state_;
    LiveGeneratorOutput out;
    // The emitter's code is laid out once; a second finish has nothing left to give.
    if (error_ || s.finished) return out;
    s.finished = true;
    for (uint64_t index : s.internal_calls)
        if (!s.entry_started[index]) return out;

    x86::Assembler& a = s.emitter.as();
    if (!s.switch_errors.empty()) {
        const Label common_return = s.emitter.new_label();
        for (const State::SwitchError& e : s.switch_errors) {
            s.emitter.bind(e.stub);
            // The generated code embeds this string's address, so the copy is owned by the output
            // and lives as long as the code.
            auto name = std::make_unique<char[]>(e.function_name.size() + 1);
            std::memcpy(name.get(), e.function_name.c_str(), e.function_name.size() + 1);
            // The stub calls switch_error(name, jr address, table address) and then leaves through
            // the shared epilogue.
            a.mov(x86::rdi, reinterpret_cast<uint64_t>(name.get()));
            a.mov(x86::esi, e.instr_vram);
            a.mov(x86::edx, e.jtbl_vram);
            s.emitter.call_host(reinterpret_cast<const void*>(s.inputs.switch_error));
            s.emitter.jump(common_return);
            out.string_literals.push_back(std::move(name));
        }
        // Every generated function has the same frame, so one return serves them all.
        s.emitter.bind(common_return);
        emit_epilogue(a);
        s.switch_errors.clear();
    }

    if (!s.emitter.generate(out.code)) return LiveGeneratorOutput{};
    out.code_size = s.emitter.code_size();
    const uintptr_t base = reinterpret_cast<uintptr_t>(out.code.data());
    // Functions are indexed by function index. An entry that was never started stays null.
    out.functions.resize(s.entry_labels.size(), nullptr);
    for (size_t i = 0; i < s.entry_labels.size(); ++i)
        if (s.entry_started[i]) out.functions[i] = reinterpret_cast<recomp_func_t*>(base + s.emitter.label_offset(s.entry_labels[i]));
    s.entry_labels.clear();
    for (const auto& [key, offset] : s.reference_calls) out.reference_symbol_jumps.push_back({key, base + offset});
    s.reference_calls.clear();
    for (const auto& [import, offset] : s.import_calls) out.import_jumps.emplace(import, base + offset);
    s.import_calls.clear();
    // Each table is filled with the absolute addresses of its labels and then moved into the
    // output, so it lives as long as the code that jumps through it.
    for (State::TableLabels& t : s.jump_tables) {
        for (size_t i = 0; i < t.labels.size(); ++i) t.table[i] = base + s.emitter.label_offset(t.labels[i]);
        out.jump_tables.push_back(std::move(t.table));
    }
    s.jump_tables.clear();
    out.good = true;
    return out;
}

// `at` throws for an index out of range.
const ReferenceSymbolKey& LiveGeneratorOutput::get_reference_symbol_jump(size_t index) const {
    return reference_symbol_jumps.at(index).reference;
}

// An absolute address below the code base is refused. Any other address becomes an offset for
// `patch_call_target`, which rewrites the call's 8-byte target.
bool LiveGeneratorOutput::retarget(uint64_t jump_address, recomp_func_t* target) {
    const uint64_t base = reinterpret_cast<uint64_t>(code.data());
    if (jump_address < base) return false;
    return patch_call_target(code, jump_address - base, reinterpret_cast<uint64_t>(target));
}

bool LiveGeneratorOutput::set_reference_symbol_jump(size_t index, recomp_func_t* target) {
    if (index >= reference_symbol_jumps.size()) return false;
    return retarget(reference_symbol_jumps[index].jump_address, target);
}

// `retarget` is evaluated before `&& ok`, so every call site is patched even after a failure. The
// result is false if any of them failed.
bool LiveGeneratorOutput::populate_import_symbol_jumps(uint64_t import_index, recomp_func_t* target) {
    auto [first, last] = import_jumps.equal_range(import_index);
    bool ok = true;
    for (auto it = first; it != last; ++it) ok = retarget(it->second, target) && ok;
    return ok;
}

// A failed function poisons the generator, so `finish` then yields an empty output.
bool recompile_function_live(LiveGenerator& generator, const Context& context, size_t function_index, std::ostream& log,
                             StaticFunctionLists& static_funcs, bool tag_reference_relocs) {
    const bool ok = recompile_function(generator, context, function_index, log, static_funcs, tag_reference_relocs);
    if (!ok) generator.fail();
    return ok;
}

void init_decoder_options() {}

// The stub leaves rdi and rsi as the caller set them and adds the value in rdx. It then jumps
// rather than calls, so the host's return goes straight back to the stub's caller. On failure the
// returned stub is empty.
BoundCallStub create_bound_call_stub(void (*host)(uint8_t* rdram, recomp_context* ctx, uint64_t value), uint64_t value) {
    Emitter emitter;
    x86::Assembler& a = emitter.as();
    const Label entry = emitter.new_label();
    emitter.bind(entry);
    // rdram and ctx stay in rdi and rsi; the value joins them and the host function returns
    // straight to the caller.
    a.mov(x86::rdx, value);
    a.mov(x86::rax, reinterpret_cast<uint64_t>(host));
    a.jmp(x86::rax);
    BoundCallStub stub;
    if (!emitter.generate(stub.code)) return BoundCallStub{};
    stub.entry = reinterpret_cast<recomp_func_t*>(reinterpret_cast<uintptr_t>(stub.code.data()) + emitter.label_offset(entry));
    return stub;
}

// Resets the stub to the empty state that a failed `create_bound_call_stub` also returns.
void free_bound_call_stub(BoundCallStub& stub) {
    stub.code = vurk::platform::ExecutableMemory{};
    stub.entry = nullptr;
}

// Reports the guest address of the syscall and ends the process. This is the fallback when no
// syscall handler was supplied.
void live_syscall_fatal(uint8_t*, recomp_context*, int32_t instruction_vram) {
    std::fprintf(stderr, "syscall in live-translated code at 0x%08X\n", static_cast<uint32_t>(instruction_vram));
    quick_exit_with_status(__FILE__, __LINE__, "live_syscall_fatal", 1);
}

} // namespace Mipsgen
