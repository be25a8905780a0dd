// Presentation parameters and the frame schedule: what the workload thread derives per workload
// from the configuration, the window and the game's frame rate.
#include <algorithm>

#include "prism/presentation.h"

namespace Prism {

void computePresentationParameters(const UserConfiguration &config, const PresentationInputs &inputs,
                                   PresentationParameters &params) {
    using AspectRatio = UserConfiguration::AspectRatio;
    // Both window dimensions must be non-zero for the window to count as known. An unknown window
    // turns Expand into the original ratio and leaves a Manual extended ratio at 0.
    const bool windowKnown = inputs.windowWidth != 0 && inputs.windowHeight != 0;
    // When the video height is 0, the defaults are 240 reference lines and a 4:3 original ratio.
    uint32_t referenceHeight = 240;
    float original = 4.0f / 3.0f;
    if (inputs.videoHeight != 0) {
        // The floor of 60 keeps the integer-scale divisor below from getting tiny. For example, a
        // 30-line height still divides as 60.
        referenceHeight = std::max<uint32_t>(inputs.videoHeight, 60);
        original = float(inputs.videoWidth) / float(inputs.videoHeight);
    }
    const float windowAspect = windowKnown ? float(inputs.windowWidth) / float(inputs.windowHeight) : 0.0f;

    float target = original;
    if (config.aspectRatio == AspectRatio::Expand && windowKnown) {
        // Expand only ever widens the picture. A 4:3 game in a 1280x720 window gets 1.777, while a
        // portrait window keeps 1.333.
        target = std::max(original, windowAspect);
    } else if (config.aspectRatio == AspectRatio::Manual) {
        target = float(config.aspectTarget);
    }

    float extended = 0.0f;
    if (config.extAspectRatio == AspectRatio::Expand) {
        extended = 1.0f;
    } else if (config.extAspectRatio == AspectRatio::Manual && windowKnown) {
        // The extended fraction is how far the extended target reaches along the span from the
        // original ratio to the target ratio. For example, original 1.333, target 2.333 and
        // extended target 1.833 give 0.5 / 1.0 = 0.5. If the target is not wider than the
        // original, the fraction stays 0.
        const float reach = float(config.extAspectTarget) - original;
        const float span = target - original;
        if (reach > 0.0f && span > 0.0f) {
            extended = std::clamp(reach / span, 0.0f, 1.0f);
        }
    }

    float multiplier = 1.0f;
    if (config.resolution == UserConfiguration::Resolution::Manual) {
        multiplier = float(config.resolutionMultiplier);
    } else if (config.resolution == UserConfiguration::Resolution::WindowIntegerScale && inputs.windowHeight != 0) {
        // This is a rounded-up division. A 720-line window over 240 reference lines gives (720 +
        // 239) / 240 = 3, and a 721-line window gives 4.
        multiplier = float(std::max<uint32_t>(1, (inputs.windowHeight + referenceHeight - 1) / referenceHeight));
    }

    params.originalAspectRatio = original;
    params.targetAspectRatio = target;
    params.extendedAspectFraction = extended;
    params.aspectRatioScale = target / original;
    // The horizontal scale carries the aspect widening. A 16:9 target over 4:3 gives 1.333, so
    // multiplier 3 yields 4.0 across and 3.0 down.
    params.resolutionScale[0] = params.aspectRatioScale * multiplier;
    params.resolutionScale[1] = multiplier;
    params.downsampleMultiplier = uint32_t(std::max(config.downsampleMultiplier, 1));

    switch (config.refreshRate) {
    case UserConfiguration::RefreshRate::Manual:
        // A negative target becomes 0, and a known display rate caps it.
        params.targetRefreshRate = uint32_t(std::max(config.refreshRateTarget, 0));
        if (inputs.displayRate != 0) {
            params.targetRefreshRate = std::min(params.targetRefreshRate, inputs.displayRate);
        }
        break;
    case UserConfiguration::RefreshRate::Display:
        params.targetRefreshRate = inputs.displayRate;
        break;
    default:
        // A rate of 0 makes FrameSchedule::plan return at once with no interpolation.
        params.targetRefreshRate = 0;
        break;
    }
}

FramePlan FrameSchedule::plan(uint32_t targetRate, uint32_t gameRate, bool wantInterpolation) {
    FramePlan result;
    result.frameDuration = gameRate != 0 ? 1.0 / gameRate : 1.0 / 30.0;
    if (targetRate == 0) {
        return result;
    }
    const bool tooLow = rateTooLow(targetRate, gameRate);
    // A change of either rate, a rate judged too low, or interpolation being off restarts both
    // tick counts. Without the restart, ticks counted at old rates would skew the frame count.
    if (targetRate != lastTargetRate || gameRate != lastGameRate || tooLow || !wantInterpolation) {
        accumulatedTicks = 0;
        consumedTicks = 0;
        lastTargetRate = targetRate;
        lastGameRate = gameRate;
    }
    if (!wantInterpolation || tooLow) {
        return result;
    }
    accumulatedTicks += targetRate;
    // The frame count is how many whole game periods the unconsumed ticks hold. With target 60 and
    // game 20, a fresh schedule's first call gives 60 / 20 = 3 frames of 1/60 s each.
    result.frameCount = uint32_t((accumulatedTicks - consumedTicks) / gameRate);
    result.frameDuration = 1.0 / targetRate;
    result.interpolating = true;
    // Catch-up consumes one game period and drops one frame. It applies only when at least two
    // frames are due, so the count stays at 1 or more; for example, 3 becomes 2.
    if (result.frameCount >= 2 && catchUp) {
        consumedTicks += gameRate;
        result.frameCount -= 1;
        catchUp = false;
    }
    return result;
}

FrameWeights FrameSchedule::interpolatedWeights(uint32_t targetRate, uint32_t gameRate) const {
    const float target = float(targetRate);
    // Signed 64-bit arithmetic lets a negative difference go below zero instead of wrapping. After
    // the first call with target 60 and game 20 (accumulated 60, consumed 0), start is 0, so the
    // weights are (0, 20/60 = 0.333).
    const float start = float(int64_t(consumedTicks) - int64_t(accumulatedTicks) + int64_t(targetRate));
    return {std::clamp(start / target, 0.0f, 1.0f), std::clamp((start + float(gameRate)) / target, 0.0f, 1.0f)};
}

} // namespace Prism
