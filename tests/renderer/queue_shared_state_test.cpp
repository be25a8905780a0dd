// The change-mark handshake between the writers of the configuration and the workload thread.
#include <gtest/gtest.h>

#include <thread>

#include "prism/queue_shared_state.h"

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

} // namespace
