// "Render to RAM": the State renders the workload it just closed on its own worker and writes
// every pair's colour and depth rows back into RDRAM before the game's CPU runs on.
#include <algorithm>
#include <unordered_set>
#include <vector>

#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"
#include "prism/framebuffer_transfer.h"
#include "prism/rdp.h"
#include "prism/rsp_processor.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/texture_cache.h"
#include "prism/workload.h"
#include "prism/workload_buffers.h"

namespace Prism {

using namespace lattice;

namespace {

// What one pair draws into, once its targets exist.
struct PreparedPair {
    // Position of the pair in the workload's pairs array, used to match it while recording.
    uint32_t index = 0;
    Framebuffer *color = nullptr;
    Framebuffer *depth = nullptr; // only when the pair writes its depth image
    RenderTarget *colorTarget = nullptr;
    RenderTarget *depthTarget = nullptr;
    uint32_t width = 0;
    uint32_t rows = 0;
    // Index of the pass buildPass added for this pair, taken from passCount just after the call.
    uint32_t passIndex = 0;
};

} // namespace

// All four are needed; without them renderFramebufferPairsNow only advances renderedPairs.
bool State::canRenderHere() const {
    return context.framebufferGraphicsWorker != nullptr && context.shaderLibrary != nullptr &&
           framebufferRenderer != nullptr && renderTargetResources != nullptr;
}

// Replays the workload's loads in pair order and renders pairs in batches. It renders everything
// before a pair that needs sync, so that pair's loads see the earlier results in RDRAM. The
// texture cache stays locked throughout.
void State::renderWorkloadNow(Workload &current, uint32_t loadCursor, uint32_t tileCursor) {
    CommandWorker &worker = *context.framebufferGraphicsWorker;
    // Starts renderedPairs at 0 and lets the uploads be recorded again for this workload.
    pairRenderer = {};
    if (context.textureCache != nullptr) {
        context.textureCache->incrementLock();
    }
    if (rspProcessor != nullptr && current.buffers != nullptr) {
        rspProcessor->prepare(current, 0.0f, 1.0f);
    }
    framebufferChanges.releaseAll();
    framebufferManager.resetReinterpretDescriptorSets();
    framebufferRenderer->prepareWorkload(worker, 0, ditherNoiseStrength, renderTargetManager.multisampling);
    for (uint32_t j = 0; j < current.pairCount; j++) {
        FramebufferPair &pair = current.pairs[j];
        // Without copies on the GPU every later pair may read what an earlier one drew, from RDRAM.
        if (!options.copyWithGpu && j > 0) {
            pair.syncRequired = 1;
        }
        // Renders pairs [renderedPairs, j) before pair j's loads. Example: with GPU copies off and
        // three pairs, j=1 renders pair 0, j=2 renders pair 1, and the final call renders pair 2.
        if (pair.syncRequired != 0 && j > pairRenderer.renderedPairs) {
            renderFramebufferPairsNow(j);
            // After each batch, the change images and reinterpret sets are released and the
            // workload is prepared again, as at the start.
            framebufferChanges.releaseAll();
            framebufferManager.resetReinterpretDescriptorSets();
            framebufferRenderer->prepareWorkload(worker, 0, ditherNoiseStrength, renderTargetManager.multisampling);
        }
        replayTileLoads(current, pair, loadCursor, tileCursor);
    }
    // Loads issued after the last pair still run before the final batch.
    for (; loadCursor < current.loadOperations.size(); loadCursor++) {
        rdp->executeLoad(current.loadOperations[loadCursor]);
    }
    renderFramebufferPairsNow(current.pairCount);
    if (context.textureCache != nullptr) {
        context.textureCache->decrementLock();
    }
    // Hashed after the write-back, so the next check compares against the rows just written.
    framebufferManager.hashUsedFramebuffers(rdram, rdramSize);
    checkRdramFramebuffers = true;
}

// Renders pairs [renderedPairs, end), clamped to pairCount, and writes their rows back to RDRAM.
void State::renderFramebufferPairsNow(uint32_t end) {
    const uint32_t first = pairRenderer.renderedPairs;
    Workload &w = workload();
    end = std::min(end, w.pairCount);
    if (!canRenderHere() || first >= end) {
        // Pairs that cannot be rendered here are still counted as done and never retried; if first
        // already exceeds end, renderedPairs stays at first.
        pairRenderer.renderedPairs = std::max(first, end);
        return;
    }
    CommandWorker &worker = *context.framebufferGraphicsWorker;
    const ShaderLibrary &library = *context.shaderLibrary;
    const RenderMultisampling &multisampling = renderTargetManager.multisampling;

    // The first two entries are 1.0, so operations are prepared at native size.
    const float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    for (uint32_t i = first; i < end; i++) {
        framebufferManager.prepareOperations(worker, w.pairs[i].operationsBefore, scale, renderTargetManager, nullptr);
        framebufferManager.prepareOperations(worker, w.pairs[i].operationsAfter, scale, renderTargetManager, nullptr);
    }
    std::vector<PreparedPair> prepared;
    std::unordered_set<Framebuffer *> restarted;
    for (uint32_t i = first; i < end; i++) {
        const FramebufferPair &pair = w.pairs[i];
        // Pairs with nothing drawn or no known colour framebuffer get no pass, but their
        // operations are still recorded in the loop further down.
        Framebuffer *color = pair.drawnArea.isEmpty() ? nullptr : framebufferManager.find(pair.colorAddress);
        if (color == nullptr || color->width == 0 || color->height == 0) {
            continue;
        }
        PreparedPair p;
        p.index = i;
        p.color = color;
        p.width = color->width;
        // Example: drawn area ending at row 200 in a 240-row framebuffer copies back 200 rows; a
        // negative bottom gives 0.
        p.rows = std::min<uint32_t>(color->height, uint32_t(std::max(pair.drawnArea.bottom(1), 0)));
        p.colorTarget = &renderTargetManager.get({color->address, color->width, color->pixelSize, RenderTargetColor});
        const bool usesDepth = (pair.readsDepth != 0 || pair.writesDepth != 0) && !pair.drawnDepthArea.isNull();
        Framebuffer *depth = usesDepth ? framebufferManager.find(pair.depthAddress) : nullptr;
        RenderTargetKey depthKey;
        if (depth != nullptr) {
            // The depth key reuses the colour width with a pixel size of 2.
            depthKey = {depth->address, color->width, 2, RenderTargetDepth};
            p.depthTarget = &renderTargetManager.get(depthKey);
            p.depth = pair.writesDepth != 0 ? depth : nullptr;
        } else {
            // Pairs without a depth framebuffer share one depth target keyed at address 0, which
            // is cleared before each such pair.
            if (sharedDepthTarget == nullptr) {
                sharedDepthTarget = std::make_unique<RenderTarget>(0, RenderTargetDepth, multisampling, false);
            }
            p.depthTarget = sharedDepthTarget.get();
        }
        // A target that grows loses its contents and the framebuffers made for its old size.
        for (RenderTarget *target : {p.colorTarget, p.depthTarget}) {
            // Both targets take the colour framebuffer's size.
            if (target->resize(worker, color->width, color->height)) {
                renderTargetResources->removeTarget(target);
            }
        }
        // An empty or differently sized colour target must be reloaded from RDRAM in full.
        if (p.colorTarget->isEmpty() || p.colorTarget->width != color->width) {
            color->loadedRows = 0;
        }
        if (!p.colorTarget->isUsable() || !p.depthTarget->isUsable()) {
            continue;
        }
        RenderTargetResources &resources = renderTargetResources->get(
            {{color->address, color->width, color->pixelSize, RenderTargetColor}, depthKey, 0}, p.colorTarget,
            p.depthTarget);
        if (!resources.isUsable()) {
            continue;
        }
        for (Framebuffer *fb : {color, depth}) {
            // Each transfer restarts at most once per call, even when a framebuffer appears in
            // several pairs.
            if (fb != nullptr && fb->transfer != nullptr && restarted.insert(fb).second) {
                fb->transfer->restart();
            }
        }
        FramebufferPassDescription d;
        d.worker = &worker;
        d.resources = &resources;
        d.workload = &w;
        d.pairIndex = i;
        d.width = d.scaledWidth = color->width;
        d.height = d.scaledHeight = color->height;
        d.shaderCache = context.shaderCache;
        d.frame = w.sequence;
        if (w.settings != nullptr) {
            d.postBlendNoise = w.settings->emulator.postBlendNoise;
            d.postBlendNoiseSingle = w.settings->emulator.postBlendNoiseNegative;
        }
        framebufferRenderer->buildPass(d);
        p.passIndex = framebufferRenderer->passCount - 1;
        prepared.push_back(p);
    }

    if (TextureCache *cache = context.textureCache) {
        cache->waitForUploads();
        framebufferRenderer->snapshotTextures(*cache);
        framebufferRenderer->resolveTiles(w.tileRecords.data(), std::min(w.tileRecords.size(), w.gpuTiles.size()),
                                          w.gpuTiles.data(), framebufferManager, *cache, w.sequence);
    }
    std::vector<BufferUploader *> uploaders;
    // Uploads are recorded only in the first batch after renderWorkloadNow resets pairRenderer;
    // later batches pass an empty uploader list.
    if (!pairRenderer.uploadsRecorded) {
        // The draws' tile records as this thread finished them, through the uploader the lists
        // and transforms leave free (a second batch would replace a pending one); a workload
        // without tiles still binds one record.
        if (w.gpuTiles.empty()) {
            w.gpuTiles.resize(1);
        }
        if (context.bufferUploaders[1] != nullptr && w.buffers != nullptr) {
            context.bufferUploaders[1]->submit(worker, {{w.gpuTiles.data(), 0, w.gpuTiles.size(), sizeof(GPUTile),
                                                         RenderBufferFlag::STORAGE, {}, &w.buffers->gpuTiles}});
        }
        for (BufferUploader *uploader : context.bufferUploaders) {
            if (uploader != nullptr) {
                uploaders.push_back(uploader);
            }
        }
        pairRenderer.uploadsRecorded = true;
    }
    framebufferRenderer->geometry = geometryViews(w);
    framebufferRenderer->uploadBuffers(worker, drawBuffers(w), {});
    {
        // The block bounds the execution object to the recording below; waitForUploads and the
        // RDRAM copies run after it ends.
        CommandWorkerExecution execution(worker);
        framebufferRenderer->recordUploads(worker, uploaders, [&](CommandWorker &recording) {
            if (rspProcessor != nullptr && rspProcessor->vertexCount() != 0) {
                rspProcessor->recordDispatches(*recording.commandList, library);
            }
        });
        const auto operations = [&](uint32_t index, const std::vector<FramebufferOperation> &list) {
            framebufferManager.recordOperations(worker, framebufferChanges, &w.rdramSnapshot, library,
                                                context.textureCache, list, renderTargetManager, int32_t(index),
                                                w.sequence);
        };
        const auto renderPreparedPair = [&](const PreparedPair &p) {
            const FramebufferPair &pair = w.pairs[p.index];
            Framebuffer &color = *p.color;
            // What the game wrote in RDRAM and the target does not hold yet goes in first.
            if (color.loadedRows < color.height) {
                const uint32_t bytes = color.bytesPerRow(color.width) * color.height;
                if (const uint8_t *source = rdramRange(color.address, bytes)) {
                    FramebufferChanges *entry = color.copyRdramToRenderTarget(
                        &worker, framebufferChanges, RenderTargetColor, color.pixelFormat, source, 0, color.height,
                        &library);
                    if (entry != nullptr) {
                        p.colorTarget->drawFramebufferChanges(
                            worker, framebufferChangesImage(*worker.device, *entry), color.width, color.height, 0,
                            library);
                    }
                }
                color.loadedRows = color.height;
            }
            // The shared target is always cleared; a written depth image is cleared only on its
            // first use, not loaded from RDRAM.
            if (p.depthTarget == sharedDepthTarget.get() ||
                (p.depth != nullptr && p.depth->loadedRows < p.depth->height)) {
                p.depthTarget->clearDepth(worker);
                if (p.depth != nullptr) {
                    p.depth->loadedRows = p.depth->height;
                }
            }
            framebufferRenderer->recordPass(worker, p.passIndex);
            color.gpuContent = Framebuffer::ColorContent;
            color.dirtyRect.merge(pair.drawnArea);
            color.copyRenderTargetToReadback(&worker, p.colorTarget, color.width, 0, p.rows, pair.colorFormat,
                                             uint32_t(w.sequence), &library);
            if (p.depth != nullptr) {
                p.depth->gpuContent = Framebuffer::DepthContent;
                p.depth->dirtyRect.merge(pair.drawnDepthArea);
                p.depth->copyRenderTargetToReadback(&worker, p.depthTarget, p.depth->width, 0, p.rows,
                                                    Framebuffer::DepthFormat, uint32_t(w.sequence), &library);
            }
        };
        // `prepared` is in increasing pair order, so one cursor matches it. Each pair records its
        // before-operations, then its pass if it has one, then its after-operations.
        size_t next = 0;
        for (uint32_t i = first; i < end; i++) {
            operations(i, w.pairs[i].operationsBefore);
            if (next < prepared.size() && prepared[next].index == i) {
                renderPreparedPair(prepared[next++]);
            }
            operations(i, w.pairs[i].operationsAfter);
        }
    }
    framebufferRenderer->waitForUploads();

    for (const PreparedPair &p : prepared) {
        for (Framebuffer *fb : {p.color, p.depth}) {
            if (fb == nullptr) {
                continue;
            }
            // Only the drawn rows go back, never more than the framebuffer holds.
            const uint32_t rows = std::min(fb->height, p.rows);
            if (uint8_t *target = rdramRange(fb->address, fb->bytesPerRow(fb->width) * rows)) {
                fb->copyRowsToRdram(target, fb->width, 0, rows);
            }
            // RDRAM holds the newest contents again; the target still holds the same rows.
            fb->resetGpuContent();
        }
    }
    // Marks every pair up to end as handled, including those skipped above.
    pairRenderer.renderedPairs = end;
}

} // namespace Prism
