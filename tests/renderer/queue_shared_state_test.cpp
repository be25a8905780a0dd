// The change-mark handshake between the writers of the configuration and the workload thread, and
// the interpolation slots between the workload and present threads.
#include <gtest/gtest.h>

#include <thread>

#include "prism/framebuffer_manager.h"
#include "prism/queue_shared_state.h"
#include "prism/render_target_manager.h"

namespace {

TEST(QueueSharedState, TheFirstWorkloadAppliesTheConfigurationAndDiscardsEveryTarget) {
    Prism::QueueSharedState state;
    Prism::UserConfiguration taken;
    bool discard = false;
    EXPECT_FALSE(state.userConfigApplied);
    ASSERT_TRUE(state.takeUserConfig(taken, discard));
    EXPECT_TRUE(discard);
    EXPECT_TRUE(state.userConfigApplied);
    EXPECT_FALSE(state.takeUserConfig(taken, discard)) << "nothing new to take";
    EXPECT_EQ(state.resolutionScale.x, 1.0f);
    EXPECT_EQ(state.resolutionScale.y, 1.0f);
    // The render threads' framebuffers and targets exist from the start, empty.
    ASSERT_NE(state.framebufferManager, nullptr);
    ASSERT_NE(state.renderTargetManager, nullptr);
    EXPECT_TRUE(state.framebufferManager->framebuffers.empty());
    EXPECT_TRUE(state.renderTargetManager->targets.empty());
}

TEST(QueueSharedState, AnUpdateWithoutDiscardStillMarksAChangeAndClearsApplied) {
    Prism::QueueSharedState state;
    Prism::UserConfiguration taken;
    bool discard = false;
    ASSERT_TRUE(state.takeUserConfig(taken, discard));

    Prism::UserConfiguration changed;
    changed.refreshRateTarget = 144;
    state.publishUserConfig(changed, false);
    EXPECT_TRUE(state.userConfigChanged);
    EXPECT_FALSE(state.userConfigApplied);

    // The workload thread takes it from its own thread.
    bool took = false;
    std::thread workload([&] { took = state.takeUserConfig(taken, discard); });
    workload.join();
    EXPECT_TRUE(took);
    EXPECT_FALSE(discard);
    EXPECT_EQ(taken.refreshRateTarget, 144);
    EXPECT_TRUE(state.userConfigApplied);
    EXPECT_FALSE(state.userConfigChanged);
}

// The workload thread renders two frames into the current slot and waits until they are shown
// before it reuses the slot; the present thread, skipping the entry, marks them shown.
TEST(QueueSharedState, ASkippedPresentReleasesTheWorkloadWaitingForItsSlot) {
    Prism::QueueSharedState state;
    for (const Prism::PresentationRecord &slot : state.interpolationSlots) {
        EXPECT_EQ(slot.presented + slot.rendered + slot.frameCount, 0u);
        EXPECT_FALSE(slot.final);
    }
    EXPECT_EQ(state.currentSlot, 0u);

    {
        std::lock_guard lock(state.interpolationMutex);
        state.currentSlot = 1;
        state.interpolationSlots[1] = {0, 2, 3, true};
    }
    bool released = false;
    std::thread workload([&] {
        std::unique_lock lock(state.interpolationMutex);
        const Prism::PresentationRecord &slot = state.interpolationSlots[state.currentSlot];
        state.interpolationCondition.wait(lock, [&] { return slot.presented >= slot.rendered; });
        released = true;
    });
    state.markCurrentSlotPresented();
    workload.join();
    EXPECT_TRUE(released);
    EXPECT_EQ(state.interpolationSlots[1].presented, 3u) << "every planned frame counts as shown";
    EXPECT_EQ(state.interpolationSlots[0].presented, 0u) << "the other slot is left alone";
}

} // namespace
