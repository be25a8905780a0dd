/*
 * Abstract interface through which translation drives code output: CGenerator writes C source text
 * and LiveGenerator emits native x86-64 code, each implementing every pure virtual here.
 * Instruction semantics arrive as op records from the operation tables, while control flow, calls,
 * switches over jump tables and special instructions arrive through dedicated emit_* calls.
 */
#pragma once
// What the translation core asks of a code generator; the core fixes only the order of calls.
#include <cstdint>
#include <string>

#include "mipsgen/analysis.h"
#include "mipsgen/context.h"
#include "mipsgen/operations.h"

namespace Mipsgen {

class Generator {
public:
    // Each process_* call gets the table record for one instruction together with its decoded
    // fields, so most instructions reach a generator without instruction-specific code.
    virtual void process_binary_op(const BinaryOp& op, const InstructionOperands& operands) = 0;
    virtual void process_unary_op(const UnaryOp& op, const InstructionOperands& operands) = 0;
    virtual void process_store_op(const StoreOp& op, const InstructionOperands& operands) = 0;
    virtual void emit_function_start(const std::string& function_name, uint64_t function_index) = 0;
    virtual void emit_function_end() = 0;
    virtual void emit_function_call_lookup(uint32_t addr) = 0;
    virtual void emit_function_call_by_register(int reg) = 0;
    // A call to a symbol named by section and symbol index rather than to a known function;
    // LiveGenerator keeps such sites as patchable jumps filled in after translation.
    virtual void emit_function_call_reference_symbol(const Context& context, uint16_t section_index,
                                                     uint64_t symbol_index, uint32_t target_offset) = 0;
    virtual void emit_function_call(const Context& context, uint64_t function_index) = 0;
    virtual void emit_named_function_call(const std::string& function_name) = 0;
    virtual void emit_goto(const std::string& target) = 0;
    virtual void emit_label(const std::string& label_name) = 0;
    // Can come twice for one table, since a jump's delay slot is written twice at function level;
    // CGenerator therefore declares each table's index variable only once.
    virtual void emit_jtbl_addend_declaration(const JumpTable& jtbl, int reg) = 0;
    // Opens a conditional block that a later emit_branch_close ends; CGenerator counts these open
    // blocks.
    virtual void emit_branch_condition(const BranchOp& op, const InstructionOperands& operands) = 0;
    virtual void emit_branch_close() = 0;
    virtual void emit_switch(const Context& context, const JumpTable& jtbl, int reg) = 0;
    virtual void emit_case(int case_index, const std::string& target_label) = 0;
    virtual void emit_switch_error(uint32_t instr_vram, uint32_t jtbl_vram) = 0;
    virtual void emit_switch_close() = 0;
    virtual void emit_return(const Context& context, uint64_t function_index) = 0;
    virtual void emit_check_fr(int fpr) = 0;
    virtual void emit_check_nan(int fpr, bool is_double) = 0;
    virtual void emit_cop0_status_read(int reg) = 0;
    virtual void emit_cop0_status_write(int reg) = 0;
    virtual void emit_cop1_cs_read(int reg) = 0;
    virtual void emit_cop1_cs_write(int reg) = 0;
    virtual void emit_muldiv(InstrId instr_id, int reg1, int reg2) = 0;
    virtual void emit_syscall(uint32_t instr_vram) = 0;
    virtual void emit_do_break(uint32_t instr_vram) = 0;
    virtual void emit_pause_self() = 0;
    virtual void emit_trigger_event(uint32_t event_index) = 0;
    virtual void emit_comment(const std::string& comment) = 0;

protected:
    // Generators are owned and destroyed through their concrete type.
    ~Generator() = default;
};

} // namespace Mipsgen
