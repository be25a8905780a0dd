// The per-VI screen update on the state's thread.
#include <algorithm>
#include <cstring>

#include <xxh_x86dispatch.h>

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
    picture.resize(bytes);
    // A picture of no bytes leaves the vector without storage to copy into.
    if (bytes != 0) {
        std::memcpy(picture.data(), rdram + address, bytes);
    }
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
    entry.framebufferOperations.clear();
    entry.rdramCopy.clear();
    // Framebuffers whose bytes the game wrote behind the renderer's back are uploaded into their
    // render targets here once the framebuffer manager tracks them.
    const bool uploaded = false;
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
