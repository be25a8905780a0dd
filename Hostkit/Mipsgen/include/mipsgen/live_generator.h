#pragma once
// The generator that turns translated functions into native x86-64 code inside the running
// host, for mod code and for base-game functions that mods hook. One generator translates one
// module (every function of one context) into one executable block; `finish` hands that block
// over with the tables that make it callable and the call sites the loader fills in later.
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <unordered_map>
#include <vector>

#include "mipsgen/generator.h"
#include "mipsgen/recompiler.h"
#include "platform/executable_memory.h"
#include "recomp.h"

namespace Mipsgen {

struct LiveGeneratorInputs {
    uint32_t base_event_index = 0;
    void (*cop0_status_write)(recomp_context* ctx, uint32_t value) = nullptr;
    uint32_t (*cop0_status_read)(recomp_context* ctx) = nullptr;
    void (*switch_error)(const char* func, uint32_t vram, uint32_t jtbl) = nullptr;
    void (*do_break)(uint32_t vram) = nullptr;
    recomp_func_t* (*get_function)(int32_t vram) = nullptr;
    // Null: a syscall ends the process through `live_syscall_fatal`.
    void (*syscall_handler)(uint8_t* rdram, recomp_context* ctx, int32_t instruction_vram) = nullptr;
    void (*pause_self)(uint8_t* rdram) = nullptr;
    void (*trigger_event)(uint8_t* rdram, recomp_context* ctx, uint32_t event_index) = nullptr;
    // The code reads these arrays at run time, so they must stay in place while it exists.
    const int32_t* reference_section_addresses = nullptr;
    const int32_t* local_section_addresses = nullptr;
    void (*run_hook)(uint8_t* rdram, recomp_context* ctx, uint64_t hook_slot) = nullptr;
    std::unordered_map<uint64_t, uint64_t> entry_func_hooks;   // function index -> hook slot
    std::unordered_map<uint64_t, uint64_t> return_func_hooks;  // function index -> hook slot
    std::vector<uint64_t> original_section_indices;            // per section: the base section it copies
};

struct ReferenceSymbolKey {
    uint16_t section_index = 0;
    uint32_t section_offset = 0;
    bool operator==(const ReferenceSymbolKey&) const = default;
};

struct ReferenceJump {
    ReferenceSymbolKey reference;
    uint64_t jump_address = 0;  // the patchable call's 8-byte target inside `code`
};

struct LiveGeneratorOutput {
    bool good = false;
    std::vector<std::unique_ptr<char[]>> string_literals;
    std::vector<std::unique_ptr<uintptr_t[]>> jump_tables;
    vurk::platform::ExecutableMemory code;
    uint64_t code_size = 0;
    std::vector<recomp_func_t*> functions;  // per function index; null where none was started
    std::vector<ReferenceJump> reference_symbol_jumps;
    std::multimap<uint64_t, uint64_t> import_jumps;  // import index -> jump address

    size_t num_reference_symbol_jumps() const { return reference_symbol_jumps.size(); }
    const ReferenceSymbolKey& get_reference_symbol_jump(size_t index) const;
    // Retarget call sites; only before any guest thread can reach the code. False when the
    // index is unknown or the code cannot be written.
    bool set_reference_symbol_jump(size_t index, recomp_func_t* target);
    bool populate_import_symbol_jumps(uint64_t import_index, recomp_func_t* target);

private:
    bool retarget(uint64_t jump_address, recomp_func_t* target);
};

class LiveGenerator final : public Generator {
public:
    LiveGenerator(size_t function_count, const LiveGeneratorInputs& inputs);
    ~LiveGenerator();
    LiveGenerator(const LiveGenerator&) = delete;
    LiveGenerator& operator=(const LiveGenerator&) = delete;

    void process_binary_op(const BinaryOp& op, const InstructionOperands& operands) override;
    void process_unary_op(const UnaryOp& op, const InstructionOperands& operands) override;
    void process_store_op(const StoreOp& op, const InstructionOperands& operands) override;
    void emit_function_start(const std::string& function_name, uint64_t function_index) override;
    void emit_function_end() override;
    void emit_function_call_lookup(uint32_t addr) override;
    void emit_function_call_by_register(int reg) override;
    void emit_function_call_reference_symbol(const Context& context, uint16_t section_index,
                                             uint64_t symbol_index, uint32_t target_offset) override;
    void emit_function_call(const Context& context, uint64_t function_index) override;
    void emit_named_function_call(const std::string& function_name) override;
    void emit_goto(const std::string& target) override;
    void emit_label(const std::string& label_name) override;
    void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) override;
    void emit_branch_condition(const BranchOp& op, const InstructionOperands& operands) override;
    void emit_branch_close() override;
    void emit_switch(const Context& context, const JumpTable& jtbl, int reg) override;
    void emit_case(int case_index, const std::string& target_label) override;
    void emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) override;
    void emit_switch_close() override;
    void emit_return(const Context& context, uint64_t function_index) override;
    void emit_check_fr(int fpr) override;
    void emit_check_nan(int fpr, bool is_double) override;
    void emit_cop0_status_read(int reg) override;
    void emit_cop0_status_write(int reg) override;
    void emit_cop1_cs_read(int reg) override;
    void emit_cop1_cs_write(int reg) override;
    void emit_muldiv(InstrId instr_id, int reg1, int reg2) override;
    void emit_syscall(uint32_t instr_vram) override;
    void emit_do_break(uint32_t instr_vram) override;
    void emit_pause_self() override;
    void emit_trigger_event(uint32_t event_index) override;
    void emit_comment(const std::string& comment) override;

    // Once, after the last function.
    LiveGeneratorOutput finish();
    // Marks the module bad: a function the core could not translate leaves half a function behind.
    void fail() { error_ = true; }

    struct State;

private:
    std::unique_ptr<State> state_;
    bool error_ = false;
};

// Translates one function of the context into the generator; true when all of it was translated.
// A failed function fails the whole module.
bool recompile_function_live(LiveGenerator& generator, const Context& context, size_t function_index,
                             std::ostream& log, StaticFunctionLists& static_funcs, bool tag_reference_relocs);

// Kept for its call site at start-up: this decoder has no process-wide pseudo-instruction
// options, and it already reports only the plain instructions the tables expect.
void init_decoder_options();

// A game-callable function that calls `host(rdram, ctx, value)`.
struct BoundCallStub {
    vurk::platform::ExecutableMemory code;
    recomp_func_t* entry = nullptr;
};
BoundCallStub create_bound_call_stub(void (*host)(uint8_t* rdram, recomp_context* ctx, uint64_t value), uint64_t value);
void free_bound_call_stub(BoundCallStub& stub);

// The FPU rounding mode as the MIPS control register's field: 0 nearest, 1 toward zero,
// 2 upward, 3 downward.
uint32_t live_get_rounding_mode();
void live_set_rounding_mode(uint32_t mode);

// What a syscall in live code reaches when no handler was given: a message and exit status 1.
[[noreturn]] void live_syscall_fatal(uint8_t* rdram, recomp_context* ctx, int32_t instruction_vram);

} // namespace Mipsgen
