/*
 * Drives AudioRing the way the game and the audio device do. The game's (right, left) buffers go
 * in through write, and render hands out (left, right) pairs with a gain out of 256. The cases
 * cover the fade-in at the first data, the fade of the last pair to silence when starved, the
 * cross-fade back, a mode that cuts at once, and overflow. Each fade is a 64-frame line, so 32
 * frames into a fade of 10000 gives 5000.
 */
#include <gtest/gtest.h>

#include <vector>

#include "devices/audio_ring.h"

namespace vurk {
namespace {

// Game buffers hold (right, left) pairs.
std::vector<int16_t> game_frames(size_t n, int16_t left, int16_t right) {
    std::vector<int16_t> v;
    for (size_t i = 0; i < n; ++i) {
        // Right goes before left, the game's order, so render's swap to left-first can be checked.
        v.push_back(right);
        v.push_back(left);
    }
    return v;
}

struct Output {
    std::vector<int16_t> s;
    RenderStats stats;
    int16_t left(size_t j) const { return s[2 * j]; }
    int16_t right(size_t j) const { return s[2 * j + 1]; }
};

Output render(AudioRing& ring, size_t frames, int gain = 256, uint64_t gap = 0) {
    Output o;
    o.s.resize(frames * 2);
    o.stats = ring.render(o.s.data(), frames, gain, true, gap);
    return o;
}

TEST(AudioRing, FirstDataFadesInThenPlaysExactly) {
    AudioRing ring;
    const auto data = game_frames(128, 10000, -8000);
    // A write that fits returns 0.
    EXPECT_EQ(ring.write(data.data(), 128), 0u);
    Output o = render(ring, 128);
    EXPECT_EQ(o.left(0), 0);
    EXPECT_EQ(o.left(32), 5000);
    EXPECT_EQ(o.right(32), -4000);
    EXPECT_EQ(o.left(64), 10000);
    EXPECT_EQ(o.right(127), -8000);
    EXPECT_EQ(o.stats.starved, 0u);
    EXPECT_EQ(ring.fill(), 0u);
}

TEST(AudioRing, StarvingFadesTheLastPairToSilence) {
    AudioRing ring;
    const auto data = game_frames(128, 10000, -8000);
    ring.write(data.data(), 128);
    render(ring, 128);
    Output o = render(ring, 200);
    EXPECT_EQ(o.left(0), 10000);
    EXPECT_EQ(o.left(16), 7500);
    EXPECT_EQ(o.right(16), -6000);
    // At the last fade step, 10000 * 1 / 64 = 156.25 is cut to 156. Everything after frame 64 is
    // silent.
    EXPECT_EQ(o.left(63), 156);
    for (size_t j = 64; j < 200; ++j) ASSERT_EQ(o.left(j) | o.right(j), 0) << j;
    EXPECT_EQ(o.stats.starved, 200u);
    // All 200 starved frames count as one underrun. The held value is 10000, and no frame steps
    // more than a 64th of it.
    EXPECT_EQ(o.stats.underruns, 1u);
    EXPECT_EQ(o.stats.edge_raw, 10000u);
    EXPECT_LE(o.stats.edge_step, 10000u / 64 + 1);
}

TEST(AudioRing, NewDataCrossFadesFromTheFadingHold) {
    AudioRing ring;
    const auto first = game_frames(128, 10000, 0);
    ring.write(first.data(), 128);
    render(ring, 128);
    Output hold = render(ring, 16);
    // At frame 15 of the hold, 10000 * 49 / 64 = 7656.
    EXPECT_EQ(hold.left(15), 7656);
    const auto next = game_frames(100, 20000, 0);
    ring.write(next.data(), 100);
    Output o = render(ring, 100);
    EXPECT_EQ(o.left(0), 7500);    // the hold, three quarters faded, and none of the new data yet
    // At frame 32 the hold is at step 48, giving 10000 * 16 / 64 = 2500. The new data is half
    // faded in, giving 10000. Together that makes 12500.
    EXPECT_EQ(o.left(32), 12500);  // half the new data, the last quarter of the hold
    EXPECT_EQ(o.left(48), 15000);  // the hold is gone
    EXPECT_EQ(o.left(64), 20000);
    // Across the cross-fade, no frame moves more than a 64th of the full value, plus one for
    // rounding.
    for (size_t j = 1; j < 100; ++j) ASSERT_LE(std::abs(o.left(j) - o.left(j - 1)), 20000 / 64 + 1) << j;
}

TEST(AudioRing, DeclickOffCutsAtOnce) {
    // With declick off, data plays at full value from frame 0 and stops dead at frame 64. That
    // makes edge_step the whole 10000, and a later single frame also plays at once.
    AudioRing ring(true);
    const auto data = game_frames(64, 10000, -10000);
    ring.write(data.data(), 64);
    Output o = render(ring, 96);
    EXPECT_EQ(o.left(0), 10000);
    EXPECT_EQ(o.left(63), 10000);
    EXPECT_EQ(o.left(64), 0);
    EXPECT_EQ(o.stats.edge_step, 10000u);
    ring.write(data.data(), 1);
    EXPECT_EQ(render(ring, 1).left(0), 10000);
}

TEST(AudioRing, GapWindowGainAndOverflow) {
    AudioRing ring;
    const auto data = game_frames(512, 10000, 0);
    ring.write(data.data(), 512);
    Output o = render(ring, 512, 128, 16);
    // 10000 * 128 / 256 = 5000.
    EXPECT_EQ(o.left(127), 5000);   // gain 128 halves the output
    EXPECT_EQ(o.left(128), 5000);   // the gap starts a hold at the last pair
    EXPECT_EQ(o.left(143), 5000 * 49 / 64);
    EXPECT_EQ(o.stats.starved, 16u);
    EXPECT_EQ(ring.fill(), 16u);

    const auto many = game_frames(AudioRing::kFrames + 100, 1, 1);
    // On top of the 16 frames still buffered, a write of kFrames + 100 leaves the fill at exactly
    // kFrames.
    ring.write(many.data(), AudioRing::kFrames + 100);
    EXPECT_EQ(ring.fill(), AudioRing::kFrames);

    // An empty callback changes nothing.
    Output none = render(ring, 0);
    EXPECT_EQ(ring.fill(), AudioRing::kFrames);
    EXPECT_EQ(none.stats.starved, 0u);
}

}  // namespace
}  // namespace vurk
