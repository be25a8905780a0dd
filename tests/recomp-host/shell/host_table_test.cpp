// The host function table of the composition root, in the order the game library expects.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host_table.h"
#include "osemu/rdram.h"
#include "recomp/entry_points.h"

namespace {

gpr guest(uint32_t address) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(address))); }

recomp_context registers(uint32_t a0, uint32_t a1, uint32_t a2) {
    recomp_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.r2 = 0x5A5A5A5A;  // what the caller's v0 held before
    ctx.r4 = guest(a0);
    ctx.r5 = guest(a1);
    ctx.r6 = guest(a2);
    ctx.r29 = guest(0x80300000);
    return ctx;
}

TEST(HostTable, KeepsTheInterfaceOrder) {
    const auto table = vurk::host_function_table();
    const struct {
        int slot;
        vurk_host_function function;
    } spots[] = {
        {0, reinterpret_cast<vurk_host_function>(&__ll_div_recomp)},
        {50, reinterpret_cast<vurk_host_function>(&osSendMesg_recomp)},
        {69, reinterpret_cast<vurk_host_function>(&osWritebackDCacheAll_recomp)},
        {70, reinterpret_cast<vurk_host_function>(&osWritebackDCache_recomp)},
        {71, reinterpret_cast<vurk_host_function>(&osCreatePiManager_recomp)},
        {75, reinterpret_cast<vurk_host_function>(&osInvalICache_recomp)},
        {101, reinterpret_cast<vurk_host_function>(&pause_self)},
        {103, reinterpret_cast<vurk_host_function>(&do_break)},
    };
    for (const auto& s : spots) EXPECT_EQ(table[s.slot], s.function) << "slot " << s.slot;
    for (size_t i = 0; i < table.size(); ++i) EXPECT_NE(table[i], nullptr) << "slot " << i;
}

// The game's memcpy and memset, its entry and its frame-time writer reach the host in the form of
// every translated function: arguments in the context and results there too.
TEST(HostTable, GameFormSlotsAnswerThroughTheContext) {
    const vurk_host_function* table = vurk::host_function_table().data();
    std::vector<uint8_t> rdram(8u << 20);
    auto byte = [&](uint32_t address) { return osemu::rdram_byte(rdram.data(), address); };

    recomp_context ctx = registers(0x80000101, 0xAB, 7);
    VURK_HOST_CALL(table, vurk_memset, game)(rdram.data(), &ctx);
    EXPECT_EQ(ctx.r2, guest(0x80000101));
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(byte(0x80000101 + i), 0xAB) << i;
    EXPECT_EQ(byte(0x80000108), 0);

    ctx = registers(0x80000200, 0x80000101, 7);
    VURK_HOST_CALL(table, vurk_memcpy, game)(rdram.data(), &ctx);
    EXPECT_EQ(ctx.r2, guest(0x80000200));
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(byte(0x80000200 + i), 0xAB) << i;

    // A range the host does not take: v0 is 0 and nothing is touched, so the game's own routine
    // runs instead.
    const std::vector<uint8_t> before = rdram;
    ctx = registers(0xA0000000, 0xCD, 4);
    VURK_HOST_CALL(table, vurk_memset, game)(rdram.data(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    ctx = registers(0x80000200, 0xA0000000, 4);
    VURK_HOST_CALL(table, vurk_memcpy, game)(rdram.data(), &ctx);
    EXPECT_EQ(ctx.r2, 0u);
    EXPECT_TRUE(rdram == before);

    // The notifications around the game's entry and its frame-time writer leave every register.
    const struct {
        const char* name;
        vurk_form_game call;
    } notifications[] = {
        {"vurk_on_game_entry", VURK_HOST_CALL(table, vurk_on_game_entry, game)},
        {"vurk_ride_step_begin", VURK_HOST_CALL(table, vurk_ride_step_begin, game)},
        {"vurk_ride_step_end", VURK_HOST_CALL(table, vurk_ride_step_end, game)},
    };
    for (const auto& n : notifications) {
        ctx = registers(0x80000100, 0x80000200, 16);
        recomp_context expected;
        std::memcpy(&expected, &ctx, sizeof ctx);
        n.call(rdram.data(), &ctx);
        EXPECT_EQ(std::memcmp(&ctx, &expected, sizeof ctx), 0) << n.name;
    }
    EXPECT_TRUE(rdram == before);
}

}  // namespace
