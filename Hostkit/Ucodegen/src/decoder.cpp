/*
 * Decodes one 32-bit RSP instruction word into an Instruction and classifies it for the
 * control-flow walk and the listing. The top six bits select the primary opcode. The SPECIAL,
 * REGIMM, COP0 and COP2 groups and the vector loads and stores are split further by their own
 * sub-fields. Each word yields an Instruction rather than a failure. Encodings outside the
 * supported subset come back as Op::unsupported but still carry a mnemonic where one is known, so
 * errors can name what the microcode holds. flow, links and static_target answer the questions the
 * analysis asks. disassemble prints a MIPS-style line from the same fields.
 */
#include "ucodegen/decoder.h"

#include <cstdio>

namespace ucodegen {
namespace {

// COP2 computational functions by their funct field; null marks what the RSP model refuses
// (reserved encodings, and operations whose behaviour is not known well enough).
const char* const kVectorNames[64] = {
    "vmulf", "vmulu", nullptr, nullptr, "vmudl", "vmudm", "vmudn", "vmudh",        // 0x00
    "vmacf", "vmacu", nullptr, nullptr, "vmadl", "vmadm", "vmadn", "vmadh",        // 0x08
    "vadd",  "vsub",  nullptr, "vabs",  "vaddc", "vsubc", nullptr, nullptr,        // 0x10
    nullptr, nullptr, nullptr, nullptr, nullptr, "vsar",  nullptr, nullptr,        // 0x18
    "vlt",   "veq",   "vne",   "vge",   "vcl",   "vch",   "vcr",   "vmrg",         // 0x20
    "vand",  "vnand", "vor",   "vnor",  "vxor",  "vnxor", nullptr, nullptr,        // 0x28
    "vrcp",  "vrcpl", "vrcph", "vmov",  "vrsq",  "vrsql", "vrsqh", "vnop",         // 0x30
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "vnull",        // 0x38
};
// Names of what is refused, so the error says what was found.
const char* const kRefusedVectorNames[64] = {
    nullptr, nullptr, "vrndp", "vmulq", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "vrndn", "vmacq", nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "vsut",  nullptr, nullptr, nullptr, "vaddb", "vsubb",
    "vaccb", "vsucb", "vsad",  "vsac",  "vsum",  nullptr, "vector funct 0x1e", "vector funct 0x1f",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "vector funct 0x2e", "vector funct 0x2f",
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    "vector funct 0x38", "vector funct 0x39", "vector funct 0x3a", "vector funct 0x3b",
    "vector funct 0x3c", "vector funct 0x3d", "vector funct 0x3e", nullptr,
};

// Describes one vector load/store sub-opcode, taken from the word's rd field. It holds the load
// and store mnemonics and the element size in bytes, which scales the 7-bit offset. supported says
// whether the translation accepts the form.
struct Access {
    const char* load;
    const char* store;
    uint8_t size;
    bool supported;
};
// The rows are indexed by sub-opcode 0 to 11. Rows 8 to 11 keep their names but decode as
// unsupported.
const Access kAccesses[12] = {
    {"lbv", "sbv", 1, true},   {"lsv", "ssv", 2, true},   {"llv", "slv", 4, true},   {"ldv", "sdv", 8, true},
    {"lqv", "sqv", 16, true},  {"lrv", "srv", 16, true},  {"lpv", "spv", 8, true},   {"luv", "suv", 8, true},
    {"lhv", "shv", 16, false}, {"lfv", "sfv", 16, false}, {"lwv", "swv", 16, false}, {"ltv", "stv", 16, false},
};

// Fills every scalar field from the fixed MIPS bit positions whatever the format; each caller and
// printer reads only the fields its instruction uses. simm sign-extends the low 16 bits while uimm
// does not: 0xFFF0 gives simm -16 and uimm 0xFFF0.
Instruction make(uint32_t word, Op op, const char* name) {
    Instruction in;
    in.word = word;
    in.op = op;
    in.name = name;
    in.rs = (word >> 21) & 31;
    in.rt = (word >> 16) & 31;
    in.rd = (word >> 11) & 31;
    in.sa = (word >> 6) & 31;
    in.simm = static_cast<int16_t>(word & 0xFFFF);
    in.uimm = word & 0xFFFF;
    return in;
}

// SPECIAL instructions are told apart by the funct field, the low six bits. The shift operands
// come from rd, rt and sa, and the variable shifts take rs.
Instruction special(uint32_t word) {
    switch (word & 63) {
    case 0x00: return make(word, Op::sll, "sll");
    case 0x02: return make(word, Op::srl, "srl");
    case 0x03: return make(word, Op::sra, "sra");
    case 0x04: return make(word, Op::sllv, "sllv");
    case 0x06: return make(word, Op::srlv, "srlv");
    case 0x07: return make(word, Op::srav, "srav");
    case 0x08: return make(word, Op::jr, "jr");
    case 0x09: return make(word, Op::jalr, "jalr");
    case 0x0D: return make(word, Op::brk, "break");
    case 0x20: return make(word, Op::add, "add");
    case 0x21: return make(word, Op::addu, "addu");
    case 0x22: return make(word, Op::sub, "sub");
    case 0x23: return make(word, Op::subu, "subu");
    case 0x24: return make(word, Op::and_, "and");
    case 0x25: return make(word, Op::or_, "or");
    case 0x26: return make(word, Op::xor_, "xor");
    case 0x27: return make(word, Op::nor, "nor");
    case 0x2A: return make(word, Op::slt, "slt");
    case 0x2B: return make(word, Op::sltu, "sltu");
    default: {
        // Named, so the error says what the microcode holds.
        switch (word & 63) {
        case 0x0C: return make(word, Op::unsupported, "syscall");
        case 0x0F: return make(word, Op::unsupported, "sync");
        case 0x10: return make(word, Op::unsupported, "mfhi");
        case 0x11: return make(word, Op::unsupported, "mthi");
        case 0x12: return make(word, Op::unsupported, "mflo");
        case 0x13: return make(word, Op::unsupported, "mtlo");
        case 0x18: return make(word, Op::unsupported, "mult");
        case 0x19: return make(word, Op::unsupported, "multu");
        case 0x1A: return make(word, Op::unsupported, "div");
        case 0x1B: return make(word, Op::unsupported, "divu");
        // Any other funct decodes under the group name.
        default: return make(word, Op::unsupported, "special");
        }
    }
    }
}

Instruction cop2(uint32_t word) {
    // Bit 25 marks a vector computation. Its funct indexes the name tables: funct 0x00 gives
    // vmulf, which is supported, while 0x03 gives vmulq, which is refused.
    if (word & (1u << 25)) {
        const uint32_t funct = word & 63;
        const char* name = kVectorNames[funct];
        // Every null entry of kVectorNames has a name in kRefusedVectorNames, so name never ends
        // up null.
        Instruction in = make(word, name == nullptr ? Op::unsupported : Op::vector,
                              name != nullptr ? name : kRefusedVectorNames[funct]);
        // vnop (0x37) and vnull (0x3F) become Op::vnop, which disassemble prints as the bare name.
        if (funct == 0x37 || funct == 0x3F) in.op = Op::vnop;
        // The element sits in bits 21 to 24, vt in 16 to 20, vs in 11 to 15 and vd in 6 to 10.
        in.e = (word >> 21) & 15;
        in.vt = (word >> 16) & 31;
        in.vs = (word >> 11) & 31;
        in.vd = (word >> 6) & 31;
        return in;
    }
    Instruction in;
    // The move kind is chosen by rs: 0 mfc2, 2 cfc2, 4 mtc2, 6 ctc2. Any other value is refused
    // under the name "cop2".
    switch ((word >> 21) & 31) {
    case 0: in = make(word, Op::mfc2, "mfc2"); break;
    case 2: in = make(word, Op::cfc2, "cfc2"); break;
    case 4: in = make(word, Op::mtc2, "mtc2"); break;
    case 6: in = make(word, Op::ctc2, "ctc2"); break;
    default: return make(word, Op::unsupported, "cop2");
    }
    // The vector or control register number goes into both vs and vd. The element comes from bits
    // 7 to 10, so a word with 3 in bits 11 to 15 and 2 in bits 7 to 10 prints as v3[2].
    in.vs = in.vd = (word >> 11) & 31;
    in.e = (word >> 7) & 15;
    return in;
}

Instruction vector_access(uint32_t word, bool store) {
    // For LWC2 and SWC2 the rd field is the sub-opcode. Values of 12 and above have no row and are
    // refused under the generic name.
    const uint32_t sub = (word >> 11) & 31;
    if (sub >= 12) return make(word, Op::unsupported, store ? "swc2" : "lwc2");
    const Access& a = kAccesses[sub];
    Instruction in = make(word, a.supported ? (store ? Op::vstore : Op::vload) : Op::unsupported, store ? a.store : a.load);
    in.vt = (word >> 16) & 31;
    in.e = (word >> 7) & 15;
    // The left shift by 25 moves bit 6 into the sign bit, and the right shift by 25 brings the low
    // seven bits back sign-extended. A field of 0x7F gives -1, which lqv scales by 16 to -16, and
    // a field of 0x01 with llv gives 4.
    const int32_t offset = static_cast<int32_t>(word << 25) >> 25;  // 7-bit signed
    in.voffset = offset * a.size;
    return in;
}

}  // namespace

// The primary opcode is the top six bits. Only the cases listed here decode as supported
// operations.
Instruction decode(uint32_t word) {
    switch (word >> 26) {
    case 0x00: return special(word);
    case 0x01:
        // The REGIMM branches are chosen by the rt field. The linking forms are 0x10 and 0x11.
        switch ((word >> 16) & 31) {
        case 0x00: return make(word, Op::bltz, "bltz");
        case 0x01: return make(word, Op::bgez, "bgez");
        case 0x10: return make(word, Op::bltzal, "bltzal");
        case 0x11: return make(word, Op::bgezal, "bgezal");
        default: return make(word, Op::unsupported, "regimm");
        }
    case 0x02: return make(word, Op::j, "j");
    case 0x03: return make(word, Op::jal, "jal");
    case 0x04: return make(word, Op::beq, "beq");
    case 0x05: return make(word, Op::bne, "bne");
    case 0x06: return make(word, Op::blez, "blez");
    case 0x07: return make(word, Op::bgtz, "bgtz");
    case 0x08: return make(word, Op::addi, "addi");
    case 0x09: return make(word, Op::addiu, "addiu");
    case 0x0A: return make(word, Op::slti, "slti");
    case 0x0B: return make(word, Op::sltiu, "sltiu");
    case 0x0C: return make(word, Op::andi, "andi");
    case 0x0D: return make(word, Op::ori, "ori");
    case 0x0E: return make(word, Op::xori, "xori");
    case 0x0F: return make(word, Op::lui, "lui");
    case 0x10:
        // Only mfc0 (rs 0) and mtc0 (rs 4) exist for COP0. Every other rs is refused as "cop0".
        switch ((word >> 21) & 31) {
        case 0: return make(word, Op::mfc0, "mfc0");
        case 4: return make(word, Op::mtc0, "mtc0");
        default: return make(word, Op::unsupported, "cop0");
        }
    case 0x12: return cop2(word);
    case 0x20: return make(word, Op::lb, "lb");
    case 0x21: return make(word, Op::lh, "lh");
    case 0x23: return make(word, Op::lw, "lw");
    case 0x24: return make(word, Op::lbu, "lbu");
    case 0x25: return make(word, Op::lhu, "lhu");
    case 0x28: return make(word, Op::sb, "sb");
    case 0x29: return make(word, Op::sh, "sh");
    case 0x2B: return make(word, Op::sw, "sw");
    case 0x32: return vector_access(word, false);
    case 0x3A: return vector_access(word, true);
    default: {
        // Names for primary opcodes that exist in MIPS but not on the RSP; an entry of nullptr
        // falls back to "opcode". The table is only reached for opcodes without a case above.
        static const char* const kNames[64] = {
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
            nullptr, "cop1", nullptr, "cop3", "beql", "bnel", "blezl", "bgtzl",
            "daddi", "daddiu", "ldl", "ldr", nullptr, nullptr, nullptr, nullptr,
            nullptr, nullptr, "lwl", nullptr, nullptr, nullptr, "lwr", "lwu",
            nullptr, nullptr, "swl", nullptr, "sdl", "sdr", "swr", "cache",
            "ll", "lwc1", nullptr, "lwc3", "lld", "ldc1", "ldc2", "ld",
            "sc", "swc1", nullptr, "swc3", "scd", "sdc1", "sdc2", "sd",
        };
        const char* name = kNames[word >> 26];
        return make(word, Op::unsupported, name != nullptr ? name : "opcode");
    }
    }
}

// The branch kinds all carry a delay slot and break stops. Every other supported op, including
// vector ops, loads, stores and vnop, falls through to the next word.
Flow flow(const Instruction& in) {
    switch (in.op) {
    case Op::bltz: case Op::bgez: case Op::bltzal: case Op::bgezal:
    case Op::beq: case Op::bne: case Op::blez: case Op::bgtz: return Flow::branch;
    case Op::j: case Op::jal: return Flow::jump;
    case Op::jr: case Op::jalr: return Flow::jump_register;
    case Op::brk: return Flow::stop;
    case Op::unsupported: return Flow::unsupported;
    default: return Flow::next;
    }
}

bool links(const Instruction& in) {
    return in.op == Op::jal || in.op == Op::jalr || in.op == Op::bltzal || in.op == Op::bgezal;
}

uint32_t static_target(const Instruction& in, uint32_t pc) {
    // For j and jal, the low 26 bits shifted by two are cut to the 12-bit offset: word 0x08000440
    // gives 0x100. For branches the target is pc + 4 plus simm * 4, wrapping: a beq at 0x0FC with
    // simm -2 goes to 0x0F8.
    if (in.op == Op::j || in.op == Op::jal) return (in.word << 2) & 0xFFC;
    return (pc + 4 + static_cast<uint32_t>(in.simm * 4)) & 0xFFC;
}

// Writes into a 96-byte buffer, which snprintf truncates instead of overflowing. Register numbers
// print as $n and vector registers as vn.
std::string disassemble(const Instruction& in) {
    char buf[96];
    const char* n = in.name;
    switch (in.op) {
    case Op::sll: case Op::srl: case Op::sra:
        // An all-zero word, sll $0, $0, 0, prints as nop.
        if (in.word == 0) return "nop";
        std::snprintf(buf, sizeof buf, "%s $%d, $%d, %d", n, in.rd, in.rt, in.sa);
        break;
    case Op::sllv: case Op::srlv: case Op::srav:
        std::snprintf(buf, sizeof buf, "%s $%d, $%d, $%d", n, in.rd, in.rt, in.rs);
        break;
    case Op::jr: std::snprintf(buf, sizeof buf, "jr $%d", in.rs); break;
    case Op::jalr: std::snprintf(buf, sizeof buf, "jalr $%d, $%d", in.rd, in.rs); break;
    case Op::brk: return "break";
    case Op::add: case Op::addu: case Op::sub: case Op::subu: case Op::and_: case Op::or_:
    case Op::xor_: case Op::nor: case Op::slt: case Op::sltu:
        std::snprintf(buf, sizeof buf, "%s $%d, $%d, $%d", n, in.rd, in.rs, in.rt);
        break;
    case Op::bltz: case Op::bgez: case Op::bltzal: case Op::bgezal: case Op::blez: case Op::bgtz:
        // Branch offsets are printed relative to the branch itself, as simm * 4 + 4: simm -2
        // prints as -4.
        std::snprintf(buf, sizeof buf, "%s $%d, %+d", n, in.rs, in.simm * 4 + 4);
        break;
    case Op::beq: case Op::bne:
        std::snprintf(buf, sizeof buf, "%s $%d, $%d, %+d", n, in.rs, in.rt, in.simm * 4 + 4);
        break;
    // The printed target is the same 12-bit value that static_target computes.
    case Op::j: case Op::jal: std::snprintf(buf, sizeof buf, "%s 0x%03X", n, (in.word << 2) & 0xFFC); break;
    case Op::addi: case Op::addiu: case Op::slti: case Op::sltiu:
        std::snprintf(buf, sizeof buf, "%s $%d, $%d, %d", n, in.rt, in.rs, in.simm);
        break;
    case Op::andi: case Op::ori: case Op::xori:
        std::snprintf(buf, sizeof buf, "%s $%d, $%d, 0x%X", n, in.rt, in.rs, in.uimm);
        break;
    case Op::lui: std::snprintf(buf, sizeof buf, "lui $%d, 0x%X", in.rt, in.uimm); break;
    case Op::mfc0: case Op::mtc0: std::snprintf(buf, sizeof buf, "%s $%d, c%d", n, in.rt, in.rd); break;
    case Op::mfc2: case Op::mtc2:
        std::snprintf(buf, sizeof buf, "%s $%d, v%d[%d]", n, in.rt, in.vs, in.e);
        break;
    // Control registers print as vc0 to vc3, taken from rd & 3.
    case Op::cfc2: case Op::ctc2: std::snprintf(buf, sizeof buf, "%s $%d, vc%d", n, in.rt, in.rd & 3); break;
    case Op::lb: case Op::lh: case Op::lw: case Op::lbu: case Op::lhu: case Op::sb: case Op::sh: case Op::sw:
        // Offsets print as a sign and a hex magnitude: simm -16 prints as -0x10($rs).
        std::snprintf(buf, sizeof buf, "%s $%d, %s0x%X($%d)", n, in.rt, in.simm < 0 ? "-" : "",
                      static_cast<unsigned>(in.simm < 0 ? -in.simm : in.simm), in.rs);
        break;
    case Op::vload: case Op::vstore:
        // The offset shown is voffset, which is already scaled by the element size.
        std::snprintf(buf, sizeof buf, "%s v%d[%d], %s0x%X($%d)", n, in.vt, in.e, in.voffset < 0 ? "-" : "",
                      static_cast<unsigned>(in.voffset < 0 ? -in.voffset : in.voffset), in.rs);
        break;
    case Op::vector:
        std::snprintf(buf, sizeof buf, "%s v%d, v%d, v%d[%d]", n, in.vd, in.vs, in.vt, in.e);
        break;
    case Op::vnop: return n;
    case Op::unsupported:
        std::snprintf(buf, sizeof buf, "%s (unsupported)", n);
        break;
    }
    // The buffer is converted to the returned std::string here.
    return buf;
}

}  // namespace ucodegen
