/*
 * Exercises the guest heap, which lives inside an arena that the caller supplies. The tests cover
 * init rejection, block-size rounding, the capacity limit, merging on free, block reuse, the
 * statistics and invariant checks, and where the recomp heap sits in RDRAM. Each test calls
 * GuestHeapInit on a fresh arena, performs allocations and frees, then asserts on
 * GuestHeapDiagnostics and GuestHeapCheckInvariants. By the numbers used, 160 bytes of an arena go
 * to bookkeeping, and each block is its request plus a 16-byte header, rounded up to a power of
 * two.
 */
#include "recomp/heap.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <random>
#include <memory>
#include <vector>

using namespace recomp;

namespace {

// std::aligned_alloc memory must be released with std::free, not delete, so unique_ptr gets this
// deleter.
struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};

// An arena whose capacity (size - 160) is the given power of two.
struct Arena {
    // The arena starts on a 16-byte boundary, so the tests can control misalignment exactly, as
    // with the +8 base below.
    explicit Arena(uint32_t size) : memory(static_cast<uint8_t*>(std::aligned_alloc(16, size + 16))), size(size) {}
    std::unique_ptr<uint8_t, FreeDeleter> memory;
    uint32_t size;
    uint8_t* data() const { return memory.get(); }
};

} // namespace

// A null base, 191 bytes, and a base 8 bytes off 16-byte alignment are all refused. 192 = 160 + 32
// is accepted: bookkeeping plus one smallest block.
TEST(GuestHeap, RejectsUnusableArenas) {
    Arena arena(4096);
    EXPECT_EQ(GuestHeapInit(nullptr, 4096), nullptr);
    EXPECT_EQ(GuestHeapInit(arena.data(), 191), nullptr);
    EXPECT_EQ(GuestHeapInit(arena.data() + 8, 1024), nullptr);
    EXPECT_NE(GuestHeapInit(arena.data(), 192), nullptr);
}

// The expected block is bit_ceil(amount + 16). For example, 1 + 16 = 17 rounds to 32, 17 + 16 = 33
// rounds to 64, and 1009 + 16 = 1025 rounds to 2048.
TEST(GuestHeap, BlockSizesAreHeaderPlusAmountRoundedToPowersOfTwo) {
    struct Case {
        uint32_t amount;
        uint32_t block;
    };
    const Case cases[] = {{1, 32}, {16, 32}, {17, 64}, {48, 64}, {49, 128}, {1000, 1024}, {1009, 2048}};
    for (const Case& c : cases) {
        Arena arena(160 + 65536);
        GuestHeap* heap = GuestHeapInit(arena.data(), arena.size);
        ASSERT_NE(heap, nullptr);
        void* p = GuestHeapAlloc(heap, c.amount);
        ASSERT_NE(p, nullptr) << c.amount;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << c.amount;
        EXPECT_EQ(GuestHeapDiagnostics(heap).allocated, c.block) << c.amount;
        EXPECT_TRUE(GuestHeapCheckInvariants(heap));
    }
}

// Requesting 4081 bytes needs 4097, which rounds to 8192 and exceeds the 4096 capacity. 4080 + 16
// fills the capacity exactly.
TEST(GuestHeap, WholeCapacityFitsAndOneMoreByteFails) {
    Arena arena(160 + 4096);
    GuestHeap* heap = GuestHeapInit(arena.data(), arena.size);
    ASSERT_EQ(GuestHeapDiagnostics(heap).capacity, 4096u);
    EXPECT_EQ(GuestHeapAlloc(heap, 4096 - 15), nullptr);
    EXPECT_EQ(GuestHeapDiagnostics(heap).failed_requests, 1u);
    void* all = GuestHeapAlloc(heap, 4096 - 16);
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(GuestHeapAlloc(heap, 1), nullptr);
    const GuestHeapStats stats = GuestHeapDiagnostics(heap);
    EXPECT_EQ(stats.failed_requests, 2u);
    EXPECT_EQ(stats.allocated, 4096u);
    // largest_request keeps the failed 4081-byte request, so it records what was asked for, not
    // what was granted.
    EXPECT_EQ(stats.largest_request, 4096u - 15);
    EXPECT_TRUE(GuestHeapCheckInvariants(heap));
    // A zero-byte request is no failure.
    EXPECT_EQ(GuestHeapAlloc(heap, 0), nullptr);
    EXPECT_EQ(GuestHeapDiagnostics(heap).failed_requests, 2u);
}

// Each 100-byte request takes a 128-byte block, so the peak is 3 * 128 = 384. The four orders free
// a middle, front or back block first, covering merges with a left neighbour, a right neighbour,
// and both.
TEST(GuestHeap, FreeingInAnyOrderMergesBackIntoOneBlock) {
    const int orders[][3] = {{1, 0, 2}, {0, 1, 2}, {2, 1, 0}, {0, 2, 1}};
    for (const auto& order : orders) {
        Arena arena(160 + 4096);
        GuestHeap* heap = GuestHeapInit(arena.data(), arena.size);
        void* blocks[3] = {GuestHeapAlloc(heap, 100), GuestHeapAlloc(heap, 100), GuestHeapAlloc(heap, 100)};
        for (void* b : blocks) ASSERT_NE(b, nullptr);
        // Freeing null must change nothing, including the invariants and counters checked
        // afterwards.
        GuestHeapFree(heap, nullptr);
        for (int i : order) {
            GuestHeapFree(heap, blocks[i]);
            EXPECT_TRUE(GuestHeapCheckInvariants(heap));
        }
        EXPECT_EQ(GuestHeapDiagnostics(heap).allocated, 0u);
        EXPECT_EQ(GuestHeapDiagnostics(heap).peak_allocated, 384u);
        // Only a fully merged heap can hand out its whole capacity again.
        EXPECT_NE(GuestHeapAlloc(heap, 4096 - 16), nullptr) << order[0] << order[1] << order[2];
    }
}

// 48 + 16 = 64, so 4096 / 64 = 64 blocks fill the arena exactly with no remainder.
TEST(GuestHeap, FreedBlocksAreReusedAndExhaustionRecovers) {
    Arena arena(160 + 4096);
    GuestHeap* heap = GuestHeapInit(arena.data(), arena.size);
    std::vector<void*> blocks;
    while (void* p = GuestHeapAlloc(heap, 48)) blocks.push_back(p);
    ASSERT_EQ(blocks.size(), 4096u / 64);
    // Blocks do not overlap: each lies 64 bytes from its neighbour.
    for (size_t i = 1; i < blocks.size(); ++i) {
        EXPECT_EQ(static_cast<uint8_t*>(blocks[i]) - static_cast<uint8_t*>(blocks[i - 1]), 64);
    }
    GuestHeapFree(heap, blocks[5]);
    // The single freed slot is the only space left, so the next same-size request must land there,
    // and one more must fail.
    EXPECT_EQ(GuestHeapAlloc(heap, 48), blocks[5]);
    EXPECT_EQ(GuestHeapAlloc(heap, 48), nullptr);
    EXPECT_TRUE(GuestHeapCheckInvariants(heap));
}

// Shifting the base down by 0x01000000 makes guest offset 0x01000000 fall on the real arena.
TEST(GuestHeap, RecompHeapSpansFromTheAlignedStartToTheEndOfWritableRdram) {
    Arena arena(0x4000);
    // Pretend the arena is RDRAM so that the heap lands at its start.
    uint8_t* fake_rdram = arena.data() - 0x01000000;
    testing::internal::CaptureStdout();
    // The start offset 0x01000001 rounds up to 0x01000010. The expected size, 0x1EFFFFF0, ends the
    // heap at offset 0x20000000.
    init_recomp_heap(fake_rdram, 0x81000001);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Initializing recomp heap at offset 0x01000010 with size 0x1EFFFFF0\n");
    EXPECT_EQ(recomp_heap_offset(), 0x01000010u);
}

// A fixed seed makes the run repeatable. When blocks are live, about two steps in three allocate
// and one frees. Each block is filled with its step number, so overlapping blocks would corrupt
// each other's fill.
TEST(GuestHeap, RandomTrafficKeepsBlocksDisjointAndTheBooksBalanced) {
    Arena arena(160 + 65536);
    GuestHeap* heap = GuestHeapInit(arena.data(), arena.size);
    struct Live {
        uint8_t* p;
        uint32_t amount;
        uint8_t fill;
    };
    std::vector<Live> live;
    std::mt19937 random(42);
    for (int step = 0; step < 4000; ++step) {
        if (live.empty() || random() % 3 != 0) {
            const uint32_t amount = 1 + random() % 3000;
            auto* p = static_cast<uint8_t*>(GuestHeapAlloc(heap, amount));
            // Running out of room is an allowed outcome here, so the step is simply skipped.
            if (p == nullptr) continue;
            ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
            const auto fill = static_cast<uint8_t>(step);
            std::memset(p, fill, amount);
            live.push_back({p, amount, fill});
        } else {
            const size_t i = random() % live.size();
            // Nothing else wrote into the block while it was handed out.
            for (uint32_t k = 0; k < live[i].amount; ++k) ASSERT_EQ(live[i].p[k], live[i].fill) << step;
            GuestHeapFree(heap, live[i].p);
            live.erase(live.begin() + static_cast<long>(i));
        }
        ASSERT_TRUE(GuestHeapCheckInvariants(heap)) << step;
        uint64_t expected = 0;
        // This recomputes the same rounding rule the heap uses, so the allocated counter must
        // match the live set after every step.
        for (const Live& l : live) expected += std::bit_ceil(l.amount + 16);
        ASSERT_EQ(GuestHeapDiagnostics(heap).allocated, expected) << step;
    }
    for (const Live& l : live) GuestHeapFree(heap, l.p);
    // The whole capacity can be allocated again only if every free merged back into one block.
    EXPECT_NE(GuestHeapAlloc(heap, 65536 - 16), nullptr);
}
