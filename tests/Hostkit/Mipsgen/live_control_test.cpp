// What only live code has: mod hooks at entry and return, jump-table traps that name their
// function, call sites retargeted after `finish`, bound-call stubs; and what bad input gets.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <functional>
#include <regex>
#include <sstream>

#include "fixture_util.h"
#include "live_module.h"
#include "mips_encode.h"
#include "translated_image.h"

namespace {

using namespace mipsgen_test;
using Mipsgen::BinaryOpKind;
using Mipsgen::OperandKind;
using Mipsgen::UnaryOpKind;

constexpr uint32_t kStackTop = 0x80100000;

// Sign-extends a 32-bit value to 64 bits the way the context registers hold it. For example,
// sext(0xFFFFFFFF) is all ones and sext(0x80100000) is 0xFFFFFFFF80100000.
uint64_t sext(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

// The address of a symbol of the fixture's list ("80000460 t table_first", or with a size).
uint32_t symbol_address(const std::string& nm, const std::string& name) {
    std::smatch m;
    // Matches an address of 8 to 16 hex digits, an optional size, type t or T, then exactly the
    // name and a newline. When nothing matches, the function returns 0.
    const std::regex row("([0-9a-f]{8,16}) (?:[0-9a-f]+ )?[tT] " + name + "\n");
    if (!std::regex_search(nm, m, row)) return 0;
    return static_cast<uint32_t>(std::stoull(m[1].str(), nullptr, 16));
}

// Members are initialised in declaration order, and that order matters: functions is parsed from
// nm, and symbols needs both image and functions.
struct Switches {
    std::vector<uint8_t> image = read_bytes(fixture_path("switches.bin"));
    std::string nm = read_text(fixture_path("switches.nm"));
    std::vector<Symbol> functions = sized_functions(nm);
    std::string symbols = section_symbols(kFixtureVram, image.size(), functions);
    uint32_t vram(const std::string& name) const { return symbol_address(nm, name); }
};

// Filled by record_hook and cleared before each run, so each run's list holds only that run's
// calls.
std::vector<std::pair<uint64_t, uint64_t>> g_hook_calls;  // {hook slot, v0 at the time}
void record_hook(uint8_t*, recomp_context* ctx, uint64_t slot) { g_hook_calls.push_back({slot, ctx->r2}); }

TEST(LiveControlTest, EntryAndReturnHooksRunOnceAtEntryAndBeforeEachReturn) {
    const Switches fixture;
    // The hook tables are keyed by function index, so a probe build without hooks is made first to
    // learn the index of switch_first. That function is then given entry slot 7 and return slot 9.
    Mipsgen::LiveGeneratorInputs inputs = test_live_inputs();
    inputs.run_hook = record_hook;
    LiveModule probe;
    std::string error;
    ASSERT_TRUE(probe.build(fixture.symbols, fixture.image, test_live_inputs(), {}, error)) << error;
    const size_t index = probe.index_of("switch_first");
    ASSERT_NE(index, SIZE_MAX);
    inputs.entry_func_hooks[index] = 7;
    inputs.return_func_hooks[index] = 9;
    LiveModule live;
    ASSERT_TRUE(live.build(fixture.symbols, fixture.image, inputs, {}, error)) << error;
    ASSERT_TRUE(live.output().good);
    ASSERT_NE(live.function_at(fixture.vram("switch_first")), nullptr);
    GuestMemory memory;
    // a0 = 0 and a0 = 1 take different return paths through switch_first, and both must run the
    // hooks.
    for (uint64_t a0 : {0, 1}) {
        g_hook_calls.clear();
        recomp_context ctx = fresh_context(kStackTop);
        ctx.r4 = a0;
        live.function_at(fixture.vram("switch_first"))(memory.base(), &ctx);
        EXPECT_EQ(ctx.r2, 10 + a0);
        // The return hook runs after the delay slot, so it sees the result.
        const std::vector<std::pair<uint64_t, uint64_t>> expected = {{7, 0}, {9, 10 + a0}};
        EXPECT_EQ(g_hook_calls, expected) << "return path " << a0;
    }
    // A function without hooks calls none.
    g_hook_calls.clear();
    recomp_context ctx = fresh_context(kStackTop);
    // switch_second was given no slots, so running it must record nothing.
    live.function_at(fixture.vram("switch_second"))(memory.base(), &ctx);
    EXPECT_TRUE(g_hook_calls.empty());
}

TEST(LiveControlTest, JumpTablesDispatchInRangeAndTrapWithTheirOwnFunctionNameOutOfRange) {
    // The threadsafe style runs each death test in a freshly started process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Switches fixture;
    LiveModule live;
    std::string error;
    ASSERT_TRUE(live.build(fixture.symbols, fixture.image, test_live_inputs(), {}, error)) << error;
    ASSERT_TRUE(live.output().good);
    // Each jump table gets one string literal, the function name its trap prints.
    EXPECT_EQ(live.output().jump_tables.size(), 2u);
    EXPECT_EQ(live.output().string_literals.size(), 2u);
    GuestMemory memory;
    struct Case {
        const char* function;
        const char* table;
        uint64_t a0, v0;
    };
    // In-range cases: switch_first(1) = 11, switch_second(2) = 22, switch_second(0) = 20.
    for (const Case& c : {Case{"switch_first", "table_first", 1, 11}, Case{"switch_second", "table_second", 2, 22},
                          Case{"switch_second", "table_second", 0, 20}}) {
        recomp_context ctx = fresh_context(kStackTop);
        ctx.r4 = c.a0;
        live.function_at(fixture.vram(c.function))(memory.base(), &ctx);
        EXPECT_EQ(ctx.r2, c.v0) << c.function << "(" << c.a0 << ")";
    }
    // Out-of-range cases: index 2 past table_first, index 3 past table_second, and -1 as a
    // sign-extended register, which must trap as well rather than index the table.
    for (const Case& c : {Case{"switch_first", "table_first", 2, 0}, Case{"switch_second", "table_second", 3, 0},
                          Case{"switch_second", "table_second", sext(0xFFFFFFFF), 0}}) {
        // In both functions the jr through the table is the fifth word, 16 bytes in.
        const uint32_t jr = fixture.vram(c.function) + 16;
        // EXPECT_EXIT matches this text as a regular expression against the child's stderr, and
        // the child must exit with code 1.
        const std::string expected = fmt::format("Switch-case out of bounds in {} at 0x{:08X} for jump table at 0x{:08X}",
                                                 c.function, jr, fixture.vram(c.table));
        recomp_context ctx = fresh_context(kStackTop);
        ctx.r4 = c.a0;
        recomp_func_t* fn = live.function_at(fixture.vram(c.function));
        EXPECT_EXIT(fn(memory.base(), &ctx), ::testing::ExitedWithCode(1), expected) << c.function << "(" << c.a0 << ")";
    }
}

// A hand-made module: one function calls an import at three sites and a base-game function once.
uint32_t bswap_word(uint32_t w) { return __builtin_bswap32(w); }

// Each target adds a different amount, so the final registers show which target each call reached:
// +1 to r2 per import call, +100 or +5000 to r3.
void import_target(uint8_t*, recomp_context* ctx) { ctx->r2 += 1; }
void reference_target(uint8_t*, recomp_context* ctx) { ctx->r3 += 100; }
void other_target(uint8_t*, recomp_context* ctx) { ctx->r3 += 5000; }

// Word pairs 2, 4 and 8 are jal sites relocated against import 0, and word 6 is a jal relocated
// against the base-game section 3 at offset 0x40.
Mipsgen::Context calling_module() {
    constexpr uint32_t vram = 0x81000000;
    const uint32_t code[] = {
        0x27BDFFE8, 0xAFBF0014,  // addiu sp, sp, -24; sw ra, 20(sp)
        0x0C000000, 0,           // jal import 0
        0x0C000000, 0,           // jal import 0
        0x0C000000, 0,           // jal base symbol 0
        0x0C000000, 0,           // jal import 0
        0x8FBF0014, 0x03E00008, 0x27BD0018,  // lw ra; jr ra; addiu sp, sp, 24
    };
    Mipsgen::Context ctx;
    Mipsgen::Section section;
    section.vram = vram;
    section.size = sizeof(code);
    section.relocatable = true;
    // Each jal gets an R_MIPS_26 relocation against the import section with symbol 0.
    for (uint32_t at : {2u, 4u, 8u})
        section.relocs.push_back({vram + 4 * at, 0, 0, Mipsgen::SECTION_IMPORT, Mipsgen::R_MIPS_26, true});
    // Inserted between the second and third import relocations, so the list stays in address
    // order: vram + 8, + 16, + 24, + 32.
    section.relocs.insert(section.relocs.begin() + 2, Mipsgen::Reloc{vram + 24, 0x40, 0, 3, Mipsgen::R_MIPS_26, true});
    ctx.sections.push_back(section);
    Mipsgen::Function fn;
    fn.vram = vram;
    fn.name = "calls_out";
    // fn.words stores each word byte-swapped, while code_image receives the same word as
    // big-endian bytes.
    for (uint32_t word : code) {
        fn.words.push_back(bswap_word(word));
        for (int shift = 24; shift >= 0; shift -= 8) ctx.code_image.push_back(static_cast<uint8_t>(word >> shift));
    }
    ctx.functions.push_back(fn);
    ctx.section_functions = {{0}};
    ctx.functions_at_vram[vram] = {0};
    ctx.add_dependency("other_mod");
    ctx.add_import("imported", 0);
    // Names section 3 at offset 0x40, the target of the relocation at vram + 24.
    ctx.base_symbols.push_back({"base_function", 3, 0x40, true});
    return ctx;
}

TEST(LiveControlTest, ReferenceAndImportCallsAreRetargetedAfterFinish) {
    const Mipsgen::Context ctx = calling_module();
    Mipsgen::LiveGenerator generator(1, test_live_inputs());
    Mipsgen::StaticFunctionLists statics(1);
    std::ostringstream log;
    ASSERT_TRUE(Mipsgen::recompile_function_live(generator, ctx, 0, log, statics, true));
    Mipsgen::LiveGeneratorOutput out = generator.finish();
    ASSERT_TRUE(out.good);
    // The one base-game call becomes one reference-symbol jump keyed {3, 0x40}, and import 0 gets
    // three jump entries, one per call site.
    ASSERT_EQ(out.num_reference_symbol_jumps(), 1u);
    EXPECT_EQ(out.get_reference_symbol_jump(0), (Mipsgen::ReferenceSymbolKey{3, 0x40}));
    EXPECT_EQ(out.import_jumps.count(0), 3u);
    EXPECT_TRUE(out.string_literals.empty()) << "no jump table, no names";

    // Populating import 0 sends all three sites to import_target.
    EXPECT_TRUE(out.populate_import_symbol_jumps(0, import_target));
    EXPECT_TRUE(out.set_reference_symbol_jump(0, other_target));
    EXPECT_TRUE(out.set_reference_symbol_jump(0, reference_target)) << "a second retarget replaces the first";
    // Populating import 5 changes nothing and still succeeds.
    EXPECT_TRUE(out.populate_import_symbol_jumps(5, other_target)) << "an import never called changes nothing";
    // Setting reference jump index 1 fails, since only one was recorded.
    EXPECT_FALSE(out.set_reference_symbol_jump(1, other_target));

    GuestMemory memory;
    recomp_context regs = fresh_context(kStackTop);
    out.functions[0](memory.base(), &regs);
    // Three import calls at +1 each give r2 = 3.
    EXPECT_EQ(regs.r2, 3u) << "every import site reaches the import";
    // 100 and not 5100 shows that only the last retarget is used.
    EXPECT_EQ(regs.r3, 100u) << "the base-game call reaches its final target only";
    // The prologue's -24 and the epilogue's +24 cancel out, so sp ends at sext(kStackTop),
    // 0xFFFFFFFF80100000.
    EXPECT_EQ(regs.r29, sext(kStackTop));
}

struct BoundCall {
    uint8_t* rdram = nullptr;
    recomp_context* ctx = nullptr;
    uint64_t value = 0;
    int calls = 0;
} g_bound;

void bound_host(uint8_t* rdram, recomp_context* ctx, uint64_t value) {
    // Replaces every field but keeps counting calls.
    g_bound = {rdram, ctx, value, g_bound.calls + 1};
    ctx->r2 = 77;
}

TEST(LiveControlTest, BoundCallStubPassesItsValueExactly) {
    // Both 32-bit halves of the value are nonzero, so the check below needs all 64 bits to arrive.
    Mipsgen::BoundCallStub stub = Mipsgen::create_bound_call_stub(bound_host, 0x0000000500000002ull);
    ASSERT_NE(stub.entry, nullptr);
    GuestMemory memory;
    recomp_context ctx = fresh_context(kStackTop);
    stub.entry(memory.base(), &ctx);
    EXPECT_EQ(g_bound.calls, 1);
    EXPECT_EQ(g_bound.value, 0x0000000500000002ull);
    EXPECT_EQ(g_bound.rdram, memory.base());
    EXPECT_EQ(g_bound.ctx, &ctx);
    EXPECT_EQ(ctx.r2, 77u) << "the stub returns to its caller when the host function returns";
    // Freeing the stub clears both its entry and its code.
    Mipsgen::free_bound_call_stub(stub);
    EXPECT_EQ(stub.entry, nullptr);
    EXPECT_FALSE(stub.code);
}

TEST(LiveControlTest, CallIntoUnnamedCodeOfTheSectionFailsTheModule) {
    const std::vector<uint8_t> image = read_bytes(fixture_path("program.bin"));
    const std::vector<Symbol> functions = sized_functions(read_text(fixture_path("program.nm")));
    LiveModule live;
    std::string error;
    // The predicate passed to build is true only for call_static. The failed build must leave the
    // output not good, with no code and no functions.
    live.build(section_symbols(kFixtureVram, image.size(), functions), image, test_live_inputs(),
               [](const Mipsgen::Function& f) { return f.name == "call_static"; }, error);
    EXPECT_FALSE(live.output().good);
    EXPECT_FALSE(live.output().code);
    EXPECT_TRUE(live.output().functions.empty());
}

// Bad input straight into the slots: the module is not good, the output holds nothing, and the
// generator prints nothing.
TEST(LiveControlTest, UnsupportedFormsGiveAnEmptyOutputThatIsNotGood) {
    Mipsgen::Context context;
    // One empty section, so that calls given the context have a section 0.
    context.sections.push_back({});
    Mipsgen::InstructionOperands ops;
    ops.rd = 2;
    ops.rs = 4;
    ops.rt = 5;
    ops.fs = 3;
    Mipsgen::InstructionOperands relocated = ops;
    // A copy of ops with a HI16 relocation, used by the relocation cases below.
    relocated.reloc_kind = Mipsgen::R_MIPS_HI16;
    using Gen = Mipsgen::LiveGenerator;
    const Mipsgen::BranchOp beq{BinaryOpKind::Equal, {{UnaryOpKind::None, UnaryOpKind::None}, {OperandKind::Rs, OperandKind::Rt}}, false, false};
    const Mipsgen::JumpTable table{0x80000500, 14, 0, 0, 0, 0x80000510, 0, {0x80000520, 0x80000530}};
    struct Case {
        const char* what;
        std::function<void(Gen&)> body;
    };
    const Case cases[] = {
        {"a call by name", [](Gen& g) { g.emit_named_function_call("static_0_80000400"); }},
        {"a goto to a label never placed", [](Gen& g) { g.emit_goto("L_80000480"); }},
        {"a call to a function never started", [&](Gen& g) { g.emit_function_call(context, 1); }},
        {"a jump-table entry never placed", [&](Gen& g) { g.emit_switch(context, table, 14); }},
        {"the binary kind True", [&](Gen& g) {
             g.process_binary_op({BinaryOpKind::True, OperandKind::Rd, {{UnaryOpKind::None, UnaryOpKind::None}, {OperandKind::Rs, OperandKind::Rt}}, false, false}, ops);
         }},
        {"a low-word float operand of an add", [&](Gen& g) {
             g.process_binary_op({BinaryOpKind::Add32, OperandKind::Rd, {{UnaryOpKind::None, UnaryOpKind::None}, {OperandKind::FsU32L, OperandKind::Rt}}, false, false}, ops);
         }},
        {"a conversion the generator does not carry out", [&](Gen& g) {
             g.process_binary_op({BinaryOpKind::Add64, OperandKind::Rd, {{UnaryOpKind::Mask5, UnaryOpKind::None}, {OperandKind::Rs, OperandKind::Rt}}, false, false}, ops);
         }},
        {"an operand kind that does not exist", [&](Gen& g) {
             g.process_binary_op({BinaryOpKind::Add64, OperandKind::Rd, {{UnaryOpKind::None, UnaryOpKind::None}, {OperandKind::Rs, static_cast<OperandKind>(13)}}, false, false}, ops);
         }},
        {"the unary kind ToU32", [&](Gen& g) { g.process_unary_op({UnaryOpKind::ToU32, OperandKind::Rd, OperandKind::Rs, false, false}, ops); }},
        {"lui from a register", [&](Gen& g) { g.process_unary_op({UnaryOpKind::Lui, OperandKind::Rd, OperandKind::Rs, false, false}, ops); }},
        {"a HI16 relocation on an add", [&](Gen& g) {
             g.process_binary_op({BinaryOpKind::Add32, OperandKind::Rt, {{UnaryOpKind::None, UnaryOpKind::None}, {OperandKind::Rs, OperandKind::ImmS16}}, false, false}, relocated);
         }},
        {"a HI16 relocation on a store", [&](Gen& g) { g.process_store_op({Mipsgen::StoreOpKind::Sw, OperandKind::Rt}, relocated); }},
        {"a relocation on a branch", [&](Gen& g) {
             g.emit_branch_condition(beq, relocated);
             g.emit_branch_close();
         }},
        {"a branch inside a branch", [&](Gen& g) {
             g.emit_branch_condition(beq, ops);
             g.emit_branch_condition(beq, ops);
             g.emit_branch_close();
         }},
        {"a branch closed that was never opened", [](Gen& g) { g.emit_branch_close(); }},
    };
    // Each case uses a new generator with two function slots, and the body runs inside a valid
    // start/return/end frame so that only the body is at fault. Both streams are captured to show
    // the failure prints nothing.
    for (const Case& c : cases) {
        Gen generator(2, test_live_inputs());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        generator.emit_function_start("bad", 0);
        c.body(generator);
        generator.emit_return(context, 0);
        generator.emit_function_end();
        Mipsgen::LiveGeneratorOutput out = generator.finish();
        const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(out.good) << c.what;
        EXPECT_FALSE(out.code) << c.what;
        // The failed output keeps none of its collections.
        EXPECT_TRUE(out.functions.empty() && out.jump_tables.empty() && out.string_literals.empty() &&
                    out.reference_symbol_jumps.empty() && out.import_jumps.empty())
            << c.what;
        EXPECT_EQ(printed, "") << c.what;
    }

    // The same frame with nothing wrong in it is good; the function never started has no entry.
    Gen generator(2, test_live_inputs());
    generator.emit_function_start("fine", 0);
    // A label placed twice and a goto to it are accepted.
    generator.emit_label("L_80000480");
    generator.emit_label("L_80000480");
    generator.emit_goto("L_80000480");
    generator.emit_return(context, 0);
    generator.emit_function_end();
    const Mipsgen::LiveGeneratorOutput out = generator.finish();
    EXPECT_TRUE(out.good);
    // There are two slots but only slot 0 was started, so slot 1 stays null.
    ASSERT_EQ(out.functions.size(), 2u);
    EXPECT_NE(out.functions[0], nullptr);
    EXPECT_EQ(out.functions[1], nullptr);
    EXPECT_TRUE(out.string_literals.empty());
}


// An address half relocated against an import or an event has no section cell to read: the
// module is refused (the loader reports it as a failed translation) instead of reading past the
// section address arrays. The same halves against sections of either array translate.
TEST(LiveControlTest, AddressHalvesAgainstAnImportOrAnEventFailTheModule) {
    constexpr uint32_t vram = 0x81000000;
    // lui v0; addiu v0, v0; lw v1, 0(v0); sw v1, 4(v0); jr ra; nop
    const std::vector<uint32_t> code = {lui(2, 0), addiu(2, 2, 0), lw(3, 0, 2), sw(3, 4, 2), jr(31), nop()};
    // One-cell section-address arrays: a relocation against section 0 finds its cell here, and an
    // import or event has none.
    static int32_t local_cells[1] = {};
    static int32_t reference_cells[1] = {};
    struct Case {
        const char* what;
        uint32_t word;  // index of the relocated instruction
        uint8_t type;
        uint16_t target;
        bool is_reference;
        bool good;
    };
    const Case cases[] = {
        {"HI16 of an import on lui", 0, Mipsgen::R_MIPS_HI16, Mipsgen::SECTION_IMPORT, true, false},
        {"HI16 of an event on lui", 0, Mipsgen::R_MIPS_HI16, Mipsgen::SECTION_EVENT, true, false},
        {"LO16 of an import on addiu", 1, Mipsgen::R_MIPS_LO16, Mipsgen::SECTION_IMPORT, true, false},
        {"LO16 of an event on a load", 2, Mipsgen::R_MIPS_LO16, Mipsgen::SECTION_EVENT, true, false},
        {"LO16 of an import on a store", 3, Mipsgen::R_MIPS_LO16, Mipsgen::SECTION_IMPORT, true, false},
        {"HI16 of the module's own section", 0, Mipsgen::R_MIPS_HI16, 0, false, true},
        {"LO16 of a base-game section on a store", 3, Mipsgen::R_MIPS_LO16, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Mipsgen::Context ctx = single_function(vram, code);
        ctx.sections[0].relocatable = true;
        ctx.all_base_sections_relocatable = true;
        // The relocation sits on word c.word, at target offset 0x10 in section c.target.
        ctx.sections[0].relocs.push_back({vram + 4 * c.word, 0x10, 0, c.target, c.type, c.is_reference});
        Mipsgen::LiveGeneratorInputs inputs = test_live_inputs();
        inputs.local_section_addresses = local_cells;
        inputs.reference_section_addresses = reference_cells;
        Mipsgen::LiveGenerator generator(1, inputs);
        Mipsgen::StaticFunctionLists statics(1);
        std::ostringstream log;
        // Translating the function succeeds in every case; the refusal shows only in
        // finish().good.
        EXPECT_TRUE(Mipsgen::recompile_function_live(generator, ctx, 0, log, statics, true)) << log.str();
        EXPECT_EQ(generator.finish().good, c.good);
    }
}

// syscall; jr ra; nop as a module of its own.
Mipsgen::Context syscall_module() {
    constexpr uint32_t vram = 0x81000000;
    Mipsgen::Context ctx;
    Mipsgen::Section section;
    section.vram = vram;
    // Three words: syscall, jr ra, nop.
    section.size = 12;
    ctx.sections.push_back(section);
    Mipsgen::Function fn;
    fn.vram = vram;
    fn.name = "calls_system";
    for (uint32_t word : {0x0000000Cu, 0x03E00008u, 0u}) {
        fn.words.push_back(__builtin_bswap32(word));
        for (int shift = 24; shift >= 0; shift -= 8) ctx.code_image.push_back(static_cast<uint8_t>(word >> shift));
    }
    ctx.functions.push_back(fn);
    ctx.section_functions = {{0}};
    ctx.functions_at_vram[vram] = {0};
    return ctx;
}

// One generator slot per function and one static list per section. The log and each function's
// result are discarded, so only finish reports failure.
Mipsgen::LiveGeneratorOutput translate_alone(const Mipsgen::Context& ctx, const Mipsgen::LiveGeneratorInputs& inputs) {
    Mipsgen::LiveGenerator generator(ctx.functions.size(), inputs);
    Mipsgen::StaticFunctionLists statics(ctx.sections.size());
    std::ostringstream log;
    for (size_t i = 0; i < ctx.functions.size(); ++i) Mipsgen::recompile_function_live(generator, ctx, i, log, statics, true);
    return generator.finish();
}

uint32_t g_syscall_vram = 0;
// Records the vram the handler receives.
void record_syscall(uint8_t*, recomp_context*, int32_t vram) { g_syscall_vram = static_cast<uint32_t>(vram); }

TEST(LiveControlTest, SyscallReachesTheGivenHandlerOrEndsTheProcessWithoutOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Mipsgen::Context ctx = syscall_module();
    GuestMemory memory;
    Mipsgen::LiveGeneratorInputs inputs = test_live_inputs();
    inputs.syscall_handler = record_syscall;
    const Mipsgen::LiveGeneratorOutput handled = translate_alone(ctx, inputs);
    ASSERT_TRUE(handled.good);
    recomp_context regs = fresh_context(kStackTop);
    handled.functions[0](memory.base(), &regs);
    // The syscall is the first word, so the handler gets the function's own address.
    EXPECT_EQ(g_syscall_vram, 0x81000000u);

    // With no handler the module still translates, but running the syscall ends the process with
    // code 1 and a message naming the address.
    const Mipsgen::LiveGeneratorOutput fatal = translate_alone(ctx, test_live_inputs());
    ASSERT_TRUE(fatal.good);
    EXPECT_EXIT(fatal.functions[0](memory.base(), &regs), ::testing::ExitedWithCode(1),
                "syscall in live-translated code at 0x81000000");
}

TEST(LiveControlTest, AServiceTheHostLeftOutFailsTheModuleAndFinishGivesOnce) {
    const Mipsgen::Context ctx = syscall_module();
    Mipsgen::LiveGeneratorInputs inputs = test_live_inputs();
    inputs.syscall_handler = record_syscall;
    inputs.run_hook = nullptr;
    // An entry hook slot is set while run_hook is null, so the hook has nothing to call and the
    // module is refused.
    inputs.entry_func_hooks[0] = 1;
    EXPECT_FALSE(translate_alone(ctx, inputs).good) << "a hook with no run_hook to call";

    Mipsgen::LiveGenerator generator(1, test_live_inputs());
    Mipsgen::StaticFunctionLists statics(1);
    std::ostringstream log;
    ASSERT_TRUE(Mipsgen::recompile_function_live(generator, ctx, 0, log, statics, true));
    EXPECT_TRUE(generator.finish().good);
    // finish gives a good output once; a second call on the same generator is not good.
    EXPECT_FALSE(generator.finish().good);
}

} // namespace
