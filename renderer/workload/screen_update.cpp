// The per-VI screen update on the state's thread.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>

#include <xxh_x86dispatch.h>

#include "prism/command_worker.h"
#include "prism/present_queue.h"
#include "prism/screen_update.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace Prism {

bool copyPicture(const uint8_t *rdram, uint32_t rdramSize, uint32_t address, uint32_t size,
                 std::vector<uint8_t> &picture, uint64_t &hash) {
    if (address >= rdramSize) {
        return false;
    }
    const uint32_t bytes = std::min(size, rdramSize - address);
    // Copied in one pass, without zeroing the storage first.
    picture.assign(rdram + address, rdram + address + bytes);
    // The dispatching entry picks the widest vector unit the machine has.
    hash = XXH3_64bits_dispatch(picture.data(), bytes);
    return true;
}

void State::stampPresent(Present &entry, bool repeat) {
    const FrameDebugger &debugger = inspector.frameDebugger;
    entry.presentId = ++presentIdCounter;
    entry.workloadId = workloadIdCounter;
    entry.repeat = repeat;
    entry.alternateAddress = debugger.framebufferAddress;
    entry.useAlternateAddress = debugger.pairLimit >= 0 ? 1 : 0;
}

bool State::uploadShownFramebuffer(Present &entry, uint32_t address, uint32_t width, uint8_t pixelSize) {
    PresentQueue &presents = *context.presentQueue;
    Framebuffer *fb = framebufferManager.find(address);
    // Only a framebuffer the renderer has hashed after drawing it can be told apart from what the
    // game's CPU wrote since: without "Render to RAM" its RDRAM bytes never hold the drawing.
    if (fb == nullptr || fb->width != width || fb->pixelSize != pixelSize || fb->rdramHash == 0) {
        return false;
    }
    const uint32_t bytes = fb->address >= rdramSize ? 0 : std::min(fb->rdramBytes, rdramSize - fb->address);
    const uint64_t hash = XXH3_64bits_dispatch(rdram + fb->address, bytes);
    if (hash == fb->rdramHash) {
        return false;
    }
    CommandWorker *worker = context.framebufferGraphicsWorker;
    std::vector<FramebufferOperation> &operations = entry.framebufferOperations;
    std::vector<uint32_t> dropped;
    {
        std::optional<CommandWorkerExecution> execution;
        if (worker != nullptr) {
            execution.emplace(*worker);
        }
        std::lock_guard flags(presents.flagMapMutex);
        framebufferManager.uploadChanged(worker, &fb, 1, presents.changePool, rdram, rdramSize, false, operations,
                                         dropped, context.shaderLibrary);
        // The State's own target follows RDRAM too, so that "Render to RAM" writes the change back.
        if (worker != nullptr && context.shaderLibrary != nullptr && !operations.empty()) {
            const float scale[4] = {1.0f, 1.0f, 0.0f, 0.0f};
            framebufferManager.resolveAndUpload(*worker, presents.changePool, nullptr, *context.shaderLibrary,
                                                context.textureCache, operations, renderTargetManager, scale, 0,
                                                workloadSequence, nullptr);
        }
    }
    // The upload has run: it alone is the base of the next comparison, so a framebuffer the CPU
    // changes every frame keeps reusing the same upload buffers.
    if (worker != nullptr && fb->transfer != nullptr) {
        fb->transfer->restart();
    }
    if (operations.empty() || operations.front().type != FramebufferOperation::WriteChanges) {
        operations.clear();
        return false;
    }
    fb->rdramHash = hash;
    return true;
}

void State::updateScreen(const VI &vi, bool fromFullSync) {
    PresentQueue *presents = context.presentQueue;
    WorkloadQueue *workloads = context.workloadQueue;
    FrameDebugger &debugger = inspector.frameDebugger;
    if (debugger.paused != 0 && !fromFullSync && presents != nullptr && workloads != nullptr) {
        // The inspector's game editor, which can resume the game, draws here once it exists.
        workloads->waitForWorkloadId(workloadIdCounter);
        presents->waitForPresentId(presentIdCounter);
        workloads->syncWithWorker();
        presents->syncWithPresentThread();
        // Both threads are idle: the workload and present handed over last can be stamped again,
        // the workload first so that the repeated present waits for it.
        stampWorkload(workloads->slot(workloads->previousCursor()), true);
        stampPresent(presents->entry(uint32_t(presents->previousCursor())), true);
        workloads->repeatPreviousWorkload();
        presents->repeatPreviousPresent();
        if (debugger.paused != 0) {
            return;
        }
    }

    const bool presentEarly = options.presentEarly && !(presents != nullptr && presents->skipFramebufferLookup.load());
    const uint32_t address = vi.framebufferAddress();
    const ViewRectangle view = vi.viewRectangle();
    const uint8_t pixelSize = vi.pixelSizeCode();
    const bool visible = vi.isVisible();

    bool viChanged = false;
    if (!fromFullSync) {
        viChanged = vi.compare(lastVi);
        lastVi = vi;
        if (visible && viChanged) {
            viChangeTimer.measure();
            viHistory.push(vi, view.width);
            viHistory.pushInterval(unchangedViCount + 1);
            unchangedViCount = 0;
        } else if (visible) {
            unchangedViCount++;
        }
        if (presentEarly) {
            return;
        }
    }
    if (presents == nullptr) {
        return;
    }

    screenUpdateTimer.start();
    Present &entry = presents->writePresent();
    {
        // An entry the present thread never took (it was not running) still holds its uploads.
        std::lock_guard flags(presents->flagMapMutex);
        for (const FramebufferOperation &operation : entry.framebufferOperations) {
            presents->changePool.release(operation.changesId);
        }
        entry.framebufferOperations.clear();
    }
    entry.rdramCopy.clear();
    // The framebuffer the VI shows, when the game's CPU changed its bytes since the renderer drew
    // it, brings the changes into its render target before it is shown.
    const bool uploaded = visible && uploadShownFramebuffer(entry, address, view.width, pixelSize);
    bool pixelsChanged = false;
    if (visible && pixelSize >= 2) {
        const uint32_t size = (view.width * view.height) << (pixelSize - 1);
        uint64_t hash = 0;
        // A picture that reaches past RDRAM keeps the part inside; one that starts outside is
        // neither copied nor hashed.
        if (copyPicture(rdram, rdramSize, address, size, entry.rdramCopy, hash)) {
            pixelsChanged = hash != presentedPixelsHash;
            presentedPixelsHash = hash;
        }
    }

    if (viChanged || uploaded || fromFullSync || pixelsChanged) {
        entry.vi = vi;
        stampPresent(entry, false);
        presents->advanceCursor();
        if (!viChanged && !uploaded && !fromFullSync) {
            viHistory.pushInterval(unchangedViCount);
            unchangedViCount = 0;
        }
    }
    screenUpdateTimer.end();
}

} // namespace Prism
