#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "ucodegen/translate.h"

namespace ucodegen {
namespace {

constexpr const char* kToolVersion = "1";

std::string reg(unsigned r) { return r == 0 ? std::string("0u") : fmt::format("r{}", r); }
std::string label(uint32_t pc) { return fmt::format("L_{:03X}", pc); }
std::string hex(uint32_t x) { return fmt::format("0x{:X}u", x); }

// base + immediate, the way an address is written in the generated code.
std::string address(unsigned base, int32_t offset) {
    if (base == 0) return hex(static_cast<uint32_t>(offset));
    if (offset == 0) return reg(base);
    if (offset < 0) return fmt::format("{} - {}", reg(base), hex(static_cast<uint32_t>(-offset)));
    return fmt::format("{} + {}", reg(base), hex(static_cast<uint32_t>(offset)));
}

class Emitter {
public:
    Emitter(const Config& config, const Program& program) : config_(config), p_(program) {}

    std::string run(const std::vector<uint32_t>& text, uint64_t hash);

private:
    void line(const std::string& s) { out_ += indent_ + s + "\n"; }
    void comment(uint32_t pc, const Instruction& in) { line(fmt::format("// {:03X}: {}", pc, disassemble(in))); }
    void plain(const Instruction& in, uint32_t pc);
    void control(const Instruction& in, uint32_t pc);
    void write(unsigned rd, const std::string& value) {
        if (rd != 0) line(fmt::format("r{} = {};", rd, value));
    }
    std::string tick(uint32_t pc) const {
        return config_.budget == 0 ? std::string() : fmt::format("if (--budget == 0) return rsp_exit(s, rsp_exit_budget, {}); ", hex(pc));
    }

    const Config& config_;
    const Program& p_;
    std::string out_;
    std::string indent_ = "    ";
};

void Emitter::plain(const Instruction& in, uint32_t pc) {
    const std::string rs = reg(in.rs), rt = reg(in.rt);
    switch (in.op) {
    case Op::sll: if (in.word != 0) write(in.rd, fmt::format("{} << {}", rt, in.sa)); break;
    case Op::srl: write(in.rd, fmt::format("{} >> {}", rt, in.sa)); break;
    case Op::sra: write(in.rd, fmt::format("uint32_t(int32_t({}) >> {})", rt, in.sa)); break;
    case Op::sllv: write(in.rd, fmt::format("{} << ({} & 31)", rt, rs)); break;
    case Op::srlv: write(in.rd, fmt::format("{} >> ({} & 31)", rt, rs)); break;
    case Op::srav: write(in.rd, fmt::format("uint32_t(int32_t({}) >> ({} & 31))", rt, rs)); break;
    case Op::add: case Op::addu: write(in.rd, fmt::format("{} + {}", rs, rt)); break;
    case Op::sub: case Op::subu: write(in.rd, fmt::format("{} - {}", rs, rt)); break;
    case Op::and_: write(in.rd, fmt::format("{} & {}", rs, rt)); break;
    case Op::or_: write(in.rd, fmt::format("{} | {}", rs, rt)); break;
    case Op::xor_: write(in.rd, fmt::format("{} ^ {}", rs, rt)); break;
    case Op::nor: write(in.rd, fmt::format("~({} | {})", rs, rt)); break;
    case Op::slt: write(in.rd, fmt::format("uint32_t(int32_t({}) < int32_t({}))", rs, rt)); break;
    case Op::sltu: write(in.rd, fmt::format("uint32_t({} < {})", rs, rt)); break;
    case Op::addi: case Op::addiu: write(in.rt, address(in.rs, in.simm)); break;
    case Op::slti: write(in.rt, fmt::format("uint32_t(int32_t({}) < {})", rs, in.simm)); break;
    case Op::sltiu: write(in.rt, fmt::format("uint32_t({} < {})", rs, hex(static_cast<uint32_t>(in.simm)))); break;
    case Op::andi: write(in.rt, fmt::format("{} & {}", rs, hex(in.uimm))); break;
    case Op::ori: write(in.rt, fmt::format("{} | {}", rs, hex(in.uimm))); break;
    case Op::xori: write(in.rt, fmt::format("{} ^ {}", rs, hex(in.uimm))); break;
    case Op::lui: write(in.rt, hex(in.uimm << 16)); break;
    case Op::lb: write(in.rt, fmt::format("uint32_t(int8_t(rsp_lbu(s, {})))", address(in.rs, in.simm))); break;
    case Op::lbu: write(in.rt, fmt::format("rsp_lbu(s, {})", address(in.rs, in.simm))); break;
    case Op::lh: write(in.rt, fmt::format("uint32_t(int16_t(rsp_lhu(s, {})))", address(in.rs, in.simm))); break;
    case Op::lhu: write(in.rt, fmt::format("rsp_lhu(s, {})", address(in.rs, in.simm))); break;
    case Op::lw: write(in.rt, fmt::format("rsp_lw(s, {})", address(in.rs, in.simm))); break;
    case Op::sb: line(fmt::format("rsp_sb(s, {}, {});", address(in.rs, in.simm), rt)); break;
    case Op::sh: line(fmt::format("rsp_sh(s, {}, {});", address(in.rs, in.simm), rt)); break;
    case Op::sw: line(fmt::format("rsp_sw(s, {}, {});", address(in.rs, in.simm), rt)); break;
    case Op::mfc0:
        // A semaphore read changes the semaphore, so it happens even into r0.
        if (in.rt == 0) line(fmt::format("(void)rsp_mfc0(s, {});", in.rd));
        else write(in.rt, fmt::format("rsp_mfc0(s, {})", in.rd));
        break;
    case Op::mtc0:
        if ((in.rd & 15) >= 2 && (in.rd & 15) <= 4) {
            line(fmt::format("if (const int32_t reason = rsp_mtc0(s, {}, {}, {})) return reason;", in.rd, rt, hex(pc)));
        } else {
            line(fmt::format("(void)rsp_mtc0(s, {}, {}, {});", in.rd, rt, hex(pc)));
        }
        break;
    case Op::mfc2: write(in.rt, fmt::format("vu_mfc2(s, {}, {})", in.vs, in.e)); break;
    case Op::mtc2: line(fmt::format("vu_mtc2(s, {}, {}, {});", in.vs, in.e, rt)); break;
    case Op::cfc2: write(in.rt, fmt::format("vu_cfc2(s, {})", in.rd)); break;
    case Op::ctc2: line(fmt::format("vu_ctc2(s, {}, {});", in.rd, rt)); break;
    case Op::vload: case Op::vstore:
        line(fmt::format("vu_{}(s, {}, {}, {});", in.name, in.vt, in.e, address(in.rs, in.voffset)));
        break;
    case Op::vector: line(fmt::format("vu_{}(s, {}, {}, {}, {});", in.name, in.vd, in.vs, in.vt, in.e)); break;
    case Op::vnop: break;
    case Op::unsupported: line(fmt::format("return rsp_exit(s, rsp_exit_unsupported, {});", hex(pc))); break;
    default: break;  // control flow is emitted by control()
    }
}

std::string condition(const Instruction& in) {
    const std::string rs = reg(in.rs), rt = reg(in.rt);
    switch (in.op) {
    case Op::beq: return fmt::format("{} == {}", rs, rt);
    case Op::bne: return fmt::format("{} != {}", rs, rt);
    case Op::blez: return fmt::format("int32_t({}) <= 0", rs);
    case Op::bgtz: return fmt::format("int32_t({}) > 0", rs);
    case Op::bltz: case Op::bltzal: return fmt::format("int32_t({}) < 0", rs);
    default: return fmt::format("int32_t({}) >= 0", rs);  // bgez, bgezal
    }
}

// The condition and a jr target are read before the delay slot runs; a link register is written
// after it, so the link wins when the slot writes the same register.
void Emitter::control(const Instruction& in, uint32_t pc) {
    const uint32_t slot = (pc + 4) & 0xFFC;
    const uint32_t link = (pc + 8) & 0xFFF;
    const Flow f = flow(in);
    line("{");
    indent_ = "        ";
    if (f == Flow::branch) line(fmt::format("const bool taken = {};", condition(in)));
    if (f == Flow::jump_register) line(fmt::format("const uint32_t target = {} & 0xFFCu;", reg(in.rs)));
    comment(slot, p_.at(slot));
    plain(p_.at(slot), slot);
    if (in.op == Op::jal || in.op == Op::bltzal || in.op == Op::bgezal) write(31, hex(link));
    if (in.op == Op::jalr) write(in.rd, hex(link));
    if (f == Flow::jump_register) {
        line(fmt::format("jr_from = {};", hex(pc)));
        line("jr_target = target;");
        line("goto dispatch;");
    } else {
        const uint32_t target = static_target(in, pc);
        const std::string go = (target <= pc ? tick(pc) : std::string()) + "goto " + label(target) + ";";
        line(f == Flow::branch ? "if (taken) { " + go + " }" : go);
    }
    indent_ = "    ";
    line("}");
}

std::string Emitter::run(const std::vector<uint32_t>& text, uint64_t hash) {
    out_ += fmt::format("// Ucodegen {}: {} bytes of RSP text with XXH3 {:016x}. Generated; do not edit.\n", kToolVersion,
                        text.size() * 4, hash);
    out_ += "#include \"vurk_rsp.h\"\n\nnamespace {\n\nconst uint32_t kTextWords[] = {";
    for (size_t i = 0; i < text.size(); ++i) {
        out_ += (i % 8 == 0 ? "\n    " : " ") + fmt::format("0x{:08X}u,", text[i]);
    }
    out_ += fmt::format("\n}};\nconst RspText kText = {{\"{}\", kTextWords, {}, 0x{:03X}}};\n\n}}  // namespace\n\n",
                        config_.function, text.size(), p_.base);
    out_ += fmt::format("extern \"C\" int32_t {}(uint8_t* rdram, uint32_t ucode_addr) {{\n", config_.function);
    line("Rsp s(rdram, ucode_addr, dmem, &kText);");
    const uint32_t entry = config_.entry & 0xFFC;
    if (config_.verify_text) line(fmt::format("if (!rsp_text_matches(s)) return rsp_exit(s, rsp_exit_text_mismatch, {});", hex(entry)));
    std::string regs = "uint32_t";
    for (unsigned r = 1; r < 32; ++r) regs += fmt::format(" r{} = 0{}", r, r == 31 ? ";" : ",");
    line(regs);
    line("uint32_t jr_target = 0, jr_from = 0;");
    line(fmt::format("uint32_t budget = {};", hex(config_.budget)));

    // Labels: targets, and wherever straight-line code continues somewhere else than the next
    // emitted instruction.
    std::set<uint32_t> labels = p_.targets;
    std::map<uint32_t, uint32_t> fall;  // pc -> where execution continues when it does not jump
    for (uint32_t pc : p_.starts) {
        const Instruction& in = p_.at(pc);
        const Flow f = flow(in);
        if (f == Flow::next) fall[pc] = (pc + 4) & 0xFFC;
        if (f == Flow::branch) fall[pc] = (pc + 8) & 0xFFC;
    }
    for (auto it = p_.starts.begin(); it != p_.starts.end(); ++it) {
        auto next = std::next(it);
        auto f = fall.find(*it);
        if (f != fall.end() && (next == p_.starts.end() || *next != f->second)) labels.insert(f->second);
    }
    if (p_.starts.empty() || *p_.starts.begin() != entry) line("goto " + label(entry) + ";");

    for (auto it = p_.starts.begin(); it != p_.starts.end(); ++it) {
        const uint32_t pc = *it;
        const Instruction& in = p_.at(pc);
        if (labels.count(pc)) out_ += label(pc) + ":\n";
        comment(pc, in);
        const Flow f = flow(in);
        if (f == Flow::stop) {
            line("return rsp_exit_done;");
        } else if (f == Flow::next || f == Flow::unsupported) {
            plain(in, pc);
        } else {
            control(in, pc);
        }
        auto fl = fall.find(pc);
        auto next = std::next(it);
        if (fl != fall.end() && (next == p_.starts.end() || *next != fl->second)) line("goto " + label(fl->second) + ";");
    }

    // Every jr/jalr lands here; dispatches count against the budget like backward jumps.
    if (std::any_of(p_.starts.begin(), p_.starts.end(), [&](uint32_t pc) { return flow(p_.at(pc)) == Flow::jump_register; })) {
        out_ += "dispatch:\n";
        if (config_.budget != 0) line("if (--budget == 0) return rsp_exit(s, rsp_exit_budget, jr_from);");
        line("switch (jr_target) {");
        for (uint32_t t : p_.jr_targets) line(fmt::format("case 0x{:03X}: goto {};", t, label(t)));
        line("default: return rsp_exit(s, rsp_exit_bad_jump, jr_from, jr_target);");
        line("}");
    }
    out_ += "}\n";
    return out_;
}

}  // namespace

std::string emit(const Config& config, const Program& program, const std::vector<uint32_t>& text, uint64_t text_hash) {
    return Emitter(config, program).run(text, text_hash);
}

}  // namespace ucodegen
