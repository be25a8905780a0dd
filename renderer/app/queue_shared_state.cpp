/*
 * Holds what the queue threads share: the owned framebuffer and render-target managers, a
 * user-configuration mailbox guarded by mutex, and two presentation slots guarded by
 * interpolationMutex with a condition variable. publishUserConfig and takeUserConfig form a
 * one-entry handover in which a later publish overwrites one not yet taken.
 */
#include "prism/queue_shared_state.h"

#include "prism/framebuffer_manager.h"
#include "prism/render_target.h"
#include "prism/render_target_manager.h"

namespace Prism {

QueueSharedState::QueueSharedState()
    : framebufferManager(std::make_unique<FramebufferManager>()),
      renderTargetManager(std::make_unique<RenderTargetManager>()), drawnFramebufferIndices(16) {
    // Starts with 16 buckets and lets the table fill to one entry per bucket before rehashing.
    drawnFramebufferIndices.max_load_factor(1.0f);
}

// Entries in the containers are released first, while both managers still exist; the render-target
// manager then goes before the framebuffer manager.
QueueSharedState::~QueueSharedState() {
    retiredRenderTargets.clear();
    interpolationTargets.clear();
    drawnFramebuffers.clear();
    drawnFramebufferIndices.clear();
    renderTargetManager.reset();
    framebufferManager.reset();
}

void QueueSharedState::publishUserConfig(const UserConfiguration &config, bool discard) {
    std::lock_guard lock(mutex);
    userConfig = config;
    userConfigChanged = true;
    discardFramebuffers = discard;
    userConfigApplied = false;
}

bool QueueSharedState::takeUserConfig(UserConfiguration &config, bool &discard) {
    std::lock_guard lock(mutex);
    if (!userConfigChanged) return false;
    config = userConfig;
    discard = discardFramebuffers;
    userConfigChanged = false;
    userConfigApplied = true;
    return true;
}

void QueueSharedState::markCurrentSlotPresented() {
    {
        std::lock_guard lock(interpolationMutex);
        // currentSlot & 1 picks one of the two slots. The notify runs after the lock is released,
        // so woken waiters can take it at once.
        PresentationRecord &slot = interpolationSlots[currentSlot & 1];
        slot.presented = slot.frameCount;
    }
    interpolationCondition.notify_all();
}

} // namespace Prism
