// Around framebuffer pairs: closing one registers the framebuffers it drew, and before each
// display list the framebuffers the game's CPU rewrote in RDRAM are brought back.
#include <algorithm>

#include "prism/command_worker.h"
#include "prism/rdp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

namespace {

// Pixels of an edge in quarter pixels, rounded up.
uint32_t roundedUp(int32_t quarterPixels) { return uint32_t(std::max(0, (quarterPixels + 3) >> 2)); }

// Bookkeeping of a framebuffer that a pair drew `bytes` bytes of.
void registerDrawnBytes(FramebufferManager &manager, Framebuffer &fb, uint32_t bytes, uint8_t format, uint64_t stamp) {
    fb.rdramBytes = std::max(fb.rdramBytes, bytes);
    fb.uploadedBytes = std::max<int64_t>(int64_t(fb.uploadedBytes) - int64_t(bytes), 0);
    fb.pixelFormat = format;
    fb.stamp = stamp;
    manager.markOverlapped(&fb, fb.address, fb.address + bytes);
}

} // namespace

void State::movePendingToPair(FramebufferPair &pair) {
    pair.operationsBefore.insert(pair.operationsBefore.end(), pendingFramebufferOperations.begin(),
                                 pendingFramebufferOperations.end());
    pair.discards.insert(pair.discards.end(), pendingFramebufferDiscards.begin(), pendingFramebufferDiscards.end());
    pendingFramebufferOperations.clear();
    pendingFramebufferDiscards.clear();
}

void State::submitFramebufferPair(uint32_t reason) {
    Workload &w = workload();
    if (w.pairCount <= w.submittedPairCount) {
        return;
    }
    const uint32_t index = w.pairCount - 1;
    FramebufferPair &p = w.pairs[index];
    p.reason = reason;
    movePendingToPair(p);
    if (!p.drawnArea.isEmpty()) {
        const uint32_t rows = roundedUp(p.drawnArea.lry);
        const uint32_t usedWidth = rows <= 1 ? std::min<uint32_t>(p.colorWidth, roundedUp(p.drawnArea.lrx)) : p.colorWidth;
        Framebuffer &c = framebufferManager.getOrCreate(p.colorAddress, p.colorSize, p.colorWidth, rows);
        p.colorChanged = (c.widthChanged || c.sizeChanged || c.overwritten) ? 1 : 0;
        c.clearChangeFlags();
        // A target drawn anew starts from the rows the game's CPU left in RDRAM; the check before
        // each display list copies only framebuffers known when it ran, not one first drawn here.
        if (p.colorChanged) {
            framebufferManager.recordRowsToLoad(w.rdramSnapshot, c, rdram, rdramSize, int32_t(index));
        }
        const int32_t dither[4] = {int32_t(p.ditherCounts[0]), int32_t(p.ditherCounts[1]), int32_t(p.ditherCounts[2]),
                                   int32_t(p.ditherCounts[3])};
        c.addDitherCounts(dither);

        Framebuffer *z = nullptr;
        uint32_t depthUsedWidth = 0;
        if (p.readsDepth || p.writesDepth) {
            if (!p.drawnDepthArea.isNull()) {
                depthUsedWidth = rows <= 1 ? std::min<uint32_t>(p.colorWidth, roundedUp(p.drawnDepthArea.lrx))
                                           : p.colorWidth;
            }
            z = &framebufferManager.getOrCreate(p.depthAddress, 2, p.colorWidth, rows);
            z->usedAsDepth = true;
            p.depthChanged = (z->widthChanged || z->sizeChanged || z->overwritten) ? 1 : 0;
            z->clearChangeFlags();
            if (p.depthChanged) {
                framebufferManager.recordRowsToLoad(w.rdramSnapshot, *z, rdram, rdramSize, int32_t(index));
            }
            if (index > 0) {
                // A pass of fill rectangles into this depth image before it cleared the depth.
                FramebufferPair &previous = w.pairs[index - 1];
                if (previous.fillRectanglesOnly && previous.colorAddress == p.depthAddress && previous.colorSize == 2) {
                    previous.flags |= 1;
                }
            }
        }
        if (p.colorChanged || p.depthChanged) {
            p.syncRequired = 1;
        }
        const uint64_t stamp = framebufferManager.nextStamp();
        registerDrawnBytes(framebufferManager, c, c.bytesPerRow(usedWidth) * c.height, p.colorFormat, stamp);
        if (z != nullptr && p.writesDepth && depthUsedWidth != 0) {
            registerDrawnBytes(framebufferManager, *z, z->bytesPerRow(depthUsedWidth) * z->height,
                               Framebuffer::DepthFormat, stamp);
        }
        if (p.syncRequired) {
            framebufferManager.clearTmemOverlapFlags();
        }
    }
    p.displayListAddress = displayListAddress;
    p.displayListCounter = displayListCounter;
    rdp->colorImageChanged = 1;
    rdp->depthImageChanged = 1;
    w.submittedPairCount++;
}

void State::reloadModifiedFramebuffers() {
    if (!checkRdramFramebuffers) {
        return;
    }
    Workload &w = workload();
    framebufferManager.recordRdramRanges(w.rdramSnapshot, rdram, rdramSize, int32_t(lastIndex(w.pairCount)));
    framebufferManager.checkRdramChanges(rdram, rdramSize, changedFramebuffers, true);
    if (!changedFramebuffers.empty()) {
        CommandWorker *worker = context.framebufferGraphicsWorker;
        if (worker != nullptr) {
            worker->commandList->begin();
        }
        // The upload answers a fresh list: the pending list may already hold this pair's tile copies.
        std::vector<FramebufferOperation> writes;
        framebufferManager.uploadChanged(worker, changedFramebuffers.data(), changedFramebuffers.size(),
                                         w.framebufferChanges, rdram, rdramSize, true, writes,
                                         pendingFramebufferDiscards, context.shaderLibrary);
        pendingFramebufferOperations.insert(pendingFramebufferOperations.end(), writes.begin(), writes.end());
        if (worker != nullptr) {
            worker->commandList->end();
            worker->execute();
            worker->wait();
        }
    }
    framebufferManager.destroyFramebuffers(pendingFramebufferDiscards);
    changedFramebuffers.clear(); // some of them are gone now
    checkRdramFramebuffers = false;
}

} // namespace Prism
