// The state that the application, the workload thread and the present thread share: the
// configuration copies the render threads work from, the swap chain's size and rate, the change
// marks that make the workload thread re-apply the configuration, and the render-target and
// framebuffer bookkeeping of the two threads.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "prism/application_configuration.h"
#include "prism/host_split_state.h"
#include "prism/user_configuration.h"

namespace Prism {

// The shared state's constructor and destructor live beside the complete types, so this header
// needs neither.
class FramebufferManager;
class RenderTargetManager;
class RenderTarget;

// The frames of one interpolated workload: the workload thread plans and renders them, the present
// thread shows them. Guarded by the shared state's interpolationMutex.
struct PresentationRecord {
    uint32_t presented = 0;
    uint32_t rendered = 0;
    uint32_t frameCount = 0;
    // No more frames will be added to this workload.
    bool final = false;
};

struct QueueSharedState {
    QueueSharedState();
    QueueSharedState(const QueueSharedState &) = delete;
    QueueSharedState &operator=(const QueueSharedState &) = delete;
    ~QueueSharedState();

    // A writer hands the render threads a new configuration: the workload thread applies it at
    // its next workload, and drops every target first when `discard` asks for it.
    void publishUserConfig(const UserConfiguration &config, bool discard);
    // The workload thread's side: true with the configuration copied when a change is pending;
    // the change then counts as applied.
    bool takeUserConfig(UserConfiguration &config, bool &discard);

    // The present thread's side when it skips an entry: every frame of the current slot counts as
    // shown, which releases a workload thread waiting for them.
    void markCurrentSlotPresented();

    // Guarded by mutex.
    uint32_t swapChainWidth = 0;
    uint32_t swapChainHeight = 0;
    uint32_t swapChainRate = 0;
    struct {
        float x = 1.0f;
        float y = 1.0f;
        uint8_t padding[8] = {};
    } resolutionScale;
    uint32_t targetRate = 0;
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    // The first workload applies the configuration and starts from no render targets.
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    bool userConfigApplied = false;
    std::mutex mutex;

    // The framebuffers and render targets the workload thread renders and the present thread
    // shows; both threads use them under renderTargetMutex. Never null.
    std::unique_ptr<FramebufferManager> framebufferManager;
    std::unique_ptr<RenderTargetManager> renderTargetManager;

    std::mutex drawnListMutex;
    uint32_t sourceRate = 0;
    std::vector<uint64_t> drawnFramebuffers;
    std::unordered_map<uint64_t, uint32_t> drawnFramebufferIndices;
    std::vector<std::unique_ptr<RenderTarget>> retiredRenderTargets;
    // Guarded by interpolationMutex; the workload thread fills the slot at currentSlot and flips
    // currentSlot between 0 and 1 for each new present.
    std::array<PresentationRecord, 2> interpolationSlots{};
    uint32_t currentSlot = 0;
    // One single-sampled target per interpolated frame of a workload beyond the one drawn into the
    // presented framebuffer's own target. Grown by the workload thread under renderTargetMutex,
    // emptied only when every frame rendered into them has been shown.
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;
    std::mutex interpolationMutex;
    std::condition_variable interpolationCondition;
    std::mutex renderTargetMutex;
    // Written by the host's per-task hook on the graphics thread, read by both framebuffer
    // renderers; atomics of their own.
    HostSplitState hostSplit;
};

} // namespace Prism
