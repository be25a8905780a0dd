// What the workload thread does with one committed workload: presentation parameters, the
// framebuffer to present, the frame schedule, the presentation record shared with the present
// thread, and the output frames themselves.
#include <algorithm>
#include <utility>

#include "prism/interpolation_counters.h"
#include "prism/queue_shared_state.h"
#include "prism/render_target_manager.h"
#include "prism/workload.h"
#include "prism/workload_queue.h"

namespace Prism {

// Sleeps on the interpolation condition until done holds or the queue stops, re-checking done
// under the interpolation mutex after each wake, so the caller must not already hold that mutex.
// Returns whether it slept at all.
template <typename Done>
bool WorkloadQueue::waitForRecords(Done done) {
    QueueSharedState &shared = *context.sharedState;
    std::unique_lock lock(shared.interpolationMutex);
    bool waited = false;
    while (!done() && running_.load()) {
        waited = true;
        shared.interpolationCondition.wait(lock);
    }
    return waited;
}

// Presentation parameters and targets are settled before rendering, and the configuration is
// acknowledged only after the frames are rendered. A repeat workload is not released, which leaves
// its slot available to be shown again.
void WorkloadQueue::processWorkload(uint32_t slotIndex) {
    const Timer stopwatch;
    timers[3].start();
    const Workload &workload = slots_[slotIndex];
    preparePresentation(workload);
    renderFrames(workload, slotIndex, stopwatch);
    acknowledgeConfiguration();
    if (!workload.repeat) {
        releaseSlot();
    }
    timers[3].end();
    timers[3].log();
    timers[3].clear();
}

void WorkloadQueue::preparePresentation(const Workload &workload) {
    QueueSharedState *shared = context.sharedState;
    PresentationInputs inputs;
    inputs.videoWidth = workload.videoWidth;
    inputs.videoHeight = workload.videoHeight;
    // The workload renders with the settings it was built under; a value applied since reaches
    // only the workloads built after it.
    const bool stampChanged = workload.settings != nullptr && workload.settings != settings_;
    if (stampChanged) {
        settings_ = workload.settings;
        config_ = settings_->user;
    }
    if (settings_ != nullptr) {
        presentation_.postBlendNoise = settings_->emulator.postBlendNoise;
        presentation_.postBlendNoiseNegative = settings_->emulator.postBlendNoiseNegative;
    }
    // Without shared state there is no window to read, so the parameters come from the video size
    // and configuration alone.
    if (shared == nullptr) {
        computePresentationParameters(config_, inputs, presentation_);
        if (stampChanged) {
            setIdleWorkActive(config_.idleWorkActive);
        }
        return;
    }
    bool sizeChanged = false;
    bool resetTargets = false;
    bool configChanged = false;
    {
        std::lock_guard lock(shared->mutex);
        // The size flag is consumed here, and the computed scale and target rate are published in
        // the same locked section the window values were read in.
        sizeChanged = std::exchange(shared->swapChainSizeChanged, false);
        inputs.windowWidth = shared->swapChainWidth;
        inputs.windowHeight = shared->swapChainHeight;
        inputs.displayRate = shared->swapChainRate;
        configChanged = stampChanged;
        if (settings_ == nullptr && shared->userConfigChanged) {
            // A workload built outside a State carries no stamp: the shared value it is.
            config_ = shared->userConfig;
            configChanged = true;
        }
        computePresentationParameters(config_, inputs, presentation_);
        shared->resolutionScale.x = presentation_.resolutionScale[0];
        shared->resolutionScale.y = presentation_.resolutionScale[1];
        shared->targetRate = presentation_.targetRefreshRate;
        resetTargets = shared->discardFramebuffers;
    }
    // The wait for the present thread happens outside the configuration mutex, which the present
    // thread takes at the start of every present.
    if (sizeChanged || resetTargets) {
        // Targets are dropped only once the present thread has presented every frame rendered into
        // the current record.
        waitForRecords([&] {
            const PresentationRecord &record = shared->interpolationSlots[shared->currentSlot & 1];
            return record.presented >= record.rendered;
        });
        std::lock_guard targets(shared->renderTargetMutex);
        if (renderer_ != nullptr) {
            renderer_->dropTargets();
        }
        std::lock_guard lock(shared->mutex);
        shared->discardFramebuffers = false;
    }
    if (configChanged) {
        setIdleWorkActive(config_.idleWorkActive);
    }
}

// Walks the pairs newest first, so each color address is indexed by its last pair with a drawn
// area: pairs A, B, A at 0, 1, 2 index A at 2 and B at 1. Presentable addresses are listed once
// each. The key comes from the newest presentable pair the present match accepts, and empty drawn
// areas are skipped and claim nothing.
PresentKey WorkloadQueue::findPresentKey(const Workload &workload) {
    PresentKey key;
    QueueSharedState *shared = context.sharedState;
    if (shared == nullptr) {
        return key;
    }
    // The present thread moves the marks on the shared framebuffers under the render-target mutex
    // and reads the list under the drawn-list mutex.
    std::lock_guard targets(shared->renderTargetMutex);
    std::lock_guard lock(shared->drawnListMutex);
    shared->drawnFramebuffers.clear();
    shared->drawnFramebufferIndices.clear();
    for (uint32_t j = workload.pairCount; j-- > 0;) {
        const FramebufferPair &pair = workload.pairs[j];
        if (pair.drawnArea.isEmpty() || shared->drawnFramebufferIndices.count(pair.colorAddress) != 0) {
            continue;
        }
        const bool presentable = pair.isPresentable();
        if (presentable) {
            shared->drawnFramebuffers.push_back(pair.colorAddress);
        }
        shared->drawnFramebufferIndices.emplace(pair.colorAddress, j);
        if (presentable && key.isNull() && presentMatch_ != nullptr && presentMatch_->presentMatched(pair.colorAddress)) {
            key = {pair.colorAddress, pair.colorWidth, pair.colorSize, 1, int32_t(j)};
        }
    }
    return key;
}

// Plans how many output frames this workload yields, rotates the presentation record shared with
// the present thread, then renders each frame. Frames that would overrun the game frame's time
// budget are dropped.
void WorkloadQueue::renderFrames(const Workload &workload, uint32_t slotIndex, const Timer &stopwatch) {
    QueueSharedState *shared = context.sharedState;
    const uint32_t gameRate = workload.gameFrameRate;
    const uint32_t targetRate = presentation_.targetRefreshRate;
    const PresentKey key = findPresentKey(workload);

    bool wantInterpolation = false;
    if (targetRate != 0) {
        // Transform matching against the previous game frame joins here; until then no
        // transform is paired and only the schedule runs.
        timers[2].clear();
        timers[2].start();
        // Interpolation needs a workload that is not a repeat, a rate the check accepts, and a
        // matched framebuffer to present.
        wantInterpolation = !workload.repeat && !rateTooLow(targetRate, gameRate) && !key.isNull();
        timers[2].end();
        timers[2].log();
        MatchCounts counts;
        counts.interpolating = wantInterpolation;
        countMatchedWorkload(counts);
    }
    const FramePlan plan = schedule_.plan(targetRate, gameRate, wantInterpolation);
    uint32_t sampleCount = 1;
    if (shared != nullptr) {
        std::lock_guard targets(shared->renderTargetMutex);
        sampleCount = shared->renderTargetManager->multisampling.sampleCount;
    }

    bool newRecord = false;
    uint32_t oldRecord = 0;
    if (shared != nullptr) {
        {
            std::lock_guard lock(shared->mutex);
            shared->sourceRate = gameRate;
        }
        oldRecord = shared->currentSlot & 1;
        // Workloads with the same present id share one record; a new present id flips to the other
        // of the two records, leaving the old one to the present thread. Reusing a record while
        // interpolating first waits until it was never presented or every frame rendered into it
        // has been presented.
        if (workload.presentId == lastPresentId_) {
            if (plan.interpolating) {
                waitForRecords([&] {
                    const PresentationRecord &record = shared->interpolationSlots[shared->currentSlot & 1];
                    return record.presented == 0 || record.presented >= record.rendered;
                });
            }
        } else {
            std::lock_guard lock(shared->interpolationMutex);
            shared->currentSlot = oldRecord ^ 1;
            newRecord = true;
            lastPresentId_ = workload.presentId;
        }
        {
            std::lock_guard lock(shared->interpolationMutex);
            // The current record restarts from zero with this plan's frame count.
            shared->interpolationSlots[shared->currentSlot & 1] = {0, 0, plan.frameCount, false};
        }
        // Frame 0 of a single-sampled workload goes to the presented framebuffer's own target.
        const uint32_t singleFrame = !plan.interpolating || sampleCount < 2 ? 1 : 0;
        growInterpolationTargets(plan.frameCount - singleFrame, key);
    }

    // The budget is one game frame in microseconds, 16666 at 60, less the time already spent; each
    // frame gets an even share of what remains. With 2000 spent and 2 frames, remaining is 14666
    // and perFrame is 7333. Frame 1 is dropped if it starts after 7333, or if the average render
    // time so far would carry it past 14666. A game rate of 0 disables dropping.
    const int64_t budget = gameRate != 0 ? 1000000 / gameRate : 0;
    const int64_t start = stopwatch.elapsedMicroseconds();
    const int64_t remaining = budget - start;
    const int64_t perFrame = remaining / int64_t(plan.frameCount);
    int64_t renderMicroseconds = 0;
    uint32_t renderedFrames = 0;
    uint32_t targetCursor = 0;
    bool dropped = false;
    bool stopped = false;
    for (uint32_t i = 0; i < plan.frameCount && !stopped; i++) {
        // Frame 0 is never dropped, so renderedFrames is at least 1 at the division. A dropped
        // frame still advances the schedule's ticks.
        if (budget != 0 && i > 0) {
            const int64_t elapsed = stopwatch.elapsedMicroseconds() - start;
            if (elapsed > int64_t(i) * perFrame || renderMicroseconds / renderedFrames + elapsed > remaining) {
                schedule_.consumedTicks += gameRate;
                dropped = true;
                countDroppedFrame();
                continue;
            }
        }

        OutputFrame frame;
        frame.workload = &workload;
        frame.slot = slotIndex;
        frame.parameters = &presentation_;
        frame.frameDuration = plan.frameDuration;
        frame.presentKey = key;
        if (plan.interpolating) {
            const FrameWeights weights = schedule_.interpolatedWeights(targetRate, gameRate);
            frame.t0 = weights.t0;
            frame.t1 = weights.t1;
        } else if (workload.repeat) {
            // A repeat shown while the debugger holds the game, at the debugger's weight.
            frame.t1 = workload.debugger.interpolationWeight;
            frame.t0 = 1.0f - frame.t1;
        }
        // Interpolation targets are numbered from 1 in render order. With a new record, each
        // target waits until the old record either never rendered into it or has presented it, and
        // any such wait makes the schedule catch up.
        if (plan.interpolating && !(i == 0 && sampleCount < 2) && shared != nullptr) {
            frame.targetIndex = targetCursor + 1;
            // The present thread may still show this target from the previous record.
            const PresentationRecord &old = shared->interpolationSlots[oldRecord];
            if (newRecord && waitForRecords([&] { return old.rendered <= targetCursor || old.presented > targetCursor; })) {
                schedule_.catchUp = true;
            }
            targetCursor++;
        }

        const int64_t before = stopwatch.elapsedMicroseconds();
        renderWorkload(frame);
        const int64_t after = stopwatch.elapsedMicroseconds();
        // Waiters on this workload's id are released after its first frame, not its last.
        if (i == 0) {
            setProcessedWorkloadId(workload.workloadId);
        }

        // Each frame rendered into an interpolation target is counted in the record and the
        // present thread is woken. If a newer workload is already committed, the remaining frames
        // are skipped, their ticks are counted, and the record is marked final: with 4 frames,
        // stopping after frame 1 advances ticks by one rate for that frame plus two for the
        // skipped ones.
        if (plan.interpolating && (i > 0 || sampleCount >= 2) && shared != nullptr) {
            const bool moreFrames = plan.frameCount > i + 1;
            bool newerPending = false;
            {
                std::lock_guard lock(ringMutex_);
                newerPending = writeCursor_ != readCursor_;
            }
            {
                std::lock_guard lock(shared->interpolationMutex);
                PresentationRecord &record = shared->interpolationSlots[shared->currentSlot & 1];
                record.final = moreFrames && newerPending;
                record.rendered += 1;
            }
            schedule_.consumedTicks += gameRate;
            if (moreFrames && newerPending) {
                schedule_.consumedTicks += uint64_t(plan.frameCount - i - 1) * gameRate;
                stopped = true;
            }
            shared->interpolationCondition.notify_all();
        } else if (plan.interpolating) {
            schedule_.consumedTicks += gameRate;
        }
        renderMicroseconds += after - before;
        renderedFrames++;
        countRenderedFrame();
    }
    countWorkload(uint64_t(renderMicroseconds));
    // After drops, the record is marked final, as when stopping early, since it holds fewer
    // rendered frames than planned.
    if (dropped && !stopped && shared != nullptr) {
        {
            std::lock_guard lock(shared->interpolationMutex);
            shared->interpolationSlots[shared->currentSlot & 1].final = true;
        }
        shared->interpolationCondition.notify_all();
    }
}

// Only ever adds targets, each for the presented address, without multisampling, in the current
// HDR mode; existing targets are kept whatever their address.
void WorkloadQueue::growInterpolationTargets(uint32_t count, const PresentKey &key) {
    QueueSharedState &shared = *context.sharedState;
    std::lock_guard targets(shared.renderTargetMutex);
    const bool usesHDR = shared.renderTargetManager->usesHDR;
    while (shared.interpolationTargets.size() < count) {
        shared.interpolationTargets.push_back(
            std::make_unique<RenderTarget>(key.address, RenderTargetColor, lattice::RenderMultisampling(), usesHDR));
    }
}

// Marks a pending shared configuration change as applied once a workload has rendered its frames.
void WorkloadQueue::acknowledgeConfiguration() {
    QueueSharedState *shared = context.sharedState;
    if (shared == nullptr) {
        return;
    }
    std::lock_guard lock(shared->mutex);
    if (shared->userConfigChanged) {
        shared->userConfigApplied = true;
        shared->userConfigChanged = false;
    }
}

} // namespace Prism
