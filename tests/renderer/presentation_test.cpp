// Presentation parameters and the frame schedule of interpolated output frames.
#include <gtest/gtest.h>

#include <vector>

#include "prism/presentation.h"

using Prism::FramePlan;
using Prism::FrameSchedule;
using Prism::UserConfiguration;

namespace {

// A frame's weights: where the frame starts and ends within the span being interpolated.
struct Frame {
    float t0, t1;
};

// What the workload thread does per workload with no drops and single-sampled targets: plan, then
// for each frame read its weights and consume an output frame's ticks.
std::vector<std::vector<Frame>> runSchedule(FrameSchedule &schedule, uint32_t target, uint32_t game, int workloads) {
    std::vector<std::vector<Frame>> result;
    for (int w = 0; w < workloads; w++) {
        const FramePlan plan = schedule.plan(target, game, true);
        std::vector<Frame> frames;
        for (uint32_t i = 0; i < plan.frameCount; i++) {
            // Weights are read before consumedTicks moves, so each frame sees what the earlier
            // frames consumed.
            const Prism::FrameWeights weights = schedule.interpolatedWeights(target, game);
            frames.push_back({weights.t0, weights.t1});
            // Each output frame consumes one game period of ticks.
            schedule.consumedTicks += game;
        }
        result.push_back(frames);
    }
    return result;
}

} // namespace

TEST(FrameSchedule, SixtyOverThirtyGivesTwoHalfFrames) {
    FrameSchedule schedule;
    // Each workload adds 60 ticks and each frame consumes 30, so every workload splits into the
    // halves 0 to 0.5 and 0.5 to 1.
    for (const std::vector<Frame> &frames : runSchedule(schedule, 60, 30, 5)) {
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_FLOAT_EQ(frames[0].t0, 0.0f);
        EXPECT_FLOAT_EQ(frames[0].t1, 0.5f);
        EXPECT_FLOAT_EQ(frames[1].t0, 0.5f);
        EXPECT_FLOAT_EQ(frames[1].t1, 1.0f);
    }
    // A sixth plan after the five workloads still interpolates, with each frame lasting 1/60 s.
    const FramePlan plan = schedule.plan(60, 30, true);
    EXPECT_TRUE(plan.interpolating);
    EXPECT_DOUBLE_EQ(plan.frameDuration, 1.0 / 60.0);
}

TEST(FrameSchedule, FiftyOverThirtyCarriesTheRemainder) {
    FrameSchedule schedule;
    std::vector<size_t> counts;
    for (const std::vector<Frame> &frames : runSchedule(schedule, 50, 30, 6)) {
        counts.push_back(frames.size());
        for (const Frame &frame : frames) {
            EXPECT_GE(frame.t0, 0.0f);
            EXPECT_LE(frame.t1, 1.0f);
            EXPECT_LT(frame.t0, frame.t1);
        }
    }
    // Each workload adds 50 ticks and each frame takes 30 from what is left. 50 gives 1 frame (20
    // left), 70 gives 2 (10 left), 60 gives 2 (0 left), and then the cycle repeats.
    EXPECT_EQ(counts, (std::vector<size_t>{1, 2, 2, 1, 2, 2}));
}

TEST(FrameSchedule, RestartsAndSingleFrames) {
    FrameSchedule schedule;
    runSchedule(schedule, 50, 30, 2);
    // The two 50-over-30 workloads leave ticks accumulated.
    EXPECT_NE(schedule.accumulatedTicks, 0u);

    // A new game rate starts from 0 ticks: 60 over 20 is three frames from the first workload.
    EXPECT_EQ(schedule.plan(60, 20, true).frameCount, 3u);
    EXPECT_EQ(schedule.accumulatedTicks, 60u);
    EXPECT_EQ(schedule.consumedTicks, 0u);

    // Not wanted (a repeat, or nothing presentable): one frame, schedule restarted.
    FramePlan plan = schedule.plan(60, 20, false);
    EXPECT_EQ(plan.frameCount, 1u);
    EXPECT_FALSE(plan.interpolating);
    // Without interpolation a frame lasts one game period, here 1/20 s.
    EXPECT_DOUBLE_EQ(plan.frameDuration, 1.0 / 20.0);
    EXPECT_EQ(schedule.accumulatedTicks, 0u);

    // A display no faster than the game, or an unknown game rate: one frame.
    plan = schedule.plan(30, 30, true);
    EXPECT_EQ(plan.frameCount, 1u);
    EXPECT_FALSE(plan.interpolating);
    // A game rate of 0 still plans a single frame, lasting 1/30 s here.
    plan = schedule.plan(60, 0, true);
    EXPECT_EQ(plan.frameCount, 1u);
    EXPECT_DOUBLE_EQ(plan.frameDuration, 1.0 / 30.0);

    // Without a target rate the schedule is left alone.
    runSchedule(schedule, 50, 30, 1);
    const uint64_t accumulated = schedule.accumulatedTicks;
    plan = schedule.plan(0, 30, true);
    EXPECT_EQ(plan.frameCount, 1u);
    EXPECT_EQ(schedule.accumulatedTicks, accumulated);
}

TEST(FrameSchedule, CatchUpDropsOneFrame) {
    FrameSchedule schedule;
    schedule.catchUp = true;
    const FramePlan plan = schedule.plan(60, 30, true);
    // 60 over 30 would give two frames; catching up drops one, counts its 30 ticks as already
    // consumed, and clears the flag so only this plan is affected.
    EXPECT_EQ(plan.frameCount, 1u);
    EXPECT_EQ(schedule.consumedTicks, 30u);
    EXPECT_FALSE(schedule.catchUp);
}

TEST(PresentationParameters, FromConfigurationAndWindow) {
    using AspectRatio = UserConfiguration::AspectRatio;
    using Resolution = UserConfiguration::Resolution;
    using RefreshRate = UserConfiguration::RefreshRate;
    struct Case {
        const char *name;
        Resolution resolution;
        double multiplier;
        AspectRatio aspect;
        AspectRatio extAspect;
        RefreshRate refresh;
        int32_t refreshTarget;
        Prism::PresentationInputs inputs;
        float scale[2];
        float targetAspect;
        float extended;
        uint32_t targetRate;
    };
    // The integer-scale cases divide the window height by the video height and round up: 1080 /
    // 240 = 4.5 gives 5, and a 40-high video counted as 60 gives 1080 / 60 = 18, while its aspect
    // stays 320 / 40 = 8. Expanding into 1920 x 1080 gives 16/9, an aspect scale of (16/9) / (4/3)
    // = 4/3, and with the multiplier 2 an x scale of 8/3.
    const Case cases[] = {
        {"integer scale 1080", Resolution::WindowIntegerScale, 2.0, AspectRatio::Original, AspectRatio::Original,
         RefreshRate::Original, 60, {320, 240, 1440, 1080, 60}, {5, 5}, 4.0f / 3.0f, 0.0f, 0},
        // A video height below 60 counts as 60.
        {"integer scale short video", Resolution::WindowIntegerScale, 2.0, AspectRatio::Original,
         AspectRatio::Original, RefreshRate::Original, 60, {320, 40, 1440, 1080, 60}, {18, 18}, 8.0f, 0.0f, 0},
        {"integer scale no window", Resolution::WindowIntegerScale, 2.0, AspectRatio::Original,
         AspectRatio::Original, RefreshRate::Original, 60, {320, 240, 0, 0, 0}, {1, 1}, 4.0f / 3.0f, 0.0f, 0},
        {"expand 16:9", Resolution::Manual, 2.0, AspectRatio::Expand, AspectRatio::Expand, RefreshRate::Display, 60,
         {320, 240, 1920, 1080, 144}, {8.0f / 3.0f, 2}, 16.0f / 9.0f, 1.0f, 144},
        // A window narrower than the game keeps the game's aspect.
        {"expand narrow window", Resolution::Original, 2.0, AspectRatio::Expand, AspectRatio::Original,
         RefreshRate::Original, 60, {320, 240, 1000, 1000, 60}, {1, 1}, 4.0f / 3.0f, 0.0f, 0},
        {"manual aspect, half reach", Resolution::Original, 2.0, AspectRatio::Manual, AspectRatio::Manual,
         RefreshRate::Manual, 144, {320, 240, 1920, 1080, 60}, {1.5f, 1}, 2.0f, 0.5f, 60},
        {"manual refresh, display unknown", Resolution::Original, 2.0, AspectRatio::Original, AspectRatio::Original,
         RefreshRate::Manual, 144, {320, 240, 1920, 1080, 0}, {1, 1}, 4.0f / 3.0f, 0.0f, 144},
        {"no video size", Resolution::Original, 2.0, AspectRatio::Original, AspectRatio::Original,
         RefreshRate::Original, 60, {0, 0, 1920, 1080, 60}, {1, 1}, 4.0f / 3.0f, 0.0f, 0},
    };
    for (const Case &c : cases) {
        UserConfiguration config;
        config.resolution = c.resolution;
        config.resolutionMultiplier = c.multiplier;
        config.aspectRatio = c.aspect;
        config.aspectTarget = 2.0;
        // In the half-reach case, 5/3 lies halfway from the game's 4/3 to the manual target 2, so
        // the fraction is 0.5 and the x scale is 2 / (4/3) = 1.5.
        config.extAspectRatio = c.extAspect;
        config.extAspectTarget = 5.0 / 3.0;
        config.refreshRate = c.refresh;
        // A manual target of 144 is expected as 60 when the display reports 60, and as 144 when
        // the display reports 0.
        config.refreshRateTarget = c.refreshTarget;
        Prism::PresentationParameters params;
        Prism::computePresentationParameters(config, c.inputs, params);
        EXPECT_FLOAT_EQ(params.resolutionScale[0], c.scale[0]) << c.name;
        EXPECT_FLOAT_EQ(params.resolutionScale[1], c.scale[1]) << c.name;
        EXPECT_FLOAT_EQ(params.targetAspectRatio, c.targetAspect) << c.name;
        // aspectRatioScale is checked as the ratio of the computed target and original aspects
        // rather than as a fixed number.
        EXPECT_FLOAT_EQ(params.aspectRatioScale, params.targetAspectRatio / params.originalAspectRatio) << c.name;
        EXPECT_NEAR(params.extendedAspectFraction, c.extended, 1e-6) << c.name;
        EXPECT_EQ(params.targetRefreshRate, c.targetRate) << c.name;
        // The downsample multiplier is 1 in every case here.
        EXPECT_EQ(params.downsampleMultiplier, 1u) << c.name;
    }
}
