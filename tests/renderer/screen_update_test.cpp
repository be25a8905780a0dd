// The screen update: when a VI update queues a present, what the present carries, the VI history
// and frame intervals it keeps, and the paused repeat. The present queue's thread is not started,
// so published entries stay where the test can read them.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <xxhash.h>

#include "prism/present_queue.h"
#include "prism/screen_update.h"
#include "prism/state.h"
#include "prism/workload.h"
#include "thread_watchdog.h"
#include "vi_showing.h"

namespace {

using namespace Prism;
using prism_test::viShowing;

void noCheck() {}

constexpr uint32_t RdramSize = 1 << 20;
constexpr uint32_t Framebuffer = 0x80000;

struct ScreenUpdateFixture : ::testing::Test {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(RdramSize);
    uint32_t miRegister = 0;
    WorkloadQueue workloads;
    PresentQueue presents;
    State state{rdram.data(), RdramSize, &miRegister, &noCheck};

    void SetUp() override {
        StateContext context;
        context.workloadQueue = &workloads;
        context.presentQueue = &presents;
        state.setup(context);
        for (uint32_t i = 0; i < RdramSize; i++) {
            rdram[i] = uint8_t(i * 7);
        }
    }
    const Present &lastPresent() { return presents.entry(uint32_t(presents.previousCursor())); }
    uint64_t presentsQueued() const { return state.presentIdCounter; }
};

TEST_F(ScreenUpdateFixture, FirstVisibleUpdateQueuesThePicture) {
    const VI vi = viShowing(Framebuffer);
    state.updateScreen(vi, false);
    ASSERT_EQ(presentsQueued(), 1u);
    const Present &entry = lastPresent();
    EXPECT_FALSE(entry.vi.compare(vi));
    EXPECT_EQ(entry.presentId, 1u);
    EXPECT_EQ(entry.workloadId, 0u);
    EXPECT_FALSE(entry.repeat);
    // 320 x 240 16-bit pixels, straight from RDRAM.
    ASSERT_EQ(entry.rdramCopy.size(), 153600u);
    EXPECT_EQ(std::memcmp(entry.rdramCopy.data(), rdram.data() + Framebuffer, 153600), 0);
    EXPECT_EQ(state.presentedPixelsHash, XXH3_64bits(rdram.data() + Framebuffer, 153600));
    EXPECT_EQ(state.viHistory.currentSlot().width, 320u);
    EXPECT_EQ(state.viHistory.intervals[1], 1u);

    // The same VI over the same bytes changes nothing.
    state.updateScreen(vi, false);
    EXPECT_EQ(presentsQueued(), 1u);
    EXPECT_EQ(state.unchangedViCount, 1u);

    // A 32-bit picture is twice the bytes.
    state.updateScreen(viShowing(Framebuffer, 0x3203), false);
    EXPECT_EQ(lastPresent().rdramCopy.size(), 307200u);
}

TEST_F(ScreenUpdateFixture, FrameIntervalsOfAGameAtThirtyFrames) {
    // A game that draws into one framebuffer and changes it every second VI period.
    const VI vi = viShowing(Framebuffer);
    state.updateScreen(vi, false);
    for (int frame = 0; frame < 4; frame++) {
        state.updateScreen(vi, false);
        rdram[Framebuffer + 100] ^= 0xFF;
        state.updateScreen(vi, false);
    }
    EXPECT_EQ(state.viHistory.frameRate(), 30u);
    EXPECT_EQ(presentsQueued(), 5u);

    // One that flips between two framebuffers every second period: each flip is a VI change.
    State flipping{rdram.data(), RdramSize, &miRegister, &noCheck};
    PresentQueue flippingPresents;
    StateContext context;
    context.presentQueue = &flippingPresents;
    flipping.setup(context);
    for (int frame = 0; frame < 4; frame++) {
        const VI shown = viShowing(frame % 2 == 0 ? Framebuffer : Framebuffer + 0x40000);
        flipping.updateScreen(shown, false);
        flipping.updateScreen(shown, false);
    }
    EXPECT_EQ(flipping.viHistory.frameRate(), 30u);
}

TEST_F(ScreenUpdateFixture, TheShownFramebufferUploadsWhatTheCpuChangedSinceTheRendererHashedIt) {
    struct Case {
        const char *name;
        uint32_t width;
        uint8_t pixelSize;
        bool hashed;  // the renderer wrote it back and hashed it ("Render to RAM")
        bool changed; // the game's CPU wrote into it since
        bool uploaded;
    };
    const Case cases[] = {
        {"changed since it was hashed", 320, 2, true, true, true},
        {"unchanged", 320, 2, true, false, false},
        {"never hashed: no drawing in RDRAM to tell the CPU's from", 320, 2, false, true, false},
        {"another width than the VI's", 640, 2, true, true, false},
        {"another pixel size than the VI's", 320, 3, true, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PresentQueue shown;
        State fresh{rdram.data(), RdramSize, &miRegister, &noCheck};
        StateContext context;
        context.presentQueue = &shown;
        fresh.setup(context);
        Prism::Framebuffer &fb = fresh.framebufferManager.getOrCreate(Framebuffer, c.pixelSize, c.width, 240);
        fb.rdramBytes = fb.bytesPerRow(c.width) * 240;
        if (c.hashed) {
            fresh.framebufferManager.hashUsedFramebuffers(rdram.data(), RdramSize);
        }
        if (c.changed) {
            rdram[Framebuffer + 10] ^= 0xFF;
        }
        fresh.updateScreen(viShowing(Framebuffer), false);
        ASSERT_EQ(fresh.presentIdCounter, 1u);
        const Present &entry = shown.entry(uint32_t(shown.previousCursor()));
        if (!c.uploaded) {
            EXPECT_TRUE(entry.framebufferOperations.empty());
            continue;
        }
        ASSERT_EQ(entry.framebufferOperations.size(), 1u);
        EXPECT_EQ(entry.framebufferOperations[0].type, FramebufferOperation::WriteChanges);
        EXPECT_EQ(entry.framebufferOperations[0].address, Framebuffer);
        const FramebufferChanges *changes = shown.changePool.find(entry.framebufferOperations[0].changesId);
        ASSERT_NE(changes, nullptr) << "the upload is in the present queue's pool";
        EXPECT_TRUE(changes->inUse) << "until the present thread has recorded it";
        EXPECT_EQ(fb.rdramHash, XXH3_64bits(rdram.data() + Framebuffer, fb.rdramBytes));

        // Nothing changed since: the next update uploads nothing and queues no present.
        fresh.updateScreen(viShowing(Framebuffer), false);
        EXPECT_EQ(fresh.presentIdCounter, 1u);
    }
}

TEST_F(ScreenUpdateFixture, PictureRangeIsClippedToRdram) {
    // The picture's last rows lie past the end of RDRAM: what lies inside is copied and hashed.
    const uint32_t nearEnd = RdramSize - 1000;
    state.updateScreen(viShowing(nearEnd), false);
    ASSERT_EQ(presentsQueued(), 1u);
    ASSERT_EQ(lastPresent().rdramCopy.size(), 1000u);
    EXPECT_EQ(std::memcmp(lastPresent().rdramCopy.data(), rdram.data() + nearEnd, 1000), 0);
    EXPECT_EQ(state.presentedPixelsHash, XXH3_64bits(rdram.data() + nearEnd, 1000));

    // A framebuffer wholly outside RDRAM is neither copied nor hashed; the VI change still presents.
    const uint64_t hash = state.presentedPixelsHash;
    state.updateScreen(viShowing(0x00F00000), false);
    EXPECT_EQ(presentsQueued(), 2u);
    EXPECT_TRUE(lastPresent().rdramCopy.empty());
    EXPECT_EQ(state.presentedPixelsHash, hash);
    state.updateScreen(viShowing(0x00F00000), false);
    EXPECT_EQ(presentsQueued(), 2u);

    std::vector<uint8_t> picture;
    uint64_t pictureHash = 0;
    EXPECT_FALSE(copyPicture(rdram.data(), RdramSize, RdramSize, 16, picture, pictureHash));
    EXPECT_TRUE(copyPicture(rdram.data(), RdramSize, RdramSize - 16, 0xFFFFFFFFu, picture, pictureHash));
    EXPECT_EQ(picture.size(), 16u);
}

TEST_F(ScreenUpdateFixture, InvisibleAndReservedPictures) {
    VI blank = viShowing(Framebuffer, 0x3200);
    state.updateScreen(blank, false); // registers changed from all zero: presented, nothing hashed
    EXPECT_EQ(presentsQueued(), 1u);
    EXPECT_TRUE(lastPresent().rdramCopy.empty());
    EXPECT_EQ(state.presentedPixelsHash, 0u);
    EXPECT_EQ(state.viHistory.cursor, 0); // invisible VIs stay out of the history

    const VI reserved = viShowing(Framebuffer, 0x3201);
    state.updateScreen(reserved, false);
    EXPECT_EQ(presentsQueued(), 2u);
    EXPECT_TRUE(lastPresent().rdramCopy.empty());
    rdram[Framebuffer] ^= 0xFF;
    state.updateScreen(reserved, false); // no pixel size: byte changes go unseen
    EXPECT_EQ(presentsQueued(), 2u);
}

TEST_F(ScreenUpdateFixture, PresentEarlyAndFullSync) {
    state.options.presentEarly = true;
    const VI vi = viShowing(Framebuffer);
    state.updateScreen(vi, false);
    EXPECT_EQ(presentsQueued(), 0u);
    EXPECT_FALSE(state.lastVi.compare(vi)); // the history still follows the VI
    EXPECT_EQ(state.viHistory.intervals[1], 1u);

    // The full sync presents whatever the mode, without touching the history.
    state.unchangedViCount = 7;
    state.updateScreen(vi, true);
    EXPECT_EQ(presentsQueued(), 1u);
    EXPECT_EQ(state.unchangedViCount, 7u);
    EXPECT_EQ(lastPresent().rdramCopy.size(), 153600u);

    // With the picture always rebuilt from RDRAM (F3), screen updates present as usual.
    presents.skipFramebufferLookup = true;
    state.updateScreen(viShowing(Framebuffer + 0x40000), false);
    EXPECT_EQ(presentsQueued(), 2u);
}

TEST_F(ScreenUpdateFixture, PausedUpdatesRepeatTheLastFrame) {
    ThreadWatchdog watchdog("paused screen update");
    workloads.setup({});
    presents.setup({});
    const VI vi = viShowing(Framebuffer);
    state.updateScreen(vi, false);
    presents.waitForPresentId(1);

    state.inspector.frameDebugger.paused = 1;
    for (uint64_t n = 1; n <= 3; n++) {
        state.updateScreen(vi, false);
        EXPECT_EQ(state.workloadIdCounter, n);
        EXPECT_EQ(state.presentIdCounter, 1 + n);
        presents.waitForPresentId(1 + n);
        workloads.waitForWorkloadId(n);
    }
    const Present &repeated = presents.entry(uint32_t(presents.previousCursor()));
    EXPECT_TRUE(repeated.repeat);
    EXPECT_EQ(repeated.workloadId, 3u);
    EXPECT_TRUE(workloads.slot(workloads.previousCursor()).repeat);
    EXPECT_EQ(presents.writeCursor, 1); // repeats publish nothing new

    // Resumed: the next update takes the normal path again.
    state.inspector.frameDebugger.paused = 0;
    rdram[Framebuffer] ^= 0xFF;
    state.updateScreen(vi, false);
    EXPECT_EQ(presents.writeCursor, 2);
    presents.stop();
    workloads.stop();
}

} // namespace
