// The register record, guest-memory rules, status register and traps.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include "osemu/rdram.h"
#include "recomp.h"
#include "support.h"

using namespace osemu_test;

extern "C" void abi_c_store_bytes(uint8_t* rdram, recomp_context* ctx);

TEST(Rdram, ByteHalfwordAndWordRules) {
    uint8_t* mem = rdram();
    ASSERT_NE(mem, nullptr);
    recomp_context ctx{};
    ctx.r4 = osemu::guest_gpr(0x80000000u);  // held sign-extended, as translated code holds it
    ASSERT_EQ(ctx.r4, 0xFFFFFFFF80000000ull);
    uint8_t* rdram = mem;  // the name the accessors expect

    MEM_W(4, ctx.r4) = 0x11223344;
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(mem + 4), 0x11223344u);
    MEM_B(1, ctx.r4) = 0x5A;
    EXPECT_EQ(mem[2], 0x5A);
    MEM_H(2, ctx.r4) = 0x1234;
    EXPECT_EQ(*reinterpret_cast<uint16_t*>(mem + 0), 0x1234u);
    EXPECT_EQ(MEM_BU(4, ctx.r4), 0x11u);  // big-endian byte order within the word
    EXPECT_EQ(MEM_BU(7, ctx.r4), 0x44u);
    EXPECT_EQ(MEM_HU(6, ctx.r4), 0x3344u);
    EXPECT_EQ(MEM_B(4 + 0x10, ctx.r4 - 0x10), 0x11);  // negative offsets wrap back in
    MEM_W(8, ctx.r4) = -2;
    EXPECT_EQ(MEM_H(8, ctx.r4), -1);
    EXPECT_EQ(MEM_WU(8, ctx.r4), 0xFFFFFFFEu);
    EXPECT_EQ(osemu::rdram_byte(mem, 0x80000005u), 0x22u);

    // The generated C agrees with the host.
    ctx.r4 = osemu::guest_gpr(0x80000100u);
    ctx.r5 = 0xAB;
    ctx.r6 = 0xCDEF;
    abi_c_store_bytes(mem, &ctx);
    EXPECT_EQ(ctx.r2, 0xFFFFFFFFAB00CDEFull);
    EXPECT_EQ(ctx.r3, 0u);

    // The top of the writable part is usable.
    MEM_W(0, osemu::guest_gpr(0x9FFFFFFCu)) = 7;
    EXPECT_EQ(osemu::rdram_word(mem, 0x9FFFFFFCu), 7u);
}

TEST(Rdram, NothingPastTheWritablePart) {
    for (uint32_t guest : {0xA0000000u, 0xFFFFFFF0u, 0x00000000u}) {
        const auto result = run_in_child([guest] {
            // A sanitizer's own fault handler would turn the fault into an ordinary exit.
            std::signal(SIGSEGV, SIG_DFL);
            osemu::rdram_word(rdram(), guest) = 1;
            return std::string("write succeeded");
        });
        EXPECT_FALSE(result.exited) << std::hex << guest;
        EXPECT_EQ(result.signal, SIGSEGV) << std::hex << guest;
    }
}

TEST(RegisterContext, StatusRegisterMovesOddFloatRegisters) {
    recomp_context ctx{};
    auto* base = reinterpret_cast<uint8_t*>(&ctx);
    ctx.f_odd = reinterpret_cast<uint32_t*>(base + RECOMP_F_ODD_FR0_OFFSET);

    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.f_odd, reinterpret_cast<uint32_t*>(base + 260));
    EXPECT_EQ(ctx.fr_mode, 0);

    cop0_status_write(&ctx, 0x04000000u);
    EXPECT_EQ(ctx.f_odd, reinterpret_cast<uint32_t*>(base + 264));
    EXPECT_EQ(ctx.fr_mode, 1);
    EXPECT_EQ(cop0_status_read(&ctx), 0x04000000u);
    ctx.f1.fl = 2.5f;
    EXPECT_EQ(ctx.f_odd[0], ctx.f1.u32l);  // FR 1: f1 is a register of its own

    cop0_status_write(&ctx, 0);
    EXPECT_EQ(ctx.f_odd, reinterpret_cast<uint32_t*>(base + 260));
    EXPECT_EQ(ctx.fr_mode, 0);
    ctx.f0.d = 1.0;
    EXPECT_EQ(ctx.f_odd[0], static_cast<uint32_t>(ctx.f0.u64 >> 32));  // FR 0: high word of f0
}

TEST(RegisterContext, TrapsEndTheProcessWithTheirText) {
    struct Case {
        std::function<void()> trap;
        const char* text;
    };
    const Case cases[] = {
        {[] {
             recomp_context ctx{};
             cop0_status_write(&ctx, 0x04000001u);  // FR plus another bit
         },
         "Unhandled status register bits changed: 0x00000001\n"},
        {[] { switch_error("func_80001234", 0x80001240u, 0x80100000u); },
         "Switch-case out of bounds in func_80001234 at 0x80001240 for jump table at 0x80100000\n"},
        {[] { do_break(0x80002000u); }, "Encountered break at original vram 0x80002000\n"},
        {[] { get_function(0x80123450); }, "Failed to find function at 0x80123450\n"},
    };
    for (const auto& c : cases) {
        const auto result = run_in_child([&] {
            c.trap();
            return std::string("trap returned");
        });
        EXPECT_TRUE(result.exited);
        EXPECT_EQ(result.status, 1) << c.text;
        EXPECT_EQ(result.output, c.text);
    }
}
