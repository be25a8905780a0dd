// One output frame of a workload on the workload thread. The targets live in the render-target
// manager the present thread reads, so the whole frame runs under the shared render-target mutex.
#include "prism/workload_renderer.h"

#include <algorithm>
#include <mutex>

#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_renderer.h"
#include "prism/framebuffer_transfer.h"
#include "prism/queue_shared_state.h"
#include "prism/raster_shader.h"
#include "prism/rdram_snapshot.h"
#include "prism/rsp_processor.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/workload.h"
#include "prism/workload_buffers.h"

namespace Prism {

using namespace lattice;

// The constructor builds its helpers on the queue's device. The host split is linked only when
// shared state exists. The two-entry query pool holds the start and end timestamps that render
// writes.
WorkloadRenderer::WorkloadRenderer(WorkloadQueue &queue) : queue_(queue) {
    const WorkloadQueueContext &context = queue.context;
    rspProcessor_ = std::make_unique<RSPProcessor>(context.device);
    framebufferRenderer_ = std::make_unique<FramebufferRenderer>(context.device, *context.shaderLibrary);
    if (context.sharedState != nullptr) framebufferRenderer_->hostSplit = &context.sharedState->hostSplit;
    resourceCache_ = std::make_unique<RenderTargetResourceCache>(context.device);
    queryPool_ = context.device->createQueryPool(2);
    changePool_ = std::make_unique<FramebufferChangePool>();
}

// What refers to targets goes before the targets.
WorkloadRenderer::~WorkloadRenderer() {
    changePool_.reset();
    queryPool_.reset();
    sharedDepthTarget_.reset();
    rspProcessor_.reset();
    resourceCache_.reset();
    framebufferRenderer_.reset();
}

// A target can be resized by several pairs or by the operations, but it is listed only once. Each
// listed target then has its cached resources removed exactly once.
void WorkloadRenderer::noteResized(RenderTarget *target) {
    if (std::find(resized_.begin(), resized_.end(), target) == resized_.end()) {
        resized_.push_back(target);
    }
}

// Also what depends on the sample count goes, since a multisampling change asks for new targets
// through the same request.
void WorkloadRenderer::dropTargets() {
    QueueSharedState &shared = *queue_.context.sharedState;
    resetRenderTargets();
    shared.renderTargetManager->reset();
    shared.framebufferManager->clearTileCopyTextures();
    // Once the interpolation targets are cleared, any non-zero target index in a later frame finds
    // no target until the list is refilled.
    shared.interpolationTargets.clear();
}

// This drops only what this renderer holds, leaving the manager's targets and the tile-copy
// textures in place.
void WorkloadRenderer::resetRenderTargets() {
    resourceCache_->clear();
    sharedDepthTarget_.reset();
    framebufferRenderer_->releaseDummyTargets();
}

void WorkloadRenderer::render(const OutputFrame &frame) {
    const WorkloadQueueContext &context = queue_.context;
    QueueSharedState &shared = *context.sharedState;
    CommandWorker &worker = *context.workloadGraphicsWorker;
    const ShaderLibrary &library = *context.shaderLibrary;
    TextureCache *cache = context.textureCache;
    // The guard lasts to the end of render, including the waits for uploads and query results. The
    // present thread therefore cannot touch the targets for the whole frame.
    std::lock_guard targets(shared.renderTargetMutex);
    FramebufferManager &framebuffers = *shared.framebufferManager;
    RenderTargetManager &manager = *shared.renderTargetManager;
    const uint32_t sampleCount = manager.multisampling.sampleCount;
    // Timer 0 measures the whole call. Timer 1 receives the GPU span taken from the two
    // timestamps.
    queue_.timers[0].start();

    // The frame workers that interpolate transforms, tiles and look-ats between game frames start
    // here once transforms are matched across them; a frame at the weights (0, 1) needs none.

    framebuffers.resetFramebufferUsage();
    RenderTarget *target = nullptr;
    // The target index counts from 1. Both 0 and an index past the list's end mean no
    // interpolation target.
    if (frame.targetIndex != 0 && frame.targetIndex <= shared.interpolationTargets.size()) {
        target = shared.interpolationTargets[frame.targetIndex - 1].get();
    }
    const RenderTargetKey presentKey(frame.presentKey.address, frame.presentKey.width, frame.presentKey.pixelSize,
                                     RenderTargetColor);
    // Single-sampled, the presented colour image is drawn straight into the interpolation target.
    const bool overridden = target != nullptr && sampleCount < 2 && !frame.presentKey.isNull();
    if (overridden) {
        // While the override is set, looking up the present key yields the interpolation target.
        // preparePair then sees that its colour target equals target and records the frame's
        // target index.
        manager.setOverride(presentKey, target);
    }

    Workload &w = queue_.slot(frame.slot);
    if (w.buffers != nullptr) {
        for (uint32_t i : {WorkloadBuffers::ProcessedPositions, WorkloadBuffers::ProcessedTexcoords,
                           WorkloadBuffers::ProcessedColors}) {
            // The used counts of the three processed streams start at 0 before the RSP processor
            // prepares the workload for t0 and t1.
            w.buffers->process[i].used = 0;
        }
        rspProcessor_->prepare(w, frame.t0, frame.t1);
    }
    resized_.clear();
    toClear_.clear();
    uploaders_.clear();
    // A negative debugger limit means no limit. Otherwise it names the last pair to draw, so one
    // is added to make a count. For example, a limit of 2 with 5 pairs draws 3.
    const uint32_t pairLimit =
        w.debugger.pairLimit < 0 ? w.pairCount : std::min(uint32_t(w.debugger.pairLimit) + 1, w.pairCount);
    const uint32_t drawCallLimit =
        w.debugger.drawCallLimit < 0 ? UINT32_MAX : uint32_t(w.debugger.drawCallLimit) + 1;

    // A pair's discards name framebuffers the game rewrote before it drew; they go before any pair
    // is prepared, since preparing keeps pointers to the framebuffers a later discard would free.
    for (uint32_t j = 0; j < pairLimit; j++) {
        framebuffers.destroyFramebuffers(w.pairs[j].discards);
    }
    // preparePairs fills pairs_, resized_ and toClear_, and everything below reads them.
    preparePairs(w, frame, target, pairLimit);
    // A depth target is resized to its colour target's size once every pair has been prepared.
    for (FramePair &p : pairs_) {
        if (p.colorTarget != nullptr && p.depthTarget != nullptr &&
            p.depthTarget->resize(worker, p.colorTarget->width, p.colorTarget->height)) {
            noteResized(p.depthTarget);
        }
    }
    for (RenderTarget *resizedTarget : resized_) {
        // Cached resources made from a resized target's old images are removed, so buildPasses
        // creates new ones.
        resourceCache_->removeTarget(resizedTarget);
    }
    if (cache != nullptr) {
        // The cache lock is held from the texture snapshot until after the uploads are waited for.
        cache->incrementLock();
        framebufferRenderer_->snapshotTextures(*cache);
    }
    // Pooled framebuffer changes from the previous frame are released before this frame's
    // recordings take new entries.
    changePool_->releaseAll();
    framebuffers.resetReinterpretDescriptorSets();
    framebufferRenderer_->prepareWorkload(worker, queue_.ubershadersVisible.load() ? 1 : 0, w.ditherNoiseStrength,
                                          manager.multisampling);
    framebufferRenderer_->geometry = geometryViews(w);
    // buildPasses sets each prepared pair's passIndex, which the recording loop below reads.
    buildPasses(w, frame, pairLimit, drawCallLimit);

    if (w.buffers != nullptr) {
        // Every pass binds the tile records, so a workload without tiles still has one.
        if (w.gpuTiles.empty()) {
            w.gpuTiles.resize(1);
        }
        if (cache != nullptr) {
            // Only tile records that have a GPU slot are resolved.
            framebufferRenderer_->resolveTiles(w.tileRecords.data(), std::min(w.tileRecords.size(), w.gpuTiles.size()),
                                               w.gpuTiles.data(), framebuffers, *cache, w.sequence);
        }
        // Uploader slot 2 sends the tile records. Without it the tiles are not uploaded. Listing
        // it in uploaders_ lets recordUploads record it.
        if (BufferUploader *tiles = context.bufferUploaders[2]) {
            tiles->submit(worker, {{w.gpuTiles.data(), 0, w.gpuTiles.size(), sizeof(GPUTile), RenderBufferFlag::STORAGE,
                                    {}, &w.buffers->gpuTiles}});
            uploaders_.push_back(tiles);
        }
    }
    framebufferRenderer_->uploadBuffers(worker, drawBuffers(w), {});
    {
        CommandWorkerExecution execution(worker);
        RenderCommandList &list = *worker.commandList;
        // The queries are reset outside the clears' render passes.
        if (queryPool_ != nullptr) {
            list.resetQueryPool(queryPool_.get(), 0, 2);
            list.writeTimestamp(queryPool_.get(), 0);
        }
        // Targets given new images this frame are cleared before any operation or pass draws into
        // them.
        for (RenderTarget *cleared : toClear_) {
            cleared->clearColor(worker);
        }
        // The RSP dispatches are recorded through the upload callback, and only when there are
        // vertices to process.
        framebufferRenderer_->recordUploads(worker, uploaders_, [&](CommandWorker &recording) {
            if (rspProcessor_->vertexCount() != 0) {
                rspProcessor_->recordDispatches(*recording.commandList, library);
            }
        });
        // For each pair, the framebuffer operations before it, its pass and the operations after
        // it are recorded in that order. A pair without a built pass still gets its operations.
        for (uint32_t j = 0; j < pairLimit; j++) {
            framebuffers.recordOperations(worker, *changePool_, &w.rdramSnapshot, library, cache,
                                          w.pairs[j].operationsBefore, manager, int32_t(j), w.sequence);
            if (pairs_[j].passIndex >= 0) {
                recordPair(w, j, uint32_t(pairs_[j].passIndex), frame, target, sampleCount);
            }
            framebuffers.recordOperations(worker, *changePool_, &w.rdramSnapshot, library, cache,
                                          w.pairs[j].operationsAfter, manager, int32_t(j), w.sequence);
        }
        if (queryPool_ != nullptr) {
            list.writeTimestamp(queryPool_.get(), 1);
        }
    }
    // Uploads are finished before the query results are read and before the cache lock is
    // released.
    framebufferRenderer_->waitForUploads();
    if (queryPool_ != nullptr) {
        queryPool_->queryResults();
        // Nothing is logged when there are no results or the end stamp is earlier than the start.
        if (const uint64_t *stamps = queryPool_->getResults(); stamps != nullptr && stamps[1] >= stamps[0]) {
            queue_.timers[1].logValue(double(stamps[1] - stamps[0]) / 1000000.0);
        }
    }
    if (cache != nullptr) {
        cache->decrementLock();
    }

    if (overridden) {
        // Removing the override makes later lookups of the present key return the usual target
        // again.
        manager.removeOverride(presentKey);
    }
    framebufferRenderer_->advanceFrame();
    queue_.timers[0].end();
    queue_.timers[0].log();
    queue_.timers[0].clear();
}

void WorkloadRenderer::preparePairs(Workload &w, const OutputFrame &frame, RenderTarget *target, uint32_t pairLimit) {
    QueueSharedState &shared = *queue_.context.sharedState;
    CommandWorker &worker = *queue_.context.workloadGraphicsWorker;
    // Reassigning pairs_ starts every pair from a default FramePair carrying the frame's scale and
    // downsample multiplier.
    pairs_.assign(pairLimit, FramePair());
    for (uint32_t j = 0; j < pairLimit; j++) {
        const FramebufferPair &pair = w.pairs[j];
        FramePair &p = pairs_[j];
        p.scale[0] = frame.parameters->resolutionScale[0];
        p.scale[1] = frame.parameters->resolutionScale[1];
        p.downsampleMultiplier = frame.parameters->downsampleMultiplier;
        // A pair with no drawn area or zero colour width is not prepared, so buildPasses skips it.
        // Its operations are still prepared at the frame's scale, and targets they resize are
        // noted in resized_.
        if (!pair.drawnArea.isEmpty() && pair.colorWidth != 0) {
            preparePair(w, j, frame, target);
        }
        for (const std::vector<FramebufferOperation> *operations : {&pair.operationsBefore, &pair.operationsAfter}) {
            shared.framebufferManager->prepareOperations(worker, *operations, p.scale, *shared.renderTargetManager,
                                                         &resized_);
        }
    }
}

void WorkloadRenderer::preparePair(Workload &w, uint32_t index, const OutputFrame &frame, RenderTarget *target) {
    QueueSharedState &shared = *queue_.context.sharedState;
    CommandWorker &worker = *queue_.context.workloadGraphicsWorker;
    FramebufferManager &framebuffers = *shared.framebufferManager;
    RenderTargetManager &manager = *shared.renderTargetManager;
    const FramebufferPair &pair = w.pairs[index];
    FramePair &p = pairs_[index];
    p.width = pair.colorWidth;
    // The height runs to the bottom of the drawn area, and a negative bottom becomes 0.
    p.height = uint32_t(std::max(pair.drawnArea.bottom(1), 0));
    // A framebuffer twice the video's height (an interlaced picture) needs half the scale for the
    // same output size.
    const uint32_t videoHeight = w.videoHeight != 0 ? w.videoHeight : 240;
    // With a 240-line video the threshold is 360 lines. A 480-line framebuffer at scale 3 becomes
    // 1.5, and a downsample multiplier of 4 becomes 2. None of the three values falls below 1.
    if (p.height >= ((videoHeight * 3) >> 1) && p.scale[1] >= 2.0f) {
        p.scale[0] = std::max(p.scale[0] / 2.0f, 1.0f);
        p.scale[1] = std::max(p.scale[1] / 2.0f, 1.0f);
        p.downsampleMultiplier = std::max(p.downsampleMultiplier / 2, 1u);
    }
    // Bit 0: the pair's colour image serves as its depth image, and it has no colour framebuffer.
    const bool colorIsDepth = (pair.flags & 1) != 0;
    if (pair.readsDepth != 0 || pair.writesDepth != 0 || colorIsDepth) {
        // A depth framebuffer is looked up with pixel size 2. When the colour image is the depth
        // image, the colour address is used.
        p.depth = &framebuffers.getOrCreate(colorIsDepth ? pair.colorAddress : pair.depthAddress, 2, p.width, p.height);
        p.depth->usedAsDepth = true;
    }
    if (!colorIsDepth) {
        p.color = &framebuffers.getOrCreate(pair.colorAddress, pair.colorSize, p.width, p.height);
        p.colorKey = {p.color->address, p.color->width, p.color->pixelSize, RenderTargetColor};
        p.colorTarget = &manager.get(p.colorKey);
        if (target != nullptr && p.colorTarget == target) {
            p.targetIndex = frame.targetIndex;
        }
    }
    // Only the horizontal component of the evened scale is written back.
    ResolutionScale scale{p.scale[0], p.scale[1]};
    evenResolutionScale(p.width, scale);
    p.scale[0] = scale.x;
    const ScaledResolution scaled = scaledResolution(p.width, p.height, scale);
    p.scaledWidth = scaled.width;
    p.scaledHeight = scaled.height;
    if (p.depth != nullptr) {
        p.depthKey = {p.depth->address, p.depth->width, p.depth->pixelSize, RenderTargetDepth};
        p.depthTarget = &manager.get(p.depthKey);
        // The depth target receives all four scale values.
        std::copy(p.scale, p.scale + 4, p.depthTarget->resolutionScale);
    }
    // The scaled size never falls below a target's current size. A target that grew for an earlier
    // pair or frame keeps its size.
    for (const RenderTarget *existing : {p.colorTarget, p.depthTarget}) {
        if (existing != nullptr) {
            p.scaledWidth = std::max(p.scaledWidth, existing->width);
            p.scaledHeight = std::max(p.scaledHeight, existing->height);
        }
    }
    // The owner is the colour target unless the colour image is the depth image. In that case
    // p.depth and its target were set above.
    RenderTarget &owner = p.colorTarget != nullptr ? *p.colorTarget : *p.depthTarget;
    std::copy(p.scale, p.scale + 4, owner.resolutionScale);
    owner.downsampleMultiplier = p.downsampleMultiplier;
    owner.misalignmentBase = scaled.misalignment;
    owner.horizontalMisalignment = int32_t(scaled.misalignment);
    p.prepared = true;

    // A resize means new images. Their cached resources are removed, they are cleared before
    // drawing, and a loadedRows of 0 makes bringInRows draw every row from the snapshot.
    if (p.colorTarget != nullptr && p.colorTarget->resize(worker, p.scaledWidth, p.scaledHeight)) {
        noteResized(p.colorTarget);
        toClear_.push_back(p.colorTarget);
        p.color->loadedRows = 0;
    }
    // Pairs without a depth framebuffer share one depth target. It is created on first use with
    // the manager's multisampling and HDR setting, and it grows to the largest pair's size.
    if (p.depth == nullptr) {
        if (sharedDepthTarget_ == nullptr) {
            sharedDepthTarget_ =
                std::make_unique<RenderTarget>(0, RenderTargetDepth, manager.multisampling, manager.usesHDR);
        }
        if (sharedDepthTarget_->resize(worker, p.scaledWidth, p.scaledHeight)) {
            noteResized(sharedDepthTarget_.get());
        }
        p.depthTarget = sharedDepthTarget_.get();
    } else if (p.depthTarget->resize(worker, p.scaledWidth, p.scaledHeight)) {
        noteResized(p.depthTarget);
        p.depth->loadedRows = 0;
    }
}

void WorkloadRenderer::buildPasses(Workload &w, const OutputFrame &frame, uint32_t pairLimit, uint32_t drawCallLimit) {
    const WorkloadQueueContext &context = queue_.context;
    const PresentationParameters &params = *frame.parameters;
    uint32_t drawCalls = 0;
    for (uint32_t j = 0; j < pairLimit; j++) {
        const FramebufferPair &pair = w.pairs[j];
        FramePair &p = pairs_[j];
        // The budget is what remains of the limit. The count advances by each pair's full
        // draw-call count, even for skipped pairs. With a limit of 10 and pairs of 6, 6 and 6, the
        // budgets are 6, 4 and 0.
        const uint32_t budget = drawCallLimit > drawCalls ? std::min(pair.drawCallCount, drawCallLimit - drawCalls) : 0;
        drawCalls += pair.drawCallCount;
        // A skipped pair keeps its default passIndex, so the recording loop records only its
        // operations.
        if (!p.prepared || (p.colorTarget != nullptr && !p.colorTarget->isUsable()) ||
            (p.depthTarget != nullptr && !p.depthTarget->isUsable())) {
            continue;
        }
        // With the shared depth target, the resources are keyed by an empty depth key.
        const bool sharedDepth = p.depthTarget == sharedDepthTarget_.get();
        // The variant keeps a pass drawn into an interpolation target apart from the same images'
        // usual pass.
        RenderTargetResources &resources = resourceCache_->get(
            {p.colorKey, sharedDepth ? RenderTargetKey() : p.depthKey, p.targetIndex}, p.colorTarget, p.depthTarget);
        if (!resources.isUsable()) {
            continue;
        }
        const RenderTarget &owner = p.colorTarget != nullptr ? *p.colorTarget : *p.depthTarget;
        FramebufferPassDescription d;
        d.worker = context.workloadGraphicsWorker;
        d.resources = &resources;
        d.workload = &w;
        d.pairIndex = j;
        d.width = p.width;
        d.height = p.height;
        d.scaledWidth = p.scaledWidth;
        d.scaledHeight = p.scaledHeight;
        d.shaderCache = context.shaderCache;
        std::copy(p.scale, p.scale + 4, d.resolutionScale);
        d.originalAspectRatio = params.originalAspectRatio;
        d.targetAspectRatio = params.targetAspectRatio;
        d.extendedAspectFraction = params.extendedAspectFraction;
        d.misalignment = float(owner.horizontalMisalignment);
        d.frame = w.sequence;
        d.ubershadersOnly = queue_.ubershadersOnly.load();
        d.postBlendNoise = params.postBlendNoise;
        d.postBlendNoiseSingle = params.postBlendNoiseNegative;
        d.drawCallBudget = budget;
        framebufferRenderer_->buildPass(d);
        // The new pass is the renderer's last one, and recordPair uses its index.
        p.passIndex = int32_t(framebufferRenderer_->passCount) - 1;
    }
}

namespace {

// Rows [loadedRows, height) of what the game wrote, as the workload's snapshot holds them at the
// pair, drawn over the target; true when rows were drawn.
bool bringInRows(CommandWorker &worker, Framebuffer &fb, RenderTarget &target, const Workload &w, uint32_t pairIndex,
                 uint32_t kind, uint8_t format, FramebufferChangePool &pool, const ShaderLibrary &library) {
    // There is nothing to do when every row is already loaded.
    if (fb.height <= fb.loadedRows) {
        return false;
    }
    const uint32_t first = fb.loadedRows;
    // Rows count as loaded from here, even if no range or entry is found below.
    fb.loadedRows = fb.height;
    // The framebuffer may have grown at a later pair than the copy was taken at.
    const RdramSnapshotRange *range = w.rdramSnapshot.findRange(pairIndex, fb.address + first * fb.bytesPerRow(fb.width));
    const uint32_t rowBytes = fb.bytesPerRow(fb.width);
    if (range == nullptr || rowBytes == 0) {
        return false;
    }
    // The range's length caps the rows. For example, 640-byte rows in a 6400-byte range allow at
    // most 10 rows.
    const uint32_t rows = std::min(fb.height - first, range->length / rowBytes);
    FramebufferChanges *entry =
        fb.copyFromSnapshot(&worker, w.rdramSnapshot, pool, kind, format, int32_t(pairIndex), first, rows, &library);
    if (entry == nullptr) {
        return false;
    }
    // The rows are drawn starting at row first of the target.
    target.drawFramebufferChanges(worker, framebufferChangesImage(*worker.device, *entry), fb.width, rows, first,
                                  library);
    return true;
}

// The newest contents of the framebuffer are in its target of the other kind: draw them over.
void convertStoredKind(CommandWorker &worker, Framebuffer &fb, RenderTarget &target, uint32_t kind,
                       RenderTargetManager &manager, const ShaderLibrary &library) {
    // Conversion happens only when the stored kind differs from kind and something has been drawn.
    if (!fb.isDifferentFormat(kind) || fb.dirtyRect.isNull()) {
        return;
    }
    // The source is the target of the kind the framebuffer's GPU content is stored as.
    RenderTarget &source = manager.get({fb.address, fb.width, fb.pixelSize, fb.gpuContent});
    if (source.isEmpty()) {
        return;
    }
    const FixedRect &dirty = fb.dirtyRect;
    // Negative edges of the dirty rectangle are clamped to 0.
    target.convertFromTarget(worker, source, uint32_t(std::max(dirty.left(0), 0)), uint32_t(std::max(dirty.top(0), 0)),
                             uint32_t(std::max(dirty.width(0, 1), 0)), uint32_t(std::max(dirty.height(0, 1), 0)),
                             library);
    fb.resetGpuContent();
}

} // namespace

void WorkloadRenderer::recordPair(Workload &w, uint32_t index, uint32_t passIndex, const OutputFrame &frame,
                                  RenderTarget *target, uint32_t sampleCount) {
    QueueSharedState &shared = *queue_.context.sharedState;
    CommandWorker &worker = *queue_.context.workloadGraphicsWorker;
    const ShaderLibrary &library = *queue_.context.shaderLibrary;
    RenderTargetManager &manager = *shared.renderTargetManager;
    const FramebufferPair &pair = w.pairs[index];
    FramePair &p = pairs_[index];

    if (p.color != nullptr) {
        // A changed colour framebuffer drops its GPU content. Its target is cleared and every row
        // is loaded again from the snapshot.
        if (pair.colorChanged != 0) {
            p.color->resetGpuContent();
            p.colorTarget->clearColor(worker);
            p.color->loadedRows = 0;
        } else {
            convertStoredKind(worker, *p.color, *p.colorTarget, RenderTargetColor, manager, library);
        }
        bringInRows(worker, *p.color, *p.colorTarget, w, index, RenderTargetColor, pair.colorFormat, *changePool_,
                    library);
    }
    bool depthRowsDrawn = false;
    bool depthWasColor = false;
    if (p.depth != nullptr) {
        // When the colour image is the depth image, the pair's colour-changed flag decides
        // instead.
        const uint8_t changed = p.color != nullptr ? pair.depthChanged : pair.colorChanged;
        // The stored kind is read before a reset or conversion changes it.
        depthWasColor = p.depth->gpuContent == Framebuffer::ColorContent;
        if (changed != 0) {
            p.depth->resetGpuContent();
            p.depthTarget->clearDepth(worker);
            p.depth->loadedRows = 0;
        } else {
            convertStoredKind(worker, *p.depth, *p.depthTarget, RenderTargetDepth, manager, library);
        }
        depthRowsDrawn = bringInRows(worker, *p.depth, *p.depthTarget, w, index, RenderTargetDepth,
                                     Framebuffer::DepthFormat, *changePool_, library);
    }

    framebufferRenderer_->recordPass(worker, passIndex);
    RenderTextureBarrier barriers[2];
    uint32_t barrierCount = 0;
    // There are at most two barriers. Each drawn target with a texture is moved to shader-read
    // layout after the pass.
    for (RenderTarget *drawn : {p.colorTarget, p.depthTarget}) {
        if (drawn != nullptr && drawn->texture != nullptr) {
            barriers[barrierCount++] = {drawn->texture.get(), RenderTextureLayout::SHADER_READ};
        }
    }
    if (barrierCount != 0) {
        worker.commandList->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, nullptr, 0, barriers,
                                     barrierCount);
    }
    // Multisampled, the presented image goes to its own target first and is copied into the
    // interpolation target here.
    if (int32_t(index) == frame.presentKey.pairIndex && target != nullptr && sampleCount >= 2 &&
        p.colorTarget != nullptr) {
        // The interpolation target takes the colour target's size before the copy.
        target->resize(worker, p.colorTarget->width, p.colorTarget->height);
        target->copyFromTarget(worker, *p.colorTarget, library);
    }

    // The colour and depth framebuffers share one stamp.
    const uint64_t stamp = shared.framebufferManager->nextStamp();
    if (p.color != nullptr) {
        // Drawn areas are merged into the dirty rectangle in scaled coordinates.
        p.color->dirtyRect.merge(pair.drawnArea.scaled(p.scale[0], p.scale[1]));
        p.color->gpuContent = Framebuffer::ColorContent;
        p.color->pixelFormat = pair.colorFormat;
        p.color->stamp = stamp;
    }
    if (p.depth != nullptr) {
        const FixedRect &area = p.color != nullptr ? pair.drawnDepthArea : pair.drawnArea;
        // Depth counts as drawn in any of these cases: the colour image is the depth image, rows
        // were loaded, it held colour, or the pair writes depth. Otherwise its dirty rectangle and
        // content kind stay as they were.
        const bool depthDrawn = p.color == nullptr || depthRowsDrawn || depthWasColor || pair.writesDepth != 0;
        if (!area.isNull() && depthDrawn) {
            p.depth->dirtyRect.merge(area.scaled(p.scale[0], p.scale[1]));
            p.depth->gpuContent = Framebuffer::DepthContent;
            p.depth->pixelFormat = Framebuffer::DepthFormat;
            p.depth->stamp = stamp;
        }
    }
}

} // namespace Prism
