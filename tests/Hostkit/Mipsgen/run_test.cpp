// Translates the assembled fixture program, compiles the C with clang into a shared object and
// runs its functions on a register context over test RDRAM.
#include <gtest/gtest.h>

#include <cmath>
#include <fmt/format.h>
#include <future>
#include <thread>

#include "fixture_util.h"
#include "overlay_fixture.h"
#include "translated_image.h"

namespace {

using namespace mipsgen_test;

// The fixture program with the overlay behind it, translated into several files as the tool
// writes them for a real image, compiled and loaded.
class CompiledProgram {
public:
    CompiledProgram() {
        auto code = read_bytes(fixture_path("program.bin"));
        // The text size is taken before the overlay is appended, so the overlay sits right after
        // the text at rom text_size.
        const size_t text_size = code.size();
        append_words(code, kOverlayCode);
        functions_ = sized_functions(read_text(fixture_path("program.nm")));
        Mipsgen::HostConfig config;
        config.file_code_bytes = 64;
        // A build failure is stored in failure_ rather than thrown. SetUp reports it for each
        // test.
        image_.build(section_symbols(kFixtureVram, text_size, functions_) + overlay_symbols(text_size), code, config,
                     folder_.path(), failure_);
        // ovl_address comes from overlay_symbols, not program.nm, so it is added by hand for
        // function() to find by name.
        functions_.push_back({"ovl_address", kOverlayVram, 0x10});
    }
    const std::string& failure() const { return failure_; }
    size_t static_functions() const { return image_.static_functions(); }
    int32_t** section_addresses() const { return image_.section_addresses(); }
    // By the name in the fixture's symbols, which the translator may have renamed.
    recomp_func_t* function(std::string_view name) const {
        // Looks the function up by vram, so a name the translator changed still resolves. An
        // unknown name gives nullptr.
        for (const Symbol& s : functions_)
            if (s.name == name) return image_.function_at(s.vram);
        return nullptr;
    }

private:
    vurk::test::TempFolder folder_{"mipsgen-run"};
    std::vector<Symbol> functions_;
    TranslatedImage image_;
    std::string failure_;
};

// Sign-extends a 32-bit value as a 64-bit register holds it. For example, 0x80000000 becomes
// 0xFFFFFFFF80000000.
uint64_t sext(uint32_t v) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(v))); }

class RunTest : public ::testing::Test {
protected:
    // Compiled once for all the cases.
    static const CompiledProgram& program() {
        // Built on first use and shared by every test, so translating and compiling happen once,
        // and a build failure fails every test.
        static const CompiledProgram compiled;
        return compiled;
    }
    void SetUp() override {
        ASSERT_TRUE(program().failure().empty()) << program().failure();
        ASSERT_TRUE(rdram_.valid());
        // Loops call SetUp again to reset the registers between cases. 0x80100000 is the value
        // expected back in r29 after each call.
        ctx_ = fresh_context(0x80100000);
    }
    void call(const char* name) {
        recomp_func_t* fn = program().function(name);
        // On a null function, ASSERT_NE returns only from call. The caller's expectations then
        // report the untouched registers.
        ASSERT_NE(fn, nullptr) << name;
        fn(rdram_.base(), &ctx_);
    }
    GuestMemory rdram_;
    recomp_context ctx_{};
};

TEST_F(RunTest, ControlFlowCallsAndJumpTables) {
    struct Case {
        const char* function;
        uint64_t a0, a1, a2;
        uint64_t v0, v1;
    };
    // Arguments go in r4-r6, and results are read from r2 and r3. Out-of-table indices give -1 for
    // jtbl_plain and -2 for jtbl_addiu, sign-extended.
    const Case cases[] = {
        {"loop_sum", 4, 0, 0, 10, 0},
        {"loop_sum", 0, 0, 0, 0, 0},
        {"branch_delay", 1, 0, 0, 10, 0},
        {"branch_delay", 0, 0, 0, 11, 0},
        {"likely_test", 3, 3, 7, 8, 0},
        {"likely_test", 3, 4, 7, 7, 1},
        {"jtbl_plain", 0, 0, 0, 100, 0},
        {"jtbl_plain", 3, 0, 0, 103, 0},
        {"jtbl_plain", 4, 0, 0, sext(0xFFFFFFFF), 0},
        {"jtbl_addiu", 1, 0, 0, 201, 0},
        {"jtbl_addiu", 2, 0, 0, 202, 0},
        {"jtbl_addiu", 9, 0, 0, sext(0xFFFFFFFE), 0},
        {"call_static", 0, 20, 0, 41, 0},
        {"tail_caller", 1, 0, 0, 7, 0},
        {"call_pointer", 41, 0, 0, 42, 0},
        {"zero_writes", 5, 6, 0, 5, 0},
        {"sqrtf", 40, 0, 0, 42, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx_.r4 = c.a0;
        ctx_.r5 = c.a1;
        ctx_.r6 = c.a2;
        call(c.function);
        EXPECT_EQ(ctx_.r2, c.v0) << c.function << "(" << c.a0 << ", " << c.a1 << ", " << c.a2 << ")";
        if (std::string_view(c.function) == "likely_test") { EXPECT_EQ(ctx_.r3, c.v1) << c.function; }
        // An unbalanced stack adjustment in the translated code would show up here as a changed
        // r29.
        EXPECT_EQ(ctx_.r29, sext(0x80100000)) << c.function << " left the stack unbalanced";
    }
    EXPECT_EQ(program().static_functions(), 1u);
}

TEST_F(RunTest, UnalignedLoadsAndStores) {
    // Fills bytes 0x80-0x8F. At offset 1 the load gives 0x81828384, whose top bit is set, so the
    // expected value is sign-extended.
    for (uint32_t i = 0; i < 16; ++i) rdram_.byte(0x80200000 + i) = static_cast<uint8_t>(0x80 + i);
    for (uint32_t offset = 0; offset < 4; ++offset) {
        ctx_.r4 = sext(0x80200000 + offset);
        call("unaligned_load");
        const uint32_t expected = (0x80u + offset) << 24 | (0x81u + offset) << 16 | (0x82u + offset) << 8 | (0x83u + offset);
        EXPECT_EQ(ctx_.r2, sext(expected)) << "offset " << offset;
    }
    ctx_.r4 = sext(0x80200005);
    ctx_.r5 = 0xAABBCCDD;
    call("unaligned_store");
    // The four stored bytes land at 0x80200005-0x80200008, and the neighbouring bytes keep their
    // fill values 0x84 and 0x89.
    const uint8_t expected[] = {0x84, 0xAA, 0xBB, 0xCC, 0xDD, 0x89};
    for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(rdram_.byte(0x80200004 + i), expected[i]) << "byte " << i;

    for (uint32_t offset = 0; offset < 8; ++offset) {
        ctx_.r4 = sext(0x80200010 + offset);
        // Refilled on each pass because the previous pass's store overwrote these bytes.
        for (uint32_t i = 0; i < 16; ++i) rdram_.byte(0x80200010 + i) = static_cast<uint8_t>(0x40 + i);
        call("unaligned_dload");
        uint64_t want = 0;
        // For example, offset 3 gives 0x434445464748494A, a full 64-bit value that is not
        // sign-extended.
        for (uint32_t i = 0; i < 8; ++i) want = want << 8 | (0x40 + offset + i);
        EXPECT_EQ(ctx_.r2, want) << "doubleword offset " << offset;
        ctx_.r5 = 0x0102030405060708ull;
        call("unaligned_dstore");
        for (uint32_t i = 0; i < 16; ++i) {
            const uint8_t expect = (i >= offset && i < offset + 8) ? static_cast<uint8_t>(i - offset + 1) : static_cast<uint8_t>(0x40 + i);
            EXPECT_EQ(rdram_.byte(0x80200010 + i), expect) << "doubleword store offset " << offset << " byte " << i;
        }
    }
}

TEST_F(RunTest, MultiplyAndDivideEdgeValues) {
    struct Case {
        const char* function;
        uint64_t a0, a1;
        uint64_t lo, hi;
    };
    // The fixture functions leave LO in r2 and HI in r3. do_mult 0x40000000 × 4 = 0x100000000
    // gives lo 0 and hi 1. do_dmultu (2^64−1) × 2 gives lo 2^64−2 and hi 1.
    const uint64_t int_min = sext(0x80000000);
    const uint64_t minus1 = ~uint64_t{0};
    const Case cases[] = {
        {"do_div", 7, sext(0xFFFFFFFE), sext(0xFFFFFFFD), 1},  // 7 / -2
        {"do_div", 5, 0, minus1, 5},                           // zero divisor: lo -1, hi = dividend
        {"do_div", sext(0xFFFFFFFB), 0, 1, sext(0xFFFFFFFB)},  // negative dividend: lo 1
        {"do_div", int_min, minus1, int_min, 0},               // the overflowing quotient, no trap
        {"do_divu", 0xFFFFFFFF, 0, minus1, minus1},            // zero divisor, hi = dividend sign-extended
        {"do_divu", 0xFFFFFFFF, 2, sext(0x7FFFFFFF), 1},
        {"do_ddiv", 9, 0, minus1, 9},
        {"do_ddiv", uint64_t{1} << 63, minus1, uint64_t{1} << 63, 0},
        {"do_mult", sext(0xFFFFFFFF), 2, sext(0xFFFFFFFE), minus1},
        {"do_mult", 0x40000000, 4, 0, 1},
        {"do_dmultu", minus1, 2, minus1 - 1, 1},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx_.r4 = c.a0;
        ctx_.r5 = c.a1;
        call(c.function);
        EXPECT_EQ(ctx_.r2, c.lo) << c.function << "(" << std::hex << c.a0 << ", " << c.a1 << ") lo";
        EXPECT_EQ(ctx_.r3, c.hi) << c.function << "(" << std::hex << c.a0 << ", " << c.a1 << ") hi";
    }
}

TEST_F(RunTest, FloatRoundingModesAndCompare) {
    struct Case {
        uint32_t mode;
        float value;
        int32_t converted, truncated, floored, rounded;
    };
    // round.w rounds halves to even whatever the mode; cvt.w follows the mode.
    const Case cases[] = {
        {0, 2.5f, 2, 2, 2, 2},     {1, 2.5f, 2, 2, 2, 2},     {2, 2.5f, 3, 2, 2, 2},     {3, 2.5f, 2, 2, 2, 2},
        {0, -2.5f, -2, -2, -3, -2}, {1, -2.5f, -2, -2, -3, -2}, {2, -2.5f, -2, -2, -3, -2}, {3, -2.5f, -3, -2, -3, -2},
        {0, 3.5f, 4, 3, 3, 4},     {1, -3.5f, -3, -3, -4, -4},
    };
    for (const Case& c : cases) {
        SetUp();
        ctx_.r4 = c.mode;
        ctx_.f12.fl = c.value;
        call("round_mode");
        // r2 holds the mode-dependent conversion, r3 the control word read back, and r6, r7 and r9
        // the truncated, floored and rounded results.
        EXPECT_EQ(ctx_.r2, sext(static_cast<uint32_t>(c.converted))) << "mode " << c.mode << " value " << c.value;
        EXPECT_EQ(ctx_.r3 & 3, c.mode) << "mode read back";
        EXPECT_EQ(ctx_.r6, sext(static_cast<uint32_t>(c.truncated))) << "trunc " << c.value;
        EXPECT_EQ(ctx_.r7, sext(static_cast<uint32_t>(c.floored))) << "floor " << c.value;
        EXPECT_EQ(ctx_.r9, sext(static_cast<uint32_t>(c.rounded))) << "round " << c.value;
    }
    SetUp();
    ctx_.f12.fl = 1.5f;
    ctx_.f14.fl = 2.0f;
    call("float_compare");
    // With 1.5 and 2.0 the function returns 1, f0 holds their sum and f2 the square root of 2.0.
    // With 2.5 and 2.0 it returns 2.
    EXPECT_EQ(ctx_.r2, 1u);
    EXPECT_FLOAT_EQ(ctx_.f0.fl, 3.0f);
    EXPECT_FLOAT_EQ(ctx_.f2.fl, std::sqrt(2.0f));
    SetUp();
    ctx_.f12.fl = 2.5f;
    ctx_.f14.fl = 2.0f;
    call("float_compare");
    EXPECT_EQ(ctx_.r2, 2u);
}

// Each game thread is an OS thread with its own host rounding mode, and on the console each has
// its own FCSR. A thread that changes its mode must not change what another one reads or does.
TEST_F(RunTest, EachGameThreadKeepsItsOwnFloatControlWord) {
    struct Result {
        uint64_t converted = 0, fcsr = 0;
    };
    auto convert = [&](recomp_context& ctx, float value) {
        ctx.f12.fl = value;
        program().function("convert_in_mode")(rdram_.base(), &ctx);
        return Result{ctx.r2, ctx.r3};
    };
    // The promises order the threads: the first sets mode 3, the second converts with its own
    // control word while the first waits, then the first converts.
    std::promise<void> mode_set, other_done;
    Result first_own{}, other{};
    std::thread first([&] {
        // Each thread works on its own copy of the registers, so only the host-side control word
        // could leak between them.
        recomp_context ctx = ctx_;
        ctx.r4 = 3;  // toward minus infinity
        program().function("set_fcsr")(rdram_.base(), &ctx);
        mode_set.set_value();
        other_done.get_future().wait();
        first_own = convert(ctx, -2.5f);
    });
    mode_set.get_future().wait();
    std::thread second([&] {
        recomp_context ctx = ctx_;
        other = convert(ctx, 2.5f);
        other_done.set_value();
    });
    second.join();
    first.join();
    EXPECT_EQ(other.fcsr, 0u) << "another thread's control word leaked in";
    EXPECT_EQ(other.converted, 2u) << "nearest, halves to even";
    EXPECT_EQ(first_own.fcsr, 3u);
    EXPECT_EQ(first_own.converted, sext(static_cast<uint32_t>(-3)));
}

TEST_F(RunTest, RelocatableSectionFollowsItsLoadAddress) {
    int32_t** addresses = program().section_addresses();
    ASSERT_NE(addresses, nullptr);
    // Entry 0 keeps the fixture section at its linked vram, and entry 1 moves the overlay to
    // 0x80D07FF0.
    int32_t loaded[2] = {static_cast<int32_t>(kFixtureVram), static_cast<int32_t>(0x80D07FF0)};
    *addresses = loaded;
    // Target 0x80D07FF0 + 0x10 = 0x80D08000. Its low half 0x8000 reads as −0x8000 to addiu, so the
    // lui half must be 0x80D1.
    call("ovl_address");
    // The low half is negative here, so the high half must carry.
    EXPECT_EQ(ctx_.r2, sext(0x80D08000));
    // Loading the overlay back at its linked vram must give the unrelocated address.
    loaded[1] = static_cast<int32_t>(kOverlayVram);
    call("ovl_address");
    EXPECT_EQ(ctx_.r2, sext(kOverlayVram + 0x10));
}

} // namespace
