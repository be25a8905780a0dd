// What the present thread draws: found among the framebuffers the workload thread rendered, or
// rebuilt from the RDRAM bytes the screen update copied.
#include "prism/present_source.h"

#include <algorithm>

#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_transfer.h"
#include "prism/queue_shared_state.h"
#include "prism/render_target.h"
#include "prism/render_target_manager.h"
#include "prism/shader_library.h"

namespace Prism {

using namespace lattice;

// The transfer is made once, because viFramebuffer_ is reused for every rebuild from RDRAM.
FramebufferPresentSource::FramebufferPresentSource(PresentQueue &queue) : queue_(queue) {
    viFramebuffer_.transfer = makeStorageTransfer();
}

// The rebuilt target goes first, then the pool entries its last upload drew from.
FramebufferPresentSource::~FramebufferPresentSource() {
    viTarget_.reset();
    changePool_.releaseAll();
}

// Unlocks the render target lock that prepare left held, if any; prepare unlocks it early itself
// when there are interpolated frames.
void FramebufferPresentSource::release() {
    if (targetsLock_.owns_lock()) {
        targetsLock_.unlock();
    }
}

// Looks up the framebuffer at the video interface's address, and prefers the alternate address
// only when one is flagged and a framebuffer exists there. Returns null when neither is found.
Framebuffer *FramebufferPresentSource::findShownFramebuffer(const Present &entry) {
    QueueSharedState &shared = *queue_.context.sharedState;
    FramebufferManager &framebuffers = *shared.framebufferManager;
    Framebuffer *found = framebuffers.find(entry.vi.framebufferAddress());
    if (entry.useAlternateAddress == 1) {
        if (Framebuffer *alternate = framebuffers.find(entry.alternateAddress)) {
            found = alternate;
        }
    }
    if (found == nullptr) {
        return nullptr;
    }
    PresentationMode mode;
    {
        std::lock_guard lock(shared.mutex);
        // The mode is copied out so that shared.mutex is not held while the drawn list is walked.
        mode = shared.enhancementConfig.presentationMode;
    }
    std::lock_guard drawn(shared.drawnListMutex);
    Framebuffer *shown = found;
    bool chosen = false;
    // The loop runs over every drawn framebuffer even after one is chosen, so every stale
    // presentMatch flag is cleared and only the framebuffer returned ends up flagged.
    for (uint64_t address : shared.drawnFramebuffers) {
        Framebuffer *fb = framebuffers.find(uint32_t(address));
        if (fb == nullptr) {
            continue;
        }
        fb->presentMatch = false;
        // Without double buffering's delay: the newest drawn framebuffer the video interface has
        // shown with this output.
        if (!chosen && mode == PresentationMode::SkipBuffering && entry.useAlternateAddress != 1 &&
            queue_.frameRateEstimator.matches(fb->address, fb->width, fb->pixelSize, entry.vi)) {
            shown = fb;
            chosen = true;
        }
    }
    shown->presentMatch = true;
    return shown;
}

// The caller must already hold the render target mutex, as applyOperations and prepare do. The
// scale passed on is the shared resolution scale in x and y, with 0 in the last two slots.
void FramebufferPresentSource::recordOperations(const Present &entry, CommandWorker &worker) {
    if (entry.framebufferOperations.empty()) {
        return;
    }
    QueueSharedState &shared = *queue_.context.sharedState;
    float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    {
        std::lock_guard lock(shared.mutex);
        scale[0] = shared.resolutionScale.x;
        scale[1] = shared.resolutionScale.y;
    }
    std::lock_guard flags(queue_.flagMapMutex);
    shared.framebufferManager->resolveAndUpload(worker, queue_.changePool, nullptr, *queue_.context.shaderLibrary,
                                                nullptr, entry.framebufferOperations, *shared.renderTargetManager,
                                                scale, -1, 0, nullptr);
}

void FramebufferPresentSource::applyOperations(const Present &entry, CommandWorker &worker) {
    // Takes the render target mutex and opens an execution scope, to record the operations of a
    // present that is not shown.
    std::lock_guard targets(queue_.context.sharedState->renderTargetMutex);
    CommandWorkerExecution execution(worker);
    recordOperations(entry, worker);
}

// Returns the picture to present, with frames set to how many frames it covers. targetsLock_ is
// taken here and stays held after return, until release() runs, unless there are interpolated
// frames.
PresentImage FramebufferPresentSource::prepare(const Present &entry, CommandWorker &worker, uint32_t &frames) {
    frames = 1;
    const PresentQueueContext &context = queue_.context;
    QueueSharedState &shared = *context.sharedState;
    const ShaderLibrary &library = *context.shaderLibrary;
    targetsLock_ = std::unique_lock(shared.renderTargetMutex);
    RenderTargetManager &targets = *shared.renderTargetManager;
    // The last rebuilt picture's upload has run: its pool entry is free again.
    changePool_.releaseAll();

    CommandWorkerExecution execution(worker);
    recordOperations(entry, worker);
    const ViewRectangle view = entry.vi.viewRectangle();
    const bool showsPicture = entry.vi.isVisible() && view.width != 0 && view.height != 0;
    if (!showsPicture) {
        return {};
    }
    // When skipFramebufferLookup is set, the rendered framebuffers are ignored and the picture
    // always comes from RDRAM.
    Framebuffer *shown = queue_.skipFramebufferLookup.load() ? nullptr : findShownFramebuffer(entry);
    RenderTarget *target = nullptr;
    if (shown != nullptr) {
        target = &targets.get({shown->address, shown->width, shown->pixelSize, RenderTargetColor});
        // When the framebuffer's content lives in another format, it is converted into the colour
        // target over the area both targets share.
        if (shown->isDifferentFormat(RenderTargetColor)) {
            RenderTarget &stored = targets.get({shown->address, shown->width, shown->pixelSize, shown->gpuContent});
            if (!stored.isEmpty() && target->isUsable()) {
                target->convertFromTarget(worker, stored, 0, 0, std::min(target->width, stored.width),
                                          std::min(target->height, stored.height), library);
            }
        }
        // An unusable colour target falls through to the rebuild from RDRAM.
        if (!target->isUsable()) {
            target = nullptr;
        } else if (!shared.interpolationTargets.empty() && shared.interpolationTargets[0]->address == shown->address) {
            // The workload thread renders the further frames of this present meanwhile, into
            // targets the record protocol keeps apart from the one shown.
            std::lock_guard lock(shared.interpolationMutex);
            // Slot currentSlot & 1 holds the frame count; it is raised to at least 1.
            frames = std::max(shared.interpolationSlots[shared.currentSlot & 1].frameCount, 1u);
        }
    }
    if (target == nullptr) {
        target = rebuildFromRdram(entry, worker);
    }
    PresentImage image = target != nullptr ? pictureOf(*target, worker) : PresentImage();
    if (frames > 1) {
        // interpolatedFrame locks the same render target mutex for each extra frame, so it is
        // released here rather than in release().
        targetsLock_.unlock();
    }
    return image;
}

// Rebuilds the picture from the copied RDRAM bytes into a private target. Returns null for pixel
// size codes below 2, zero width, a copy holding no full row, or an unusable target.
RenderTarget *FramebufferPresentSource::rebuildFromRdram(const Present &entry, CommandWorker &worker) {
    const PresentQueueContext &context = queue_.context;
    const ShaderLibrary &library = *context.shaderLibrary;
    RenderTargetManager &targets = *context.sharedState->renderTargetManager;
    const ViewRectangle view = entry.vi.viewRectangle();
    const uint8_t pixelSize = entry.vi.pixelSizeCode();
    if (pixelSize < 2 || entry.vi.width == 0) {
        return nullptr;
    }
    Framebuffer &fb = viFramebuffer_;
    fb.address = entry.vi.framebufferAddress();
    fb.pixelSize = pixelSize;
    fb.width = entry.vi.width;
    // A copy shorter than the picture (it reached the end of RDRAM) gives the rows it holds.
    const uint32_t rows = std::min<uint32_t>(view.height, uint32_t(entry.rdramCopy.size() / fb.bytesPerRow(fb.width)));
    if (rows == 0) {
        return nullptr;
    }
    fb.height = fb.usedHeight = rows;
    fb.addressEnd = fb.address + fb.bytesPerRow(fb.width) * rows;
    // The private target is recreated only when its multisampling or HDR setting no longer matches
    // the manager's; otherwise it is resized in place.
    if (viTarget_ == nullptr || viTarget_->multisampling.sampleCount != targets.multisampling.sampleCount ||
        viTarget_->usesHDR != targets.usesHDR) {
        viTarget_ = std::make_unique<RenderTarget>(fb.address, RenderTargetColor, targets.multisampling, targets.usesHDR);
    }
    RenderTarget &target = *viTarget_;
    target.address = fb.address;
    target.resize(worker, fb.width, rows);
    // The picture is at native resolution: the scale is 1 in x and y and 0 elsewhere, and the
    // multiplier of 1 makes pictureOf take the direct path.
    std::fill(std::begin(target.resolutionScale), std::end(target.resolutionScale), 0.0f);
    target.resolutionScale[0] = target.resolutionScale[1] = 1.0f;
    target.downsampleMultiplier = 1;
    if (!target.isUsable()) {
        return nullptr;
    }
    // Clearing first means any area the changes do not cover shows the clear colour rather than an
    // older picture.
    target.clearColor(worker);
    // The changes are drawn from changePool_, whose entries stay taken until the next prepare or
    // the destructor releases them.
    FramebufferChanges *entryChanges = fb.copyRdramToRenderTarget(&worker, changePool_, RenderTargetColor, 0,
                                                                  entry.rdramCopy.data(), 0, rows, &library);
    if (entryChanges != nullptr) {
        target.drawFramebufferChanges(worker, framebufferChangesImage(*worker.device, *entryChanges), fb.width, rows, 0,
                                      library);
    }
    return &target;
}

// Produces a sampleable picture. A multisampled target is resolved first, and a target with a
// multiplier of 2 or more is downsampled, dividing the reported size by that multiplier. The
// texture is then moved to the shader-read layout.
PresentImage FramebufferPresentSource::pictureOf(RenderTarget &target, CommandWorker &worker) {
    const ShaderLibrary &library = *queue_.context.shaderLibrary;
    PresentImage image;
    image.scale[0] = target.resolutionScale[0];
    image.scale[1] = target.resolutionScale[1];
    if (target.downsampleMultiplier < 2) {
        if (target.multisampling.sampleCount >= 2) {
            target.resolve(worker, library);
        }
        image.texture = target.getTexture();
        image.width = target.width;
        image.height = target.height;
    } else {
        target.downsample(worker, library);
        image.texture = target.downsampledTexture.get();
        image.width = target.width / target.downsampleMultiplier;
        image.height = target.height / target.downsampleMultiplier;
        image.downsample = target.downsampleMultiplier;
    }
    // With no texture, an empty image is returned and no barrier is recorded.
    if (image.texture == nullptr) {
        return {};
    }
    const RenderTextureBarrier barrier{image.texture, RenderTextureLayout::SHADER_READ};
    worker.commandList->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &barrier, 1);
    return image;
}

// The render target mutex is held only for the lookup; an out-of-range index or an unusable target
// gives an empty image.
PresentImage FramebufferPresentSource::interpolatedFrame(uint32_t index, CommandWorker &worker) {
    QueueSharedState &shared = *queue_.context.sharedState;
    RenderTarget *target = nullptr;
    {
        std::lock_guard lock(shared.renderTargetMutex);
        if (index < shared.interpolationTargets.size()) {
            target = shared.interpolationTargets[index].get();
        }
    }
    if (target == nullptr || !target->isUsable()) {
        return {};
    }
    CommandWorkerExecution execution(worker);
    return pictureOf(*target, worker);
}

} // namespace Prism
