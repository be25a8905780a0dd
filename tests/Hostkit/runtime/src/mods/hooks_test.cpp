/*
 * Exercises hook slots and the hook return getters. The first test registers one hook twice in a
 * slot, runs the slot on known registers and compares what each getter reported from inside the
 * hook. The second runs an empty slot and an empty event. A death test triggers an index one past
 * the end. Each test sizes the slots itself and clears them before it ends, so the next test
 * starts empty.
 */
#include "mods/events.h"
#include "mods/hooks.h"
#include "recomp/sections.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <iterator>

using namespace recomp::mods;

namespace {

// What the getters report from inside a hook, and what the hook tried to change.
recomp_context seen[11];
// The index here is the entry of seen that each getter fills, so 9 is the float getter and 10 the
// double one, as the checks assume.
const char* const getter_names[] = {
    "recomphook_get_return_s32", "recomphook_get_return_u32",  "recomphook_get_return_ptr",
    "recomphook_get_return_s16", "recomphook_get_return_u16",  "recomphook_get_return_s8",
    "recomphook_get_return_u8",  "recomphook_get_return_s64",  "recomphook_get_return_u64",
    "recomphook_get_return_float", "recomphook_get_return_double",
};

void reading_hook(uint8_t* rdram, recomp_context* ctx) {
    for (size_t i = 0; i < std::size(getter_names); ++i) {
        seen[i] = {};
        // Each getter gets a zeroed context of its own to write its result into, so no value from
        // another getter reaches the checks.
        recomp::get_base_export(getter_names[i])(rdram, &seen[i]);
    }
    // Hooks cannot change what the function goes on with.
    ctx->r2 = 0xDEAD;
    ctx->r4 = 0xBEEF;
    ctx->r29 = 0;
}

TEST(Hooks, GettersReadTheHookedFunctionsRegistersAndHooksChangeNone) {
    register_hook_exports();
    resize_hook_slots(1);
    add_hook(0, 0, reading_hook);
    add_hook(0, 0, reading_hook);

    recomp_context ctx{};
    ctx.r2 = 0xFFFFFFFF12348765ull;  // low 16 bits have their top bit set
    ctx.r3 = 0x0000000080000001ull;
    ctx.r4 = 5;
    ctx.r29 = 0x801FFF00;
    ctx.f0.u64 = 0x400921FB54442D18ull;
    ctx.f1.u64 = 0x1122334455667788ull;
    const recomp_context before = ctx;
    // The hook runs twice in slot 0, and the memcmp requires the caller's context to come back
    // byte for byte unchanged despite both runs' writes.
    run_hook(nullptr, &ctx, 0);
    EXPECT_EQ(std::memcmp(&ctx, &before, sizeof(ctx)), 0);

    // Worked values: r2's low word 0x12348765 is positive as s32. Its low half 0x8765 has the sign
    // bit set, so s16 gives 0xFFFFFFFFFFFF8765 while u16 stays 0x8765, and the byte 0x65 is the
    // same either way. The 64-bit getters return r2's low word in r2 and r3's low word 0x80000001
    // sign-extended in r3.
    const struct {
        size_t getter;
        uint64_t v0, v1;
    } want[] = {
        {0, 0x0000000012348765ull, 0}, {1, 0x0000000012348765ull, 0}, {2, 0x0000000012348765ull, 0},
        {3, 0xFFFFFFFFFFFF8765ull, 0}, {4, 0x8765ull, 0},             {5, 0x65ull, 0},
        {6, 0x65ull, 0},               {7, 0x12348765ull, 0xFFFFFFFF80000001ull},
        {8, 0x12348765ull, 0xFFFFFFFF80000001ull},
    };
    for (const auto& w : want) {
        SCOPED_TRACE(getter_names[w.getter]);
        EXPECT_EQ(seen[w.getter].r2, w.v0);
        EXPECT_EQ(seen[w.getter].r3, w.v1);
    }
    EXPECT_EQ(seen[9].f0.u32l, 0x54442D18u) << "the float getter copies f0's word bit for bit";
    EXPECT_EQ(seen[9].f0.u32h, 0u);
    EXPECT_EQ(seen[10].f0.u64, before.f0.u64);
    EXPECT_EQ(seen[10].f1.u64, before.f1.u64);

    // Outside every hook the saved context is all zero.
    recomp_context outside{};
    outside.r2 = 9;
    // The getter replaces the 9 in r2 with the zero found in the saved context, and r3 with zero
    // too.
    recomp::get_base_export("recomphook_get_return_s64")(nullptr, &outside);
    EXPECT_EQ(outside.r2, 0u);
    EXPECT_EQ(outside.r3, 0u);
    clear_hook_slots();
}

TEST(Hooks, AnEmptySlotOrEventLeavesTheRegistersAlone) {
    resize_hook_slots(2);
    resize_event_callbacks(2);
    recomp_context ctx{};
    ctx.r4 = 3;
    // Slot 1 and event 1 exist but have nothing registered, so both calls must return with r4
    // still 3.
    run_hook(nullptr, &ctx, 1);
    recomp_trigger_event(nullptr, &ctx, 1);
    EXPECT_EQ(ctx.r4, 3u);
    clear_hook_slots();
    clear_event_callbacks();
}

TEST(HooksDeathTest, SlotsAndEventsOutOfRangeEndTheProcess) {
    // The threadsafe style starts a fresh copy of the test binary for each death statement instead
    // of forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With 3 slots the valid indices are 0 to 2, so index 3 must print both lines and exit with
    // code 1.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);  // the death test reads standard error
            resize_hook_slots(3);
            recomp_context ctx{};
            run_hook(nullptr, &ctx, 3);
        },
        ::testing::ExitedWithCode(1),
        "Hook slot 3 triggered, but only 3 hook slots have been registered!\n"
        "Encountered an error with loaded mods: hook slot out of bounds");
    // The same bound holds for events: with 5 registered, index 5 is out of range.
    EXPECT_EXIT(
        {
            dup2(STDERR_FILENO, STDOUT_FILENO);
            resize_event_callbacks(5);
            recomp_context ctx{};
            recomp_trigger_event(nullptr, &ctx, 5);
        },
        ::testing::ExitedWithCode(1),
        "Event 5 triggered, but only 5 events have been registered!\n"
        "Encountered an error with loaded mods: event index out of bounds");
}

}  // namespace
