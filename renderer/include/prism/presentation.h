// How a committed workload becomes output frames: the presentation parameters derived from the
// user configuration and the window, and the frame schedule that decides, when the display runs
// faster than the game, how many frames a workload becomes and at which interpolation weights.
#pragma once

#include <cstdint>

#include "prism/user_configuration.h"

namespace Prism {

struct PresentationParameters {
    float resolutionScale[2] = {1.0f, 1.0f};
    uint32_t downsampleMultiplier = 1;
    float originalAspectRatio = 1.0f;
    float targetAspectRatio = 1.0f;
    float aspectRatioScale = 1.0f;
    float extendedAspectFraction = 1.0f;
    uint32_t targetRefreshRate = 0; // 0: no interpolation
    bool postBlendNoise = false;
    bool postBlendNoiseNegative = false;
};

// What the parameters are derived from besides the configuration: the workload's video size,
// the window (swap chain) size and the display's refresh rate (0 when unknown).
struct PresentationInputs {
    uint32_t videoWidth = 0;
    uint32_t videoHeight = 0;
    uint32_t windowWidth = 0;
    uint32_t windowHeight = 0;
    uint32_t displayRate = 0;
};

void computePresentationParameters(const UserConfiguration &config, const PresentationInputs &inputs,
                                   PresentationParameters &params);

struct FramePlan {
    uint32_t frameCount = 1;
    double frameDuration = 1.0 / 30.0; // seconds
    bool interpolating = false;
};

struct FrameWeights {
    float t0 = 0.0f; // start of the output frame inside the game frame (0 the previous, 1 this one)
    float t1 = 1.0f; // its end
};

// A tick is 1 / (targetRefreshRate x gameRate) s: a game frame lasts targetRefreshRate ticks and
// an output frame gameRate ticks. The state carries the remainder from one workload to the next.
struct FrameSchedule {
    uint64_t accumulatedTicks = 0;
    uint64_t consumedTicks = 0;
    uint32_t lastTargetRate = 0;
    uint32_t lastGameRate = 0;
    bool catchUp = false;

    // With targetRate 0 the schedule stays as it is and the workload is one frame. Otherwise
    // wantInterpolation asks for interpolated frames (not a repeat and something presentable);
    // the schedule restarts whenever a rate changed or interpolation is not wanted.
    FramePlan plan(uint32_t targetRate, uint32_t gameRate, bool wantInterpolation);
    // The weights of the next interpolated frame.
    FrameWeights interpolatedWeights(uint32_t targetRate, uint32_t gameRate) const;
};

// Whether a workload at these rates can be interpolated at all.
inline bool rateTooLow(uint32_t targetRate, uint32_t gameRate) { return targetRate <= gameRate || gameRate == 0; }

} // namespace Prism
