// The live generator against the C generator: the same functions translated by both, the C
// compiled with clang as the run test does, run from the same contexts over copies of the same
// test RDRAM; then what only live code has: hooks, patchable calls, jump-table traps, stubs.
#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <map>
#include <random>
#include <regex>
#include <sstream>

#include "fixture_util.h"
#include "live_module.h"
#include "mipsgen/cgenerator.h"
#include "overlay_fixture.h"
#include "translated_image.h"

namespace {

using namespace mipsgen_test;

// The test RDRAM window: kDataSize bytes copied in at this vram before each run and read back
// after it.
constexpr uint32_t kDataVram = 0x80200000;
constexpr size_t kDataSize = 0x4000;
constexpr uint32_t kStackTop = 0x80100000;

// Sign-extends a 32-bit word to 64 bits, the form in which 32-bit results sit in registers; e.g.
// 0xFFFFFFFE becomes 0xFFFFFFFFFFFFFFFE.
uint64_t sext(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

struct FixtureImage {
    std::vector<uint8_t> image;
    std::vector<Symbol> functions;
    std::string symbols;
};

// The symbol text is built from kFixtureVram, the image size and the sized functions read from the
// fixture's listing.
FixtureImage load_fixture(const std::string& name) {
    FixtureImage f;
    f.image = read_bytes(fixture_path(name + ".bin"));
    f.functions = sized_functions(read_text(fixture_path(name + ".nm")));
    f.symbols = section_symbols(kFixtureVram, f.image.size(), f.functions);
    return f;
}

// One fixture translated by both generators.
struct BothBuilds {
    // Both builds run here, and their errors are kept rather than asserted, so each test checks
    // them through `expect_built`.
    BothBuilds(FixtureImage image, const std::string& name, const std::function<bool(const Mipsgen::Function&)>& include,
               const Mipsgen::LiveGeneratorInputs& inputs = test_live_inputs())
        : fixture(std::move(image)), folder("mipsgen-live-" + name) {
        c.build(fixture.symbols, fixture.image, Mipsgen::HostConfig{}, folder.path(), c_error);
        live.build(fixture.symbols, fixture.image, inputs, include, live_error);
    }
    // With the default empty `include`, the live build translates every function.
    explicit BothBuilds(const std::string& name, const std::function<bool(const Mipsgen::Function&)>& include = {})
        : BothBuilds(load_fixture(name), name, include) {}
    // Returns 0 for an unknown name; neither build then finds a function, and `differential`
    // reports the name.
    uint32_t vram_of(std::string_view name) const {
        for (const Symbol& s : fixture.functions)
            if (s.name == name) return s.vram;
        return 0;
    }
    FixtureImage fixture;
    vurk::test::TempFolder folder;
    TranslatedImage c;
    LiveModule live;
    std::string c_error, live_error;
};

// The end state of one run: the whole register record and the test RDRAM.
struct EndState {
    recomp_context ctx;
    std::vector<uint8_t> data;
};

class LiveTest : public ::testing::Test {
protected:
    static BothBuilds& program() {
        // Built once and shared by every test that uses it; `call_static` is left out of the live
        // build only, while the C build keeps all functions.
        static BothBuilds built("program", [](const Mipsgen::Function& f) { return f.name != "call_static"; });
        return built;
    }
    static BothBuilds& straight() {
        static BothBuilds built("straight");
        return built;
    }

    // An ASSERT failure here marks the test failed but returns only from this helper, not from the
    // calling test.
    static void expect_built(const BothBuilds& b) {
        ASSERT_TRUE(b.c_error.empty()) << b.c_error;
        ASSERT_TRUE(b.live_error.empty()) << b.live_error;
        ASSERT_TRUE(b.live.output().good);
    }

    EndState run(recomp_func_t* fn, GuestMemory& memory, const recomp_context& start, const std::vector<uint8_t>& data) {
        // The offset turns the KSEG0 vram into an index into the guest memory; e.g. kDataVram
        // 0x80200000 lands at 0x200000.
        std::memcpy(memory.base() + (kDataVram - 0x80000000u), data.data(), data.size());
        EndState end{start, {}};
        // `f_odd` points into the context itself, so the copy from `start` would still point into
        // `start`; it is moved to the same byte offset inside `end.ctx`.
        end.ctx.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&end.ctx) +
                                                    (reinterpret_cast<const uint8_t*>(start.f_odd) -
                                                     reinterpret_cast<const uint8_t*>(&start)));
        fn(memory.base(), &end.ctx);
        end.data.assign(memory.base() + (kDataVram - 0x80000000u), memory.base() + (kDataVram - 0x80000000u) + data.size());
        return end;
    }

    // Runs the function of both builds; returns the C end state after comparing the two.
    EndState differential(BothBuilds& b, std::string_view name, const recomp_context& start,
                          const std::vector<uint8_t>& data, const std::string& what) {
        const uint32_t vram = b.vram_of(name);
        recomp_func_t* c_fn = b.c.function_at(vram);
        recomp_func_t* live_fn = b.live.function_at(vram);
        EXPECT_TRUE(c_fn != nullptr && live_fn != nullptr) << name;
        if (c_fn == nullptr || live_fn == nullptr) return {};
        // Set before either run, so calls through registers inside live code resolve in this
        // module.
        b.live.make_current();
        // Each build runs in its own memory, and each gets a fresh copy of the same data, so
        // neither run sees the other's writes.
        const EndState c = run(c_fn, c_memory_, start, data);
        const EndState live = run(live_fn, live_memory_, start, data);
        // r0 to r31 and f0 to f31 are walked as arrays from r0 and f0, which relies on each group
        // lying contiguously in recomp_context.
        const uint64_t* cr = &c.ctx.r0;
        const uint64_t* lr = &live.ctx.r0;
        for (int i = 0; i < 32; ++i) EXPECT_EQ(lr[i], cr[i]) << what << ": r" << i;
        const fpr* cf = &c.ctx.f0;
        const fpr* lf = &live.ctx.f0;
        // Float registers are compared as raw bits, so NaNs and signed zeros must match exactly.
        for (int i = 0; i < 32; ++i) EXPECT_EQ(lf[i].u64, cf[i].u64) << what << ": f" << i;
        EXPECT_EQ(live.ctx.cop0_status, c.ctx.cop0_status) << what;
        EXPECT_EQ(live.ctx.fr_mode, c.ctx.fr_mode) << what;
        EXPECT_TRUE(live.data == c.data) << what << ": test RDRAM differs";
        // Returns the C state so that callers check expected values against the reference
        // translation; an empty state is returned when a function is missing.
        return c;
    }

    GuestMemory c_memory_, live_memory_;
};

// The same seed gives the same bytes, so each test's data are reproducible; each byte keeps the
// low 8 bits of one draw.
std::vector<uint8_t> data_pattern(uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(kDataSize);
    for (uint8_t& byte : data) byte = static_cast<uint8_t>(rng());
    return data;
}

TEST_F(LiveTest, ProgramFunctionsMatchTheCTranslationAndTheirExpectedValues) {
    BothBuilds& b = program();
    expect_built(b);
    struct Case {
        const char* function;
        uint64_t a0, a1, a2;
        uint64_t v0;
    };
    // `minus1` is all 64 bits set; `v0` is the expected r2 after the call.
    const uint64_t minus1 = ~uint64_t{0};
    const Case cases[] = {
        {"loop_sum", 4, 0, 0, 10},         {"loop_sum", 0, 0, 0, 0},         {"branch_delay", 1, 0, 0, 10},
        {"branch_delay", 0, 0, 0, 11},     {"likely_test", 3, 3, 7, 8},      {"likely_test", 3, 4, 7, 7},
        {"jtbl_plain", 0, 0, 0, 100},      {"jtbl_plain", 3, 0, 0, 103},     {"jtbl_plain", 4, 0, 0, minus1},
        {"jtbl_addiu", 1, 0, 0, 201},      {"jtbl_addiu", 2, 0, 0, 202},     {"jtbl_addiu", 9, 0, 0, sext(0xFFFFFFFE)},
        {"tail_caller", 1, 0, 0, 7},       {"call_pointer", 41, 0, 0, 42},   {"zero_writes", 5, 6, 0, 5},
        {"sqrtf", 40, 0, 0, 42},           {"do_div", 7, sext(0xFFFFFFFE), 0, sext(0xFFFFFFFD)},
        {"do_ddiv", 9, 0, 0, minus1},      {"do_dmultu", minus1, 2, 0, minus1 - 1},
    };
    const std::vector<uint8_t> data = data_pattern(1);
    for (const Case& c : cases) {
        // A fresh context for each case, so no register carries over from the previous case.
        recomp_context start = fresh_context(kStackTop);
        start.r4 = c.a0;
        start.r5 = c.a1;
        start.r6 = c.a2;
        const EndState end = differential(b, c.function, start, data, c.function);
        EXPECT_EQ(end.ctx.r2, c.v0) << c.function << "(" << c.a0 << ", " << c.a1 << ", " << c.a2 << ")";
    }
}

TEST_F(LiveTest, ProgramUnalignedAndFloatFunctionsMatchTheCTranslation) {
    BothBuilds& b = program();
    expect_built(b);
    const std::vector<uint8_t> data = data_pattern(2);
    // Offsets 0 to 7 cover every alignment of a doubleword, starting 0x100 bytes into the window.
    for (uint32_t offset = 0; offset < 8; ++offset) {
        recomp_context start = fresh_context(kStackTop);
        start.r4 = sext(kDataVram + 0x100 + offset);
        start.r5 = 0x0102030405060708ull;
        for (const char* fn : {"unaligned_load", "unaligned_store", "unaligned_dload", "unaligned_dstore"})
            differential(b, fn, start, data, fmt::format("{} at offset {}", fn, offset));
    }
    for (uint32_t mode = 0; mode < 4; ++mode) {
        // The values include the ties 2.5 and -2.5, and 1e10, which is beyond the int32 range.
        for (float value : {2.5f, -2.5f, 3.5f, -0.75f, 1e10f}) {
            recomp_context start = fresh_context(kStackTop);
            start.r4 = mode;
            start.f12.fl = value;
            differential(b, "round_mode", start, data, fmt::format("round_mode({}, {})", mode, value));
        }
    }
    recomp_context start = fresh_context(kStackTop);
    start.f12.fl = 1.5f;
    start.f14.fl = 2.0f;
    EXPECT_EQ(differential(b, "float_compare", start, data, "float_compare").ctx.r2, 1u);
}

// Relocated address halves and a jump table of a relocatable section read the section's current
// load address, in both translations.
TEST_F(LiveTest, RelocatedAddressesAndTablesFollowTheSectionLoadAddress) {
    FixtureImage f = load_fixture("program");
    // Each overlay is appended after the bytes already present, so its ROM offset is the image
    // size just before the append.
    const size_t overlay_rom = f.image.size();
    append_words(f.image, kOverlayCode);
    const size_t switch_rom = f.image.size();
    append_words(f.image, kSwitchOverlayCode);
    f.symbols += overlay_symbols(overlay_rom) + switch_overlay_symbols(switch_rom);
    f.functions.push_back({"ovl_address", kOverlayVram, 0x10});
    f.functions.push_back({"ovl_switch", kSwitchOverlayVram, 0x28});
    // Both builds read this table at run time, so rewriting its entries between runs moves the
    // sections without rebuilding; index 0 is the fixture section and 1 and 2 are the overlays.
    static int32_t loaded[3] = {};
    Mipsgen::LiveGeneratorInputs inputs = test_live_inputs();
    inputs.local_section_addresses = loaded;
    BothBuilds b(std::move(f), "relocated", [](const Mipsgen::Function& fn) { return fn.name != "call_static"; }, inputs);
    expect_built(b);
    ASSERT_NE(b.c.section_addresses(), nullptr);
    *b.c.section_addresses() = loaded;
    const std::vector<uint8_t> data = data_pattern(5);
    // The second overlay address has a negative low half, so the high half must carry.
    for (const auto& [overlay, switches] : {std::pair{kOverlayVram, kSwitchOverlayVram}, std::pair{0x80D07FF0u, 0x80D20000u}}) {
        loaded[0] = static_cast<int32_t>(kFixtureVram);
        loaded[1] = static_cast<int32_t>(overlay);
        loaded[2] = static_cast<int32_t>(switches);
        recomp_context start = fresh_context(kStackTop);
        EXPECT_EQ(differential(b, "ovl_address", start, data, "ovl_address").ctx.r2, sext(overlay + 0x10));
        for (uint64_t index : {0, 1}) {
            start.r4 = index;
            // Indices 0 and 1 must select the cases that give 30 and 31.
            EXPECT_EQ(differential(b, "ovl_switch", start, data, "ovl_switch").ctx.r2, 30 + index)
                << "loaded at " << std::hex << switches;
        }
    }
}

// The edge list: each row is checked against its expected value and against the C translation.
TEST_F(LiveTest, EdgeTableMatchesExpectedValuesAndTheCTranslation) {
    BothBuilds& b = straight();
    expect_built(b);
    struct Case {
        const char* function;
        uint64_t a0, a1;
        uint64_t lo, hi;
    };
    const uint64_t minus1 = ~uint64_t{0};
    const uint64_t int64_min = uint64_t{1} << 63;
    // The table fixes these rules: division by zero leaves the dividend in hi and gives -1 in lo
    // for a non-negative dividend and 1 for a negative one; the minimum value divided by -1 gives
    // itself with remainder 0; multu 0xFFFFFFFF squared is 0xFFFFFFFE00000001, so lo is 1 and hi
    // is 0xFFFFFFFE, sign-extended.
    const Case cases[] = {
        {"edge_div", sext(0x80000000), minus1, sext(0x80000000), 0},
        {"edge_div", 5, 0, minus1, 5},
        {"edge_div", sext(0xFFFFFFFB), 0, 1, sext(0xFFFFFFFB)},
        {"edge_divu", 0xFFFFFFFF, 0, minus1, minus1},
        {"edge_ddiv", int64_min, minus1, int64_min, 0},
        {"edge_ddiv", 9, 0, minus1, 9},
        {"edge_ddiv", static_cast<uint64_t>(-9), 0, 1, static_cast<uint64_t>(-9)},
        {"edge_ddivu", 7, 0, minus1, 7},
        {"edge_multu", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFFFFFFFFFEull},
        {"edge_mult", sext(0xFFFFFFFF), 2, sext(0xFFFFFFFE), minus1},
        // Not sign-extended: sra shifts all 64 bits, then keeps the low word; srav masks 36 to 4.
        {"edge_sra", 0x0000000180000000ull, 36, 0x18000000, 0x18000000},
    };
    const std::vector<uint8_t> data = data_pattern(3);
    for (const Case& c : cases) {
        recomp_context start = fresh_context(kStackTop);
        start.r4 = c.a0;
        start.r5 = c.a1;
        const EndState end = differential(b, c.function, start, data, c.function);
        EXPECT_EQ(end.ctx.r2, c.lo) << c.function << std::hex << " (" << c.a0 << ", " << c.a1 << ") lo";
        EXPECT_EQ(end.ctx.r3, c.hi) << c.function << std::hex << " (" << c.a0 << ", " << c.a1 << ") hi";
    }

    // lwl and lwr at every misalignment of the word 0x80818283.
    std::vector<uint8_t> words = data_pattern(4);
    const uint32_t word = 0x80818283;
    // Byte i of the big-endian word goes to index i ^ 3, so each word's bytes are stored reversed;
    // e.g. 0x80 lands at index 3.
    for (size_t i = 0; i < 4; ++i) words.at(i ^ 3) = static_cast<uint8_t>(word >> (24 - 8 * i));
    const uint64_t old = 0x1111111122334455ull;
    for (uint32_t m = 0; m < 4; ++m) {
        recomp_context start = fresh_context(kStackTop);
        start.r5 = sext(kDataVram + m);
        start.r6 = start.r7 = old;
        // Example for m = 1: left_mask 0xFFFFFF00 gives lwl 0x81828355, sign-extended, and
        // right_mask 0x0000FFFF gives lwr 0x22338081.
        const uint32_t left_mask = 0xFFFFFFFFu << (8 * m), right_mask = 0xFFFFFFFFu >> (8 * (3 - m));
        const uint64_t lwl = sext((static_cast<uint32_t>(old) & ~left_mask) | (word << (8 * m)));
        const uint64_t lwr = sext((static_cast<uint32_t>(old) & ~right_mask) | (word >> (8 * (3 - m))));
        const EndState end = differential(b, "edge_lwl_lwr", start, words, fmt::format("lwl/lwr at misalignment {}", m));
        EXPECT_EQ(end.ctx.r2, lwl) << "lwl at misalignment " << m;
        EXPECT_EQ(end.ctx.r3, lwr) << "lwr at misalignment " << m;
    }
    // At an aligned address, lwl alone loads the whole word, sign-extended.
    EXPECT_EQ(sext(word), [&] {
        recomp_context start = fresh_context(kStackTop);
        start.r5 = sext(kDataVram);
        return differential(b, "edge_lwl_lwr", start, words, "lwl aligned").ctx.r2;
    }());

    // ctc1 1 then cvt.w.s rounds toward zero and cfc1 reads 1 back.
    struct Rounding {
        uint32_t mode;
        float value;
        int32_t converted;
    };
    // Rounding modes: 0 to nearest even (2.5 gives 2), 1 toward zero, 2 toward plus infinity (2.1
    // gives 3), 3 toward minus infinity (-2.1 gives -3).
    for (const Rounding& r : {Rounding{1, 2.7f, 2}, Rounding{1, -2.7f, -2}, Rounding{0, 2.5f, 2}, Rounding{2, 2.1f, 3},
                              Rounding{3, -2.1f, -3}}) {
        recomp_context start = fresh_context(kStackTop);
        start.r4 = r.mode;
        start.f12.fl = r.value;
        const EndState end = differential(b, "edge_ctc1", start, data, fmt::format("ctc1 {} cvt.w.s {}", r.mode, r.value));
        EXPECT_EQ(end.ctx.r2, sext(static_cast<uint32_t>(r.converted))) << "mode " << r.mode << " value " << r.value;
        // cfc1 must read back the mode that ctc1 wrote.
        EXPECT_EQ(end.ctx.r3, r.mode);
    }
}

// Seeded random contexts: every register random, except the memory bases a0 (aligned) and a1
// (any alignment), which point into the test RDRAM; float registers hold ordinary numbers.
TEST_F(LiveTest, RandomContextsGiveTheSameRegistersAndMemory) {
    BothBuilds& b = straight();
    expect_built(b);
    // A fixed seed, so any failing round can be reproduced.
    std::mt19937_64 rng(20261213);
    std::uniform_real_distribution<double> number(-1.0e6, 1.0e6);
    for (int round = 0; round < 64; ++round) {
        recomp_context start = fresh_context(kStackTop);
        uint64_t* r = &start.r0;
        // r0 is left as fresh_context set it; every other register is random.
        for (int i = 1; i < 32; ++i) r[i] = rng();
        // The stack pointer is reset to the stack top after the random fill.
        start.r29 = sext(kStackTop);
        // a0 is a multiple of 8 no higher than kDataVram + 0x1FF8, so doubleword accesses at a0
        // are aligned.
        start.r4 = sext(kDataVram + 8 * static_cast<uint32_t>(rng() % 0x400));
        start.r5 = sext(kDataVram + static_cast<uint32_t>(rng() % 0x2000));
        fpr* f = &start.f0;
        for (int i = 0; i < 32; ++i) {
            // f0 to f11 hold a float in the low word and random bits in the high word; f12 to f31
            // hold doubles.
            if (i < 12) {
                f[i].fl = static_cast<float>(number(rng) / 1000.0);
                f[i].u32h = static_cast<uint32_t>(rng());
            } else {
                f[i].d = number(rng);
            }
        }
        const std::vector<uint8_t> data = data_pattern(static_cast<uint32_t>(round));
        for (const char* fn : {"arith", "shifts", "muldiv", "memory", "floats", "conversions", "compares"})
            differential(b, fn, start, data, fmt::format("{} in round {}", fn, round));
        // Stops after the first round with a failure.
        if (HasFailure()) break;
    }
}

// Each instruction of the instruction list as a function of its own, with its delay slot;
// branch and jump targets are pointed at the function itself so that only the instruction
// decides (live code cannot call unnamed code, which the C translation names and calls).
TEST_F(LiveTest, BothGeneratorsAcceptAndRefuseTheSameInstructions) {
    const std::vector<uint8_t> listing = read_bytes(fixture_path("all_instructions.bin"));
    ASSERT_FALSE(listing.empty());
    std::vector<uint8_t> image;
    std::vector<Symbol> functions;
    // Each 4-byte word of the listing becomes an 8-byte function: the instruction followed by a
    // zero word as its delay slot.
    for (size_t off = 0; off + 4 <= listing.size(); off += 4) {
        const uint32_t vram = kFixtureVram + static_cast<uint32_t>(image.size());
        uint32_t word = be32(listing, off);
        const Mipsgen::Instruction in = Mipsgen::decode(word, vram);
        // Linking branches call their own function; the others branch to their delay slot.
        const bool links = in.id == Mipsgen::InstrId::bltzal || in.id == Mipsgen::InstrId::bgezal ||
                           in.id == Mipsgen::InstrId::bltzall || in.id == Mipsgen::InstrId::bgezall;
        // An offset of 0 targets vram + 4, the delay slot; 0xFFFF is -1, giving vram + 4 - 4, the
        // function's own start.
        if (in.is_branch()) word = (word & 0xFFFF0000u) | (links ? 0xFFFFu : 0u);
        // The 26-bit target field gets vram >> 2, so the jump lands on the function's own first
        // instruction.
        if (in.is_jump()) word = (word & 0xFC000000u) | ((vram >> 2) & 0x03FFFFFFu);
        for (uint32_t w : {word, 0u})
            for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<uint8_t>(w >> shift));
        functions.push_back({fmt::format("insn_{}", off / 4), vram, 8});
    }
    Mipsgen::Program program;
    std::string error;
    ASSERT_TRUE(Mipsgen::build_program(section_symbols(kFixtureVram, image.size(), functions), image,
                                       Mipsgen::HostConfig{}, program, error))
        << error;
    const Mipsgen::Context& ctx = program.context;
    size_t refused = 0;
    for (size_t i = 0; i < ctx.functions.size(); ++i) {
        // A fresh generator and fresh static lists for each function, so one refusal cannot affect
        // the next function.
        Mipsgen::StaticFunctionLists statics(ctx.sections.size());
        std::ostringstream text, log;
        const bool c_ok = Mipsgen::recompile_function_c(ctx, i, text, statics, false);
        Mipsgen::LiveGenerator generator(ctx.functions.size(), test_live_inputs());
        Mipsgen::StaticFunctionLists live_statics(ctx.sections.size());
        const bool core_ok = Mipsgen::recompile_function_live(generator, ctx, i, log, live_statics, true);
        const bool live_ok = generator.finish().good;
        // Live output may be good only when the core accepted the function.
        EXPECT_TRUE(core_ok || !live_ok);
        // The words are held byte-swapped, so they are swapped back before being decoded for the
        // failure message.
        EXPECT_EQ(live_ok, c_ok) << Mipsgen::disassemble(Mipsgen::decode(__builtin_bswap32(ctx.functions[i].words[0]), ctx.functions[i].vram));
        refused += c_ok ? 0 : 1;
    }
    // The listing must contain some instructions that both generators refuse, so the refusal path
    // is also exercised.
    EXPECT_GT(refused, 0u) << "the list holds instructions both must refuse";
}

} // namespace
