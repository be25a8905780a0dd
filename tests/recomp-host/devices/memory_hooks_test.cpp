// memset and memcpy on a test RDRAM, checked against a plain byte-by-byte model of the guest.
#include <gtest/gtest.h>

#include <numeric>

#include "devices/game_hooks.h"
#include "devices/hook_counters.h"
#include "guest.h"

using vurk::test::context;
using vurk::test::GuestMemory;
using vurk::test::reg;

namespace {

// Every guest byte distinct enough that a misplaced byte shows.
void pattern(GuestMemory& m, uint32_t from, uint32_t length) {
    // Fills from a multiplicative hash of the index instead of a constant, so a byte landing in
    // the wrong place usually changes the image.
    for (uint32_t i = 0; i < length; ++i) m.byte(from + i) = static_cast<uint8_t>((i * 2654435761u) >> 13);
}

}  // namespace

// The fill value 0x12AB must write only its low byte, 0xAB.
TEST(MemoryHooks, MemsetFillsExactlyItsRangeOrRefusesIt) {
    struct Case {
        const char* what;
        uint32_t destination;
        uint32_t length;
        bool accepted;
    };
    // Accepted ranges lie wholly within 0x80000000..0x807FFFFF. A zero length at exactly
    // 0x80800000 passes because no byte is touched. One byte there, a range crossing the end,
    // KSEG1 and user addresses are refused.
    const Case cases[] = {
        {"7 bytes from an address ending in 1", 0x80000101, 7, true},
        {"aligned with a tail", 0x80000200, 14, true},
        {"shorter than the first word", 0x80000302, 1, true},
        {"last byte of the 8 MiB", 0x807FFFFF, 1, true},
        {"zero length at the end", 0x80800000, 0, true},
        {"one byte at the end", 0x80800000, 1, false},
        {"running past the end", 0x807FFFFF, 2, false},
        {"KSEG1", 0xA0000000, 4, false},
        {"user segment", 0x00001000, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestMemory m;
        pattern(m, 0x80000000, 0x400);
        std::vector<uint8_t> expected = m.raw();
        if (c.accepted)
            for (uint32_t i = 0; i < c.length; ++i) expected[osemu::rdram_offset(c.destination + i) ^ 3] = 0xAB;
        const uint64_t before = vurk::hook_counters().mem_bytes.load();

        // The arguments go to r4..r6 sign-extended, and r2 starts as 0x5A5A5A5A so a hook that
        // sets no result shows.
        recomp_context ctx = context(c.destination, 0x12AB, c.length);
        vurk::vurk_memset(m.rdram(), &ctx);
        EXPECT_TRUE(m.raw() == expected);
        // The destination when done; 0 sends the game's own routine to the refused range.
        EXPECT_EQ(ctx.r2, c.accepted ? reg(c.destination) : 0u);
        // The mem_bytes counter grows by the length filled, and not at all on refusal.
        EXPECT_EQ(vurk::hook_counters().mem_bytes.load() - before, c.accepted ? c.length : 0u);
    }
}

// The copy must match an ascending byte-at-a-time copy even on overlap. With the destination above
// the source, bytes already written are read again, so the result repeats a pattern instead of
// acting like memmove.
TEST(MemoryHooks, MemcpyGivesWhatAnAscendingByteCopyGives) {
    struct Case {
        const char* what;
        uint32_t destination;
        uint32_t source;
        uint32_t length;
        bool accepted;
    };
    const Case cases[] = {
        {"aligned words", 0x80001000, 0x80002000, 64, true},
        {"same misalignment", 0x80001001, 0x80002005, 70, true},
        {"different misalignment", 0x80001002, 0x80002001, 70, true},
        {"one byte above the source repeats its first byte", 0x80003001, 0x80003000, 40, true},
        {"overlapping below the source", 0x80004000, 0x80004004, 40, true},
        {"overlapping above by a word", 0x80005004, 0x80005000, 40, true},
        {"different misalignment over several chunks", 0x80008003, 0x80010000, 10000, true},
        {"different misalignment, overlapping just below the source", 0x80014001, 0x80014003, 9000, true},
        {"zero length", 0x80001000, 0x80002000, 0, true},
        {"destination past the end", 0x807FFFFE, 0x80002000, 4, false},
        {"source in KSEG1", 0x80001000, 0xA0002000, 4, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GuestMemory m;
        pattern(m, 0x80000000, 0x20000);
        GuestMemory model;
        pattern(model, 0x80000000, 0x20000);
        if (c.accepted)
            for (uint32_t i = 0; i < c.length; ++i) model.byte(c.destination + i) = model.byte(c.source + i);

        recomp_context ctx = context(c.destination, c.source, c.length);
        vurk::vurk_memcpy(m.rdram(), &ctx);
        EXPECT_TRUE(m.raw() == model.raw());
        EXPECT_EQ(ctx.r2, c.accepted ? reg(c.destination) : 0u);
    }
    // Direct trace: 0x42 at 0x80003000 copied 40 bytes to one above leaves all 41 bytes
    // 0x80003000..0x80003028 as 0x42.
    GuestMemory m;
    m.byte(0x80003000) = 0x42;
    recomp_context ctx = context(0x80003001, 0x80003000, 40);
    vurk::vurk_memcpy(m.rdram(), &ctx);
    for (uint32_t i = 0; i < 41; ++i) ASSERT_EQ(m.byte(0x80003000 + i), 0x42) << i;
}

// The rule takes the 64-bit register value. Exactly 8 MiB from 0x80000000 passes and one more byte
// fails, and a length of 0xFFFFFFFF must not wrap into passing.
TEST(MemoryHooks, RangeRuleTakesOnlyTheFirst8MiBOfKseg0InSignExtendedForm) {
    EXPECT_TRUE(vurk::rdram_range_ok(reg(0x80000000), 8u << 20));
    EXPECT_FALSE(vurk::rdram_range_ok(reg(0x80000000), (8u << 20) + 1));
    // A register whose upper half does not repeat bit 31 is no guest address.
    EXPECT_FALSE(vurk::rdram_range_ok(0x0000000080000000ull, 4));
    EXPECT_FALSE(vurk::rdram_range_ok(reg(0x7FFFFFFC), 4));
    EXPECT_FALSE(vurk::rdram_range_ok(reg(0x80000000), 0xFFFFFFFFull));
}
