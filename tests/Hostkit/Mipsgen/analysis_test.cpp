#include <gtest/gtest.h>

#include "mipsgen/analysis.h"
#include "mips_encode.h"

namespace {

using namespace mipsgen_test;
constexpr uint32_t kAt = 1, kT6 = 14, kT9 = 25, kSp = 29, kRa = 31;
constexpr uint32_t kBase = 0x80010000;

bool analyze(const Mipsgen::Context& ctx, std::vector<Mipsgen::JumpTable>& tables) {
    return Mipsgen::analyze_function(ctx, ctx.functions[0], decode_all(ctx.functions[0]), tables);
}

// Code of 8 words, then the table at kBase + 0x20 with entries into the code, then a stop word.
std::vector<uint32_t> table_data() { return {kBase + 0x10, kBase + 0x18, kBase + 0x1C, 0}; }

TEST(Analysis, RecognisesTablesWithAndWithoutAddiuAndThroughTheStack) {
    const std::vector<std::vector<uint32_t>> programs = {
        {lui(kAt, 0x8001), addu(kAt, kAt, kT6), lw(kT6, 0x20, kAt), jr(kT6), nop(), nop(), nop(), jr(kRa)},
        {lui(kAt, 0x8001), addiu(kAt, kAt, 0x20), addu(kAt, kAt, kT6), lw(kT6, 0, kAt), jr(kT6), nop(), nop(), jr(kRa)},
        {lui(kAt, 0x8001), addu(kAt, kT6, kAt), lw(kT6, 0x20, kAt), sw(kT6, 0x1C, kSp), lw(kT9, 0x1C, kSp), jr(kT9), nop(), jr(kRa)},
    };
    for (size_t p = 0; p < programs.size(); ++p) {
        const auto ctx = single_function(kBase, programs[p], table_data());
        std::vector<Mipsgen::JumpTable> tables;
        ASSERT_TRUE(analyze(ctx, tables)) << "program " << p;
        ASSERT_EQ(tables.size(), 1u) << "program " << p;
        EXPECT_EQ(tables[0].vram, kBase + 0x20);
        EXPECT_EQ(tables[0].addend_register, kT6);
        EXPECT_EQ(tables[0].rom, 0x20u);
        EXPECT_EQ(tables[0].entries, (std::vector<uint32_t>{kBase + 0x10, kBase + 0x18, kBase + 0x1C}));
    }
    // The jr, lw and addu of the first program are the ones recorded.
    const auto ctx = single_function(kBase, programs[0], table_data());
    std::vector<Mipsgen::JumpTable> tables;
    ASSERT_TRUE(analyze(ctx, tables));
    EXPECT_EQ(tables[0].addu_vram, kBase + 4);
    EXPECT_EQ(tables[0].lw_vram, kBase + 8);
    EXPECT_EQ(tables[0].jr_vram, kBase + 12);
}

TEST(Analysis, UnrecognisedShapesGiveNoTable) {
    const std::vector<std::vector<uint32_t>> programs = {
        // an offset on the load after an addiu
        {lui(kAt, 0x8001), addiu(kAt, kAt, 0x1C), addu(kAt, kAt, kT6), lw(kT6, 4, kAt), jr(kT6), nop(), nop(), jr(kRa)},
        // both operands of the addu carry a lui
        {lui(kAt, 0x8001), lui(kT6, 0x8001), addu(kAt, kAt, kT6), lw(kT6, 0x20, kAt), jr(kT6), nop(), nop(), jr(kRa)},
        // jr ra and a register never loaded from a table
        {jr(kRa), nop(), jr(kT9), nop(), nop(), nop(), nop(), nop()},
    };
    for (size_t p = 0; p < programs.size(); ++p) {
        const auto ctx = single_function(kBase, programs[p], table_data());
        std::vector<Mipsgen::JumpTable> tables;
        EXPECT_TRUE(analyze(ctx, tables)) << "program " << p;
        EXPECT_TRUE(tables.empty()) << "program " << p;
    }
}

TEST(Analysis, RefusesWhatItCannotFollow) {
    const std::vector<std::vector<uint32_t>> programs = {
        {lw(kT9, 0x1E, kSp), jr(kRa), nop()},   // misaligned stack slot
        {sw(kT9, -4, kSp), jr(kRa), nop()},     // negative stack slot
        // two jumps through one table: the first is bounded by the second and stays empty
        {lui(kAt, 0x8001), addu(kAt, kAt, kT6), lw(kT6, 0x20, kAt), jr(kT6), lw(kT9, 0x20, kAt), jr(kT9), nop(), jr(kRa)},
        // a table whose first word is no address inside the function
        {lui(kAt, 0x8001), addu(kAt, kAt, kT6), lw(kT6, 0x1C, kAt), jr(kT6), nop(), nop(), nop(), nop()},
        // tables far outside the code image, before and after it (mod data can point anywhere)
        {lui(kAt, 0x7000), addu(kAt, kAt, kT6), lw(kT6, 0, kAt), jr(kT6), nop(), nop(), nop(), jr(kRa)},
        {lui(kAt, 0x9000), addu(kAt, kAt, kT6), lw(kT6, -4, kAt), jr(kT6), nop(), nop(), nop(), jr(kRa)},
    };
    for (size_t p = 0; p < programs.size(); ++p) {
        const auto ctx = single_function(kBase, programs[p], {kBase + 0x10, 0});
        std::vector<Mipsgen::JumpTable> tables;
        EXPECT_FALSE(analyze(ctx, tables)) << "program " << p;
    }
}

} // namespace
