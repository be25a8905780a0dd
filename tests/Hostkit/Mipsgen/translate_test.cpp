/*
 * Unit tests for the recompiler beneath the tool: how Context::find_function_for_call picks a
 * callee, how Context keeps its dependency and event tables, and what C recompile_function_c
 * writes for single functions. The translate helper runs recompile_function_c on function 0 and
 * returns the success flag, the text, and the static-function addresses it gathered per section.
 * Most translation tests look for expected pieces in order, each search starting after the
 * previous match. A complete function ends with ;}\n, so the failure test uses that ending to show
 * that output stopped early.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "mipsgen/recompiler.h"
#include "mips_encode.h"

namespace {

using namespace mipsgen_test;
using Mipsgen::CallTarget;
// Labels and helper names carry kBase plus a byte offset, so word 3 gives L_8001000C and
// static_0_8001000C.
constexpr uint32_t kBase = 0x80010000;

// The words are zeros; the lookup tests use only how many there are, since a wordless function is
// found only at a patch-code address such as 0x8F000000.
Mipsgen::Function function_at(uint32_t vram, uint16_t section, size_t words) {
    Mipsgen::Function fn;
    fn.vram = vram;
    fn.section_index = section;
    fn.words.assign(words, 0);
    return fn;
}

// Sections 0 to 3 cover 0x80100000 + s * 0x1000 for 0x1000 bytes each, and only section 3 is
// relocatable. Each function's section index is set apart from these ranges, so addresses from
// 0x80200000 up lie in no section.
TEST(FindFunctionForCall, AnswersByCallerSectionAndCandidates) {
    Mipsgen::Context ctx;
    for (uint32_t s = 0; s < 4; ++s) {
        Mipsgen::Section sec;
        sec.vram = 0x80100000 + s * 0x1000;
        sec.size = 0x1000;
        sec.relocatable = s == 3;
        ctx.sections.push_back(sec);
    }
    auto add = [&](Mipsgen::Function fn) {
        // The index is read before push_back, so functions_at_vram maps each vram to the position
        // its function takes in ctx.functions.
        ctx.functions_at_vram[fn.vram].push_back(ctx.functions.size());
        ctx.functions.push_back(std::move(fn));
    };
    add(function_at(0x80200000, 1, 2));  // 0: one vram shared by sections 1 and 2
    add(function_at(0x80200000, 2, 2));  // 1
    add(function_at(0x80300000, 1, 2));  // 2: fixed section 1 and relocatable section 3
    add(function_at(0x80300000, 3, 2));  // 3
    add(function_at(0x80400000, 1, 0));  // 4: no words: does not count
    add(function_at(0x8F000000, 1, 0));  // 5: no words, but patch-code addresses count
    add(function_at(0x80100010, 0, 2));  // 6: inside section 0

    struct Case {
        uint16_t section;
        uint32_t target;
        CallTarget answer;
        size_t index;
    };
    // Section 0 spans 0x80100000 to 0x80101000, so 0x80100020, with no function there, gives
    // InsideSection, while 0x80500000 gives None. index starts at 99 and is checked only on Found.
    const Case cases[] = {
        {2, 0x80200000, CallTarget::Found, 1},          // own section wins over other fixed ones
        {0, 0x80200000, CallTarget::Ambiguous, 0},      // two fixed candidates
        {0, 0x80300000, CallTarget::Found, 2},          // the relocatable one is skipped
        {0, 0x80400000, CallTarget::None, 0},
        {0, 0x8F000000, CallTarget::Found, 5},
        {0, 0x80100020, CallTarget::InsideSection, 0},  // nothing there, inside the caller's section
        {0, 0x80500000, CallTarget::None, 0},
        {0, 0x80100010, CallTarget::Found, 6},
    };
    for (const Case& c : cases) {
        size_t index = 99;
        EXPECT_EQ(ctx.find_function_for_call(c.section, c.target, index), c.answer) << std::hex << c.target;
        if (c.answer == CallTarget::Found) { EXPECT_EQ(index, c.index) << std::hex << c.target; }
    }
    // With lookup_all_calls set, even the caller's own-section match is reported as Ambiguous.
    ctx.lookup_all_calls = true;
    size_t index = 0;
    EXPECT_EQ(ctx.find_function_for_call(2, 0x80200000, index), CallTarget::Ambiguous);
}

TEST(ContextTables, DependenciesAndEvents) {
    Mipsgen::Context ctx;
    EXPECT_TRUE(ctx.skip_base_addend_check);
    EXPECT_FALSE(ctx.lookup_all_calls || ctx.trace_calls || ctx.all_base_sections_relocatable);
    ctx.add_dependency("dep");
    // Adding the same name a second time leaves each of the three tables at one entry.
    ctx.add_dependency("dep");
    EXPECT_EQ(ctx.dependency_ids.size(), 1u);
    EXPECT_EQ(ctx.import_index_by_name.size(), 1u);
    EXPECT_EQ(ctx.dependency_event_index_by_name.size(), 1u);
    uint64_t first = 9, second = 9;
    // Only dependency 0 exists, so an event on dependency 1 is refused; a repeated event gets the
    // first one's index.
    EXPECT_FALSE(ctx.add_dependency_event("ev", 1, first));
    EXPECT_TRUE(ctx.add_dependency_event("ev", 0, first));
    EXPECT_TRUE(ctx.add_dependency_event("ev", 0, second));
    EXPECT_EQ(first, second);
    EXPECT_EQ(ctx.dependency_events.size(), 1u);
    ctx.add_event_symbol("fired");
    EXPECT_EQ(ctx.symbols_by_name.at("fired").section_index, Mipsgen::SECTION_EVENT);
}

struct Translation {
    bool ok;
    std::string text;
    Mipsgen::StaticFunctionLists statics;
};

Translation translate(Mipsgen::Context& ctx) {
    // Function 0 is translated, and statics gets one list per section, so a call into unnamed code
    // of section s is recorded in statics[s].
    Translation t{false, {}, Mipsgen::StaticFunctionLists(ctx.sections.size())};
    std::ostringstream out;
    t.ok = Mipsgen::recompile_function_c(ctx, 0, out, t.statics, false);
    t.text = out.str();
    return t;
}

// The undecodable 0xFFFFFFFF is never read. A stubbed function is only the opening lines that
// declare hi, lo, result and c1cs, followed by ;}.
TEST(Translation, StubbedFunctionIsStartAndEndOnly) {
    auto ctx = single_function(kBase, {0xFFFFFFFF, jr(31), nop()});
    ctx.functions[0].stubbed = true;
    const auto t = translate(ctx);
    EXPECT_TRUE(t.ok);
    EXPECT_EQ(t.text,
              "RECOMP_FUNC void fn(uint8_t* __restrict rdram, recomp_context* ctx) {\n    uint64_t hi = 0, lo = 0, result = 0;\n"
              "    int c1cs = 0;\n;}\n");
}

TEST(Translation, CallsJumpsAndLikelyBranches) {
    struct Case {
        const char* what;
        std::vector<uint32_t> code;
        bool lookup_all;
        std::vector<std::string> expected;  // in this order in the text
    };
    // beql(4, 5, 2) branches to kBase + 4 + 2 * 4 = kBase + 12, which is L_8001000C. Its
    // delay-slot addiu runs only inside the taken branch, and goto skip_0 jumps over the copy at
    // the addiu's own address. A jal's delay slot likewise runs before the call, and goto after_0
    // skips its second copy.
    const Case cases[] = {
        {"jump to itself", {j(kBase), nop()}, false, {"pause_self(rdram);", "// 0x80010004"}},
        {"jal into unnamed code", {jal(kBase + 12), addiu(4, 0, 1), jr(31), nop()}, false,
         {"ctx->r4 = ADD32(0, 0X1);", "static_0_8001000C(rdram, ctx);", "goto after_0;", "ctx->r4 = ADD32(0, 0X1);", "after_0:"}},
        {"every call looked up", {jal(kBase + 12), nop(), jr(31), nop()}, true, {"LOOKUP_FUNC(0x8001000C)(rdram, ctx);"}},
        {"likely branch", {beql(4, 5, 2), addiu(2, 0, 7), addiu(3, 0, 1), jr(31), nop()}, false,
         {"if (ctx->r4 == ctx->r5) {", "ctx->r2 = ADD32(0, 0X7);", "goto L_8001000C;", "}", "goto skip_0;",
          "ctx->r2 = ADD32(0, 0X7);", "skip_0:", "L_8001000C:"}},
    };
    for (const Case& c : cases) {
        auto ctx = single_function(kBase, c.code);
        ctx.lookup_all_calls = c.lookup_all;
        const auto t = translate(ctx);
        ASSERT_TRUE(t.ok) << c.what;
        size_t pos = 0;
        for (const std::string& piece : c.expected) {
            const size_t found = t.text.find(piece, pos);
            ASSERT_NE(found, std::string::npos) << c.what << ": missing \"" << piece << "\" in\n" << t.text;
            pos = found + piece.size();
        }
        EXPECT_TRUE(t.text.ends_with(";}\n")) << c.what;
    }
    auto ctx = single_function(kBase, {jal(kBase + 12), nop(), jr(31), nop()});
    // The jal into unnamed code records kBase + 12 as the one static function of section 0.
    EXPECT_EQ(translate(ctx).statics[0], std::vector<uint32_t>{kBase + 12});
}

// A jal carrying a relocation names its callee through the relocation.
Mipsgen::Context with_call_reloc(uint16_t target_section, uint8_t type) {
    // jal(0) has no target of its own, so the callee comes from the relocation at kBase. In the
    // MIPS ELF numbering, type 4 is R_MIPS_26 and type 5 is R_MIPS_HI16.
    auto ctx = single_function(kBase, {jal(0), nop(), jr(31), nop()});
    ctx.add_dependency("dep");
    ctx.add_import("imported_fn", 0);
    ctx.add_event_symbol("my_event");
    ctx.base_sections.push_back({0x1000, true});
    ctx.base_symbols.push_back({"base_fn", 0, 0x40, true});
    ctx.all_base_sections_relocatable = true;
    Mipsgen::Reloc r;
    r.address = kBase;
    r.type = type;
    r.target_section = target_section;
    // Offset 0x40 into base section 0 is where base_fn is declared. For event and import targets
    // the offset is 0, and symbol_index 0 picks my_event or imported_fn.
    r.target_offset = target_section == 0 ? 0x40 : 0;
    r.symbol_index = 0;
    r.is_reference = true;
    ctx.sections[0].relocs.push_back(r);
    return ctx;
}

TEST(Translation, CallsThroughRelocationsAndSystemInstructions) {
    struct Case {
        const char* what;
        Mipsgen::Context ctx;
        std::vector<std::string> expected;
    };
    // In the table case, lui and addu give r1 = 0x80010000 + r14, so lw 0x20(r1) reads from
    // 0x80010020 + r14. That is just past the eight code words, where {kBase + 0x18, 0} go, so
    // entry 0 becomes case 0: goto L_80010018. The index is copied in the j's delay slot into
    // jr_addend_80010010, named for the jr at kBase + 0x10, and it is switched on after >> 2
    // because entries are 4 bytes. i_type(1, 4, 17, 2) is bgezal on r4 to kBase + 12.
    Case cases[] = {
        {"event", with_call_reloc(Mipsgen::SECTION_EVENT, 4), {"recomp_trigger_event(rdram, ctx, base_event_index + 0);", "goto after_0;"}},
        {"import", with_call_reloc(Mipsgen::SECTION_IMPORT, 4), {"imported_fn(rdram, ctx);", "goto after_0;"}},
        {"base symbol", with_call_reloc(0, 4), {"base_fn(rdram, ctx);"}},
        {"syscall then return", single_function(kBase, {0x0000000C, addiu(2, 0, 1), jr(31), nop()}),
         {"recomp_syscall_handler(rdram, ctx, 0x80010000);", "return;", "ctx->r2 = ADD32(0, 0X1);"}},
        {"indirect tail call", single_function(kBase, {jr(25), nop()}), {"LOOKUP_FUNC(ctx->r25)(rdram, ctx);", "return;"}},
        {"table index added in a jump's delay slot",
         single_function(kBase, {lui(1, 0x8001), j(kBase + 12), addu(1, 1, 14), lw(14, 0x20, 1), jr(14), nop(), jr(31), nop()},
                         {kBase + 0x18, 0}),
         {"gpr jr_addend_80010010 = ctx->r14;", "goto L_8001000C;", "jr_addend_80010010 = ctx->r14;", "switch (jr_addend_80010010 >> 2) {",
          "case 0: goto L_80010018;"}},
        {"linking branch", single_function(kBase, {i_type(1, 4, 17, 2), addiu(5, 0, 1), jr(31), nop()}),
         {"if (SIGNED(ctx->r4) >= 0) {", "ctx->r5 = ADD32(0, 0X1);", "static_0_8001000C(rdram, ctx);", "goto after_0;", "}",
          "ctx->r5 = ADD32(0, 0X1);", "after_0:"}},
    };
    for (Case& c : cases) {
        const auto t = translate(c.ctx);
        ASSERT_TRUE(t.ok) << c.what;
        size_t pos = 0;
        for (const std::string& piece : c.expected) {
            const size_t found = t.text.find(piece, pos);
            ASSERT_NE(found, std::string::npos) << c.what << ": missing \"" << piece << "\" in\n" << t.text;
            pos = found + piece.size();
        }
    }
    // The index copy written twice at function level is declared once: C takes no second one.
    auto table = single_function(kBase, {lui(1, 0x8001), j(kBase + 12), addu(1, 1, 14), lw(14, 0x20, 1), jr(14), nop(), jr(31), nop()},
                                 {kBase + 0x18, 0});
    const std::string text = translate(table).text;
    const size_t first = text.find("gpr jr_addend_80010010");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("gpr jr_addend_80010010", first + 1), std::string::npos) << text;

    auto hi16 = with_call_reloc(Mipsgen::SECTION_IMPORT, 5);
    EXPECT_FALSE(translate(hi16).ok) << "a HI16 relocation cannot name a callee";
    auto addend = with_call_reloc(0, 4);
    // skip_base_addend_check starts out true, so it must be cleared before 0x44, four bytes past
    // base_fn's 0x40, is refused.
    addend.skip_base_addend_check = false;
    addend.sections[0].relocs[0].target_offset = 0x44;
    EXPECT_FALSE(translate(addend).ok) << "a call into the middle of a symbol";
}

TEST(Translation, FailuresStopBeforeTheEnd) {
    // r_type funct 52 is teq and funct 9 is jalr with rd 8. i_type opcode 16 with rs 0 is mfc0,
    // and 13 << 11 puts 13 in its rd field. 0x80900000 lies outside the one function, so neither j
    // nor jal finds a target.
    const std::vector<std::vector<uint32_t>> programs = {
        {r_type(4, 5, 0, 52), jr(31), nop()},      // teq: no translation
        {r_type(25, 0, 8, 9), nop(), jr(31), nop()},  // jalr t0, t9: not through ra
        {j(0x80900000), nop()},                    // j to where no function starts
        {jal(0x80900000), nop(), jr(31), nop()},   // jal to nothing
        {i_type(16, 0, 8, 0) | (13 << 11), jr(31), nop()},  // mfc0 of a register other than status
    };
    for (size_t p = 0; p < programs.size(); ++p) {
        auto ctx = single_function(kBase, programs[p]);
        const auto t = translate(ctx);
        EXPECT_FALSE(t.ok) << "program " << p;
        // A failed function must not end with the ;}\n that closes a complete one.
        EXPECT_FALSE(t.text.ends_with(";}\n")) << "program " << p;
    }
}

} // namespace
