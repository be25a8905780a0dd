#pragma once
// The RSP's instruction encoding: the scalar unit's MIPS subset, COP0, and the vector unit.
#include <cstdint>
#include <string>

namespace ucodegen {

enum class Op : uint8_t {
    sll, srl, sra, sllv, srlv, srav, jr, jalr, brk,
    add, addu, sub, subu, and_, or_, xor_, nor, slt, sltu,
    bltz, bgez, bltzal, bgezal, j, jal, beq, bne, blez, bgtz,
    addi, addiu, slti, sltiu, andi, ori, xori, lui,
    mfc0, mtc0, mfc2, mtc2, cfc2, ctc2,
    lb, lh, lw, lbu, lhu, sb, sh, sw,
    vload, vstore, vector, vnop,
    unsupported,
};

// How an instruction leaves: on to the next one, by a branch with a delay slot, or not at all.
enum class Flow : uint8_t { next, branch, jump, jump_register, stop, unsupported };

struct Instruction {
    uint32_t word = 0;
    Op op = Op::unsupported;
    uint8_t rs = 0, rt = 0, rd = 0, sa = 0;
    int32_t simm = 0;   // sign-extended 16-bit immediate
    uint32_t uimm = 0;  // zero-extended 16-bit immediate
    // Vector fields: element, registers, and for loads and stores the scaled byte offset.
    uint8_t e = 0, vd = 0, vs = 0, vt = 0;
    int32_t voffset = 0;
    // The mnemonic; for vector operations, loads and stores also the SDK function's suffix.
    const char* name = "unknown";
};

Instruction decode(uint32_t word);
Flow flow(const Instruction& in);
// JAL, JALR, BLTZAL and BGEZAL write a return address.
bool links(const Instruction& in);
// Target of a branch or J/JAL at IMEM offset pc: 12 bits, wrapping.
uint32_t static_target(const Instruction& in, uint32_t pc);
std::string disassemble(const Instruction& in);

}  // namespace ucodegen
