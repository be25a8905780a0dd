/*
 * Checks the recompiled 64-bit multiply, divide and remainder entries and a few OS stubs by
 * running each on a fresh register context with no RDRAM. The `call` helper passes every 64-bit
 * operand as two 32-bit halves in r4..r7. Each result is read back from r2 (high half) and r3 (low
 * half).
 */
#include "recomp/entry_points.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

// Operand `a` goes into r4 (high) and r5 (low), and `b` into r6 and r7. For example, a = -7 gives
// r4 = 0xFFFFFFFF and r5 = 0xFFFFFFF9. RDRAM is passed as null, and the whole context is returned
// so the caller can read r2 and r3.
recomp_context call(recomp_func_t* entry, uint64_t a, uint64_t b) {
    recomp_context ctx{};
    ctx.r4 = a >> 32;
    ctx.r5 = static_cast<uint32_t>(a);
    ctx.r6 = b >> 32;
    ctx.r7 = static_cast<uint32_t>(b);
    entry(nullptr, &ctx);
    return ctx;
}

constexpr uint64_t kAllOnes = ~uint64_t{0};
constexpr uint64_t kInt64Min = uint64_t{1} << 63;

} // namespace

// Each half is expected sign-extended from 32 bits. For -3 * 5 = -15, r2 is all ones and r3 is
// 0xFFFFFFFFFFFFFFF1. For 0xFFFFFFFF / 1, the high half is 0, but the low half becomes all ones
// because its bit 31 is set.
TEST(EntryPoints, SixtyFourBitArithmeticSplitsResultsIntoSignExtendedHalves) {
    struct Case {
        const char* what;
        recomp_func_t* entry;
        uint64_t a, b;
        uint64_t v0, v1;
    };
    // By these cases, division by zero gives -1 for a non-negative dividend and 1 for a negative
    // one. Unsigned division by zero gives all ones, and unsigned remainder by zero returns the
    // dividend: 0x123456789 splits into r2 = 1 and r3 = 0x23456789. INT64_MIN / -1 wraps back to
    // INT64_MIN, so r2 is 0x80000000 sign-extended.
    const Case cases[] = {
        {"-7 / 2 truncates toward zero", __ll_div_recomp, static_cast<uint64_t>(-7), 2, kAllOnes,
         static_cast<uint64_t>(-3)},
        {"2^32 / 3 unsigned", __ull_div_recomp, uint64_t{1} << 32, 3, 0, 0x55555555},
        {"2^32 * 2^32 keeps the low 64 bits", __ll_mul_recomp, uint64_t{1} << 32, uint64_t{1} << 32, 0, 0},
        {"-3 * 5", __ll_mul_recomp, static_cast<uint64_t>(-3), 5, kAllOnes, static_cast<uint64_t>(-15)},
        {"low half with bit 31 set", __ull_div_recomp, 0xFFFFFFFFull, 1, 0, kAllOnes},
        {"high half with bit 31 set", __ull_div_recomp, 0x8000000000000000ull, 1, 0xFFFFFFFF80000000ull, 0},
        {"(2^32 + 5) mod 3", __ull_rem_recomp, (uint64_t{1} << 32) + 5, 3, 0, ((uint64_t{1} << 32) + 5) % 3},
        // Cases that trap a plain host division: the console's divide instructions' answers.
        {"positive / 0", __ll_div_recomp, 7, 0, kAllOnes, kAllOnes},
        {"negative / 0", __ll_div_recomp, static_cast<uint64_t>(-7), 0, 0, 1},
        {"INT64_MIN / -1 wraps", __ll_div_recomp, kInt64Min, kAllOnes, 0xFFFFFFFF80000000ull, 0},
        {"unsigned / 0", __ull_div_recomp, 12345, 0, kAllOnes, kAllOnes},
        {"unsigned mod 0 keeps the dividend", __ull_rem_recomp, 0x123456789ull, 0, 1, 0x23456789},
    };
    for (const Case& c : cases) {
        const recomp_context ctx = call(c.entry, c.a, c.b);
        EXPECT_EQ(ctx.r2, c.v0) << c.what;
        EXPECT_EQ(ctx.r3, c.v1) << c.what;
    }
}

// The first two stubs must return 0 in r2. The other three produce no result and must leave r2
// exactly as it was.
TEST(EntryPoints, FixedAnswersAndNoOpsLeaveTheRightRegisters) {
    struct Case {
        const char* what;
        recomp_func_t* entry;
        uint64_t v0;
    };
    // v0 starts as a marker; entries without a result must leave it.
    constexpr uint64_t marker = 0x1234567812345678ull;
    const Case cases[] = {
        {"__osSetFpcCsr", __osSetFpcCsr_recomp, 0},
        {"osSpTaskYielded", osSpTaskYielded_recomp, 0},
        {"__osDisableInt", __osDisableInt_recomp, marker},
        {"osInvalDCache", osInvalDCache_recomp, marker},
        {"osViSetXScale", osViSetXScale_recomp, marker},
    };
    for (const Case& c : cases) {
        recomp_context ctx{};
        // Seeding r2 with the marker exposes any stub that writes a result it should not.
        ctx.r2 = marker;
        c.entry(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, c.v0) << c.what;
    }
}
