#pragma once
// Writes translated functions as C text in the shape the game library's glue compiles.
#include <ostream>
#include <vector>

#include "mipsgen/generator.h"

namespace Mipsgen {

class CGenerator final : public Generator {
public:
    explicit CGenerator(std::ostream& output) : output_(output) {}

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

private:
    std::ostream& output_;
    // Open condition blocks, and the table index variables declared outside any of them: the
    // delay slot of a jump is written twice at function level, and C takes one declaration.
    int block_depth_ = 0;
    std::vector<uint32_t> declared_addends_;
};

// Text of one operand, as the generated C spells it (exposed for tests of the spelling rules).
std::string c_operand_text(OperandKind kind, const InstructionOperands& operands);
std::string c_binary_expression(BinaryOpKind kind, const OperandPair& pair, const InstructionOperands& operands,
                                const std::string& destination);

} // namespace Mipsgen
