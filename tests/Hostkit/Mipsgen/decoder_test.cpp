/*
 * Checks the MIPS decoder against the toolchain's disassembly of an assembled fixture that holds
 * every instruction. It also checks that every instruction in the four operation tables occurs in
 * that fixture, that hand-picked words get the right branch and jump classification and targets,
 * and that the tables have fixed sizes and never share an id. objdump_lines turns the listing into
 * the decoder's own spelling, so that disassemble can be compared string for string.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <regex>

#include "fixture_util.h"
#include "mipsgen/decoder.h"
#include "mipsgen/operations.h"

namespace {

using namespace mipsgen_test;
using Mipsgen::InstrId;

// The toolchain's line "  80000400:\t27bdffe8 \taddiu\tsp,sp,-24" -> address and text, with the
// symbol annotation of branch targets dropped and its two aliases mapped to the decoder's.
std::map<uint32_t, std::string> objdump_lines(const std::string& dis) {
    std::map<uint32_t, std::string> lines;
    std::istringstream in(dis);
    std::string line;
    // Captures the hex address and everything after the tab that follows the 8-digit word. Header,
    // label and blank lines do not match and are skipped.
    const std::regex row(R"(^\s*([0-9a-f]+):\t[0-9a-f]{8} \t(.*)$)");
    // Drops a trailing " <symbol+offset>" that the toolchain adds after branch targets.
    const std::regex annotation(R"( <[^>]*>$)");
    for (std::smatch m; std::getline(in, line);) {
        if (!std::regex_match(line, m, row)) continue;
        std::string text = std::regex_replace(m[2].str(), annotation, "");
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        // The toolchain writes nop as "sll zero,zero,0x0" and the unconditional branch as "beq
        // zero,zero,". substr(14) removes exactly "beq\tzero,zero," so the target follows "b\t".
        if (text == "sll\tzero,zero,0x0") text = "nop";
        if (text.rfind("beq\tzero,zero,", 0) == 0) text = "b\t" + text.substr(14);
        // Keyed by address, so the test loop below walks the listing in address order.
        lines[static_cast<uint32_t>(std::stoul(m[1].str(), nullptr, 16))] = text;
    }
    return lines;
}

TEST(Decoder, MatchesToolchainDisassemblyForEveryFixtureInstruction) {
    const auto code = read_bytes(fixture_path("all_instructions.bin"));
    const auto expected = objdump_lines(read_text(fixture_path("all_instructions.dis")));
    ASSERT_GT(code.size(), 200u);
    // The linker pads .text; the toolchain's listing ends with the last instruction.
    ASSERT_GT(expected.size(), 200u);
    // The listing can have fewer rows than the code has words, because of the linker's padding,
    // but never more.
    ASSERT_LE(expected.size(), code.size() / 4);
    for (const auto& [vram, text] : expected) {
        // Listing addresses are turned into image offsets, which requires the image to start at
        // kFixtureVram.
        const size_t off = vram - kFixtureVram;
        const Mipsgen::Instruction in = Mipsgen::decode(be32(code, off), vram);
        EXPECT_NE(in.id, InstrId::invalid) << std::hex << vram;
        EXPECT_EQ(Mipsgen::disassemble(in), text) << std::hex << "at 0x" << vram;
    }
}

TEST(Decoder, EveryTableInstructionAppearsInTheFixture) {
    const auto code = read_bytes(fixture_path("all_instructions.bin"));
    std::set<InstrId> seen;
    // Every word is decoded, padding included, and only the set of ids is kept.
    for (size_t off = 0; off < code.size(); off += 4) seen.insert(Mipsgen::decode(be32(code, off), kFixtureVram).id);
    for (int i = 0; i < static_cast<int>(InstrId::count); ++i) {
        const auto id = static_cast<InstrId>(i);
        // An id is required to occur only if one of the four table lookups finds it. Ids handled
        // outside the tables are exempt.
        const bool in_table = Mipsgen::find_binary_op(id) || Mipsgen::find_unary_op(id) ||
                              Mipsgen::find_branch_op(id) || Mipsgen::find_store_op(id);
        if (in_table) { EXPECT_TRUE(seen.contains(id)) << Mipsgen::mnemonic(id); }
    }
}

TEST(Decoder, BranchClassificationAndTargets) {
    struct Case {
        uint32_t word;
        InstrId id;
        bool branch;
        bool likely;
        uint32_t target;
    };
    // Targets are the delay-slot address plus offset * 4: 0x80000404 - 4 = 0x80000400 for offset
    // -1, and 0x80000404 + 16 = 0x80000414 for bc1tl's offset 4. jal 0x100 << 2 = 0x400 takes its
    // upper bits from the PC.
    const Case cases[] = {
        {0x1000FFFF, InstrId::b, true, false, 0x80000400},       // beq $0,$0,-1: unconditional
        {0x1080FFFF, InstrId::beq, true, false, 0x80000400},     // beq $a0,$0
        {0x5085FFFF, InstrId::beql, true, true, 0x80000400},
        {0x0C000100, InstrId::jal, false, false, 0x80000400},    // jal 0x80000400
        {0x00000000, InstrId::nop, false, false, 0},
        {0x45030004, InstrId::bc1tl, true, true, 0x80000414},
    };
    for (const Case& c : cases) {
        const auto in = Mipsgen::decode(c.word, 0x80000400);
        EXPECT_EQ(in.id, c.id) << std::hex << c.word;
        EXPECT_EQ(in.is_branch(), c.branch) << std::hex << c.word;
        EXPECT_EQ(in.is_likely(), c.likely) << std::hex << c.word;
        // The target field is checked only for branches and jumps, so the 0 given for nop is never
        // compared.
        if (c.branch) { EXPECT_EQ(in.branch_target(), c.target); }
        if (in.is_jump()) { EXPECT_EQ(in.jump_target(), c.target); }
    }
}

TEST(OperationTables, SizesAndExclusions) {
    // These counts are fixed, so adding or removing an operation in a table must update them.
    EXPECT_EQ(Mipsgen::unary_op_count(), 35u);
    EXPECT_EQ(Mipsgen::binary_op_count(), 92u);
    EXPECT_EQ(Mipsgen::branch_op_count(), 20u);
    EXPECT_EQ(Mipsgen::store_op_count(), 10u);
    for (int i = 0; i < static_cast<int>(InstrId::count); ++i) {
        const auto id = static_cast<InstrId>(i);
        // !! turns each lookup pointer into 0 or 1, so hits is the number of tables that hold the
        // id, and that must be at most one.
        const int hits = !!Mipsgen::find_binary_op(id) + !!Mipsgen::find_unary_op(id) + !!Mipsgen::find_branch_op(id) +
                         !!Mipsgen::find_store_op(id);
        EXPECT_LE(hits, 1) << Mipsgen::mnemonic(id);
    }
    // These ids must stay out of all four tables.
    for (InstrId id : {InstrId::j, InstrId::jal, InstrId::jr, InstrId::jalr, InstrId::syscall, InstrId::mfc0,
                       InstrId::ctc1, InstrId::nop, InstrId::div, InstrId::trunc_l_s, InstrId::teq, InstrId::sync}) {
        EXPECT_FALSE(Mipsgen::find_binary_op(id) || Mipsgen::find_unary_op(id) || Mipsgen::find_branch_op(id) ||
                     Mipsgen::find_store_op(id))
            << Mipsgen::mnemonic(id);
    }
    const auto* lwc1 = Mipsgen::find_binary_op(InstrId::lwc1);
    ASSERT_NE(lwc1, nullptr);
    EXPECT_EQ(lwc1->output, Mipsgen::OperandKind::FtU32L);
    // lwc1 does not consult the FR mode while ldc1 does.
    EXPECT_FALSE(lwc1->check_fr);
    EXPECT_TRUE(Mipsgen::find_binary_op(InstrId::ldc1)->check_fr);
    // c.un.s maps to the constant kind False, and c.ngt.d maps to LessEqD.
    EXPECT_EQ(Mipsgen::find_binary_op(InstrId::c_un_s)->kind, Mipsgen::BinaryOpKind::False);
    EXPECT_EQ(Mipsgen::find_binary_op(InstrId::c_ngt_d)->kind, Mipsgen::BinaryOpKind::LessEqD);
}

} // namespace
