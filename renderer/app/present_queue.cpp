/*
 * Runs a present thread fed by a four-entry ring of Present records. Entries between readCursor_
 * and writeCursor are waiting. The thread takes one, waits for the workload it names, then
 * presents it, or, when a newer entry is already queued, only applies its framebuffer operations
 * and marks it shown. presentCursor_ trails behind and frees an entry only after it is handled, so
 * advanceCursor holds writers back until there is room. Presented ids go out under their own mutex
 * to waitForPresentId callers, and display rate and swap-chain size go to the shared state. stop
 * ends the thread before the destructor frees GPU objects.
 */
#include "prism/present_queue.h"

#include <algorithm>

#include "lattice/render_interface.h"
#include "prism/application_window.h"
#include "prism/command_worker.h"
#include "prism/present_source.h"
#include "prism/queue_shared_state.h"
#include "prism/render_target_manager.h"
#include "prism/shader_library.h"
#include "prism/state_stand_ins.h"
#include "prism/workload_queue.h"

namespace Prism {

namespace {

void wakeAll(std::mutex &mutex, std::condition_variable &condition) {
    { std::lock_guard lock(mutex); }
    condition.notify_all();
}

} // namespace

PresentQueue::PresentQueue() = default;

PresentQueue::~PresentQueue() {
    stop();
    ownedSource_.reset();
    captureCallback = nullptr;
    presentViewport_.reset();
    releaseSemaphores_.clear();
    acquireSemaphore_.reset();
    swapChainFramebuffers_.clear();
}

void PresentQueue::stop() {
    // exchange reports the previous value, so workload waiters are woken only when the queue was
    // actually running.
    const bool wasRunning = running_.exchange(false);
    wakeAll(ringMutex_, ringCondition_);
    // The thread may wait for an interpolated frame the workload thread will not render now.
    if (context.sharedState != nullptr) {
        wakeAll(context.sharedState->interpolationMutex, context.sharedState->interpolationCondition);
    }
    // The thread may be blocked in waitForWorkloadId, which takes running_ as its keep-waiting
    // flag.
    if (wasRunning && context.workloadQueue != nullptr) {
        context.workloadQueue->wakeWorkloadIdWaiters();
    }
    if (thread_.joinable()) {
        thread_.join();
    }
    // After the join, this wakes waitForPresentId callers, whose predicates now see running_
    // false.
    wakeAll(presentedIdMutex_, presentedIdCondition_);
}

void PresentQueue::setup(const PresentQueueContext &newContext, PresentSource *source) {
    context = newContext;
    source_ = source;
    // A FramebufferPresentSource is owned only when no source was passed in and all three pointers
    // exist. Otherwise source_ may stay null, and every use of it checks for that.
    if (source_ == nullptr && context.device != nullptr && context.shaderLibrary != nullptr &&
        context.sharedState != nullptr) {
        ownedSource_ = std::make_unique<FramebufferPresentSource>(*this);
        source_ = ownedSource_.get();
    }
    presentViewport_ = std::make_unique<PresentViewport>();
    // Set before the thread starts, so its first wait does not exit at once.
    running_.store(true);
    thread_ = std::thread(&PresentQueue::threadLoop, this);
}

void PresentQueue::advanceCursor() {
    std::unique_lock lock(ringMutex_);
    // Indices wrap with &3. The writer waits while next equals presentCursor_. Example:
    // presentCursor_ 0 and writeCursor 3 give next 0, so at most three entries are outstanding.
    const int32_t next = (writeCursor + 1) & 3;
    // Without the thread nothing is released, so the write entry simply moves on.
    ringCondition_.wait(lock, [&] { return presentCursor_ != next || !running_.load(); });
    writeCursor = next;
    lock.unlock();
    ringCondition_.notify_all();
}

void PresentQueue::repeatPreviousPresent() {
    {
        std::lock_guard lock(ringMutex_);
        // Sets readCursor_ to previousCursor(). When that differs from writeCursor, the woken
        // thread handles that entry again.
        readCursor_ = previousCursor();
    }
    ringCondition_.notify_all();
}

// Locks and unlocks presentMutex_, which the thread holds while handling an entry. It returns only
// once no entry is mid-way through handling.
void PresentQueue::syncWithPresentThread() { std::lock_guard lock(presentMutex_); }

void PresentQueue::waitForPresentId(uint64_t id) {
    std::unique_lock lock(presentedIdMutex_);
    // Also returns on stop, so a caller must check presentedPresentId to tell a real present from
    // a shutdown.
    presentedIdCondition_.wait(lock, [&] { return presentedId_ >= id || !running_.load(); });
}

void PresentQueue::waitForPresentId(uint64_t id, const std::atomic<bool> &keepWaiting) {
    std::unique_lock lock(presentedIdMutex_);
    presentedIdCondition_.wait(lock,
                               [&] { return presentedId_ >= id || !running_.load() || !keepWaiting.load(); });
}

void PresentQueue::wakePresentIdWaiters() { wakeAll(presentedIdMutex_, presentedIdCondition_); }

uint64_t PresentQueue::presentedPresentId() {
    std::lock_guard lock(presentedIdMutex_);
    return presentedId_;
}

uint32_t PresentQueue::pendingEntries() {
    std::lock_guard lock(ringMutex_);
    // The unsigned difference is masked. Example: writeCursor 1 and readCursor_ 3 give (1 - 3) & 3
    // = 2 pending.
    return uint32_t(writeCursor - readCursor_) & 3;
}

void PresentQueue::publishPresentId(uint64_t id) {
    {
        std::lock_guard lock(presentedIdMutex_);
        presentedId_ = id;
    }
    presentedIdCondition_.notify_all();
}

void PresentQueue::threadLoop() {
    SetThreadName("Prism Present");
    lattice::RenderDevice *device = context.device;
    lattice::RenderSwapChain *swapChain = context.swapChain;
    if (device != nullptr && swapChain != nullptr) {
        // One acquire semaphore, plus one release semaphore per swap-chain texture, are created on
        // this thread.
        acquireSemaphore_ = device->createCommandSemaphore();
        while (releaseSemaphores_.size() < swapChain->getTextureCount()) {
            releaseSemaphores_.push_back(device->createCommandSemaphore());
        }
        presentWait_ = device->getCapabilities().presentWait;
        displayTiming_ = device->getCapabilities().displayTiming;
        // Starts invalid when a resize is already due, so the first maintainSwapChain resizes.
        swapChainValid_ = !swapChain->needsResize();
    }
    while (true) {
        int32_t index = 0;
        bool behind = false;
        {
            std::unique_lock lock(ringMutex_);
            ringCondition_.wait(lock, [&] { return writeCursor != readCursor_ || !running_.load(); });
            if (!running_.load()) {
                break;
            }
            index = readCursor_;
            readCursor_ = (index + 1) & 3;
            // behind is true when another entry was queued after this one.
            behind = writeCursor != readCursor_;
        }
        // Held for the whole handling of the entry; syncWithPresentThread depends on this.
        std::lock_guard handling(presentMutex_);
        Present &entry = presents[index];
        // Maintenance runs before the skip test, so isEmpty reflects any resize.
        maintainSwapChain();
        // Skipping while behind lets the thread catch up: of several queued entries only the last
        // is drawn.
        const bool skip = behind || (swapChain != nullptr && swapChain->isEmpty());
        if (context.workloadQueue != nullptr) {
            context.workloadQueue->waitForWorkloadId(entry.workloadId, running_);
        }
        if (running_.load()) {
            // A skipped entry still applies its framebuffer operations, marks its slot presented
            // and publishes its id, so waiters do not stall.
            if (skip) {
                CommandWorker *worker = context.presentWorker;
                if (source_ != nullptr && worker != nullptr && worker->commandList != nullptr &&
                    !entry.framebufferOperations.empty()) {
                    source_->applyOperations(entry, *worker);
                }
                if (context.sharedState != nullptr) {
                    context.sharedState->markCurrentSlotPresented();
                }
                publishPresentId(entry.presentId);
            } else {
                presentEntry(entry);
            }
        }
        // A repeat entry keeps its operations and does not move presentCursor_, so the writer
        // cannot reuse its slot.
        if (!entry.repeat) {
            {
                // The entry's uploads have run on the GPU, or never will: their pool entries are free.
                std::lock_guard flags(flagMapMutex);
                for (const FramebufferOperation &operation : entry.framebufferOperations) {
                    if (operation.type == FramebufferOperation::WriteChanges) {
                        changePool.release(operation.changesId);
                    }
                }
                entry.framebufferOperations.clear();
            }
            {
                std::lock_guard lock(ringMutex_);
                // This is the only place presentCursor_ advances, each time freeing one slot for
                // advanceCursor.
                presentCursor_ = (presentCursor_ + 1) & 3;
            }
            ringCondition_.notify_all();
        }
    }
    finishShutdown();
}

// Called just before a swap-chain resize. It does nothing when the worker has no command list.
void PresentQueue::flushPresentWorker() {
    CommandWorker *worker = context.presentWorker;
    if (worker == nullptr || worker->commandList == nullptr) {
        return;
    }
    worker->commandList->begin();
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

void PresentQueue::releaseSwapChainTargets() { swapChainFramebuffers_.clear(); }

void PresentQueue::maintainSwapChain() {
    lattice::RenderSwapChain *swapChain = context.swapChain;
    if (swapChain == nullptr) {
        return;
    }
    bool checkRate = false;
    // Resizes when the swap chain asks or when an earlier resize, acquire or present left
    // swapChainValid_ false.
    if (swapChain->needsResize() || !swapChainValid_) {
        flushPresentWorker();
        swapChainValid_ = swapChain->resize();
        // The cached framebuffers wrap the old textures. Clearing them makes drawAndSubmit rebuild
        // them from the resized ones.
        releaseSwapChainTargets();
        if (swapChainValid_) {
            if (context.sharedState != nullptr) {
                QueueSharedState &shared = *context.sharedState;
                std::lock_guard lock(shared.mutex);
                if (shared.swapChainWidth != swapChain->getWidth() || shared.swapChainHeight != swapChain->getHeight()) {
                    shared.swapChainSizeChanged = true;
                }
                shared.swapChainWidth = swapChain->getWidth();
                shared.swapChainHeight = swapChain->getHeight();
            }
            // The texture count may grow after a resize. Semaphores are only ever added here,
            // never removed.
            while (releaseSemaphores_.size() < swapChain->getTextureCount()) {
                releaseSemaphores_.push_back(context.device->createCommandSemaphore());
            }
        }
        checkRate = true;
    } else if (context.window != nullptr) {
        // A moved window may now be on another monitor, so the rate is checked again.
        checkRate = context.window->windowMoved();
    }
    // The window's monitor may have changed: the display rate is the lower of the monitor's and
    // what the swap chain reports.
    if (checkRate && context.window != nullptr) {
        context.window->detectRefreshRate();
        // Example: a 144 Hz monitor and a 60 Hz swap-chain rate store 60.
        storeDisplayRate(std::min(uint32_t(std::max(context.window->getRefreshRate(), 0)), lastSwapChainRate_));
    }
    if (displayTiming_) {
        uint32_t rate = swapChain->getRefreshRate();
        if (rate == 0) {
            // A reported 0 becomes the largest value, so the min below picks the window's rate.
            // Example: 0 with a 60 Hz window stores 60.
            rate = 0xFFFFFFFF;
        }
        if (rate != lastSwapChainRate_) {
            const uint32_t windowRate =
                context.window != nullptr ? uint32_t(std::max(context.window->getRefreshRate(), 0)) : rate;
            storeDisplayRate(std::min(rate, windowRate));
            lastSwapChainRate_ = rate;
        }
    }
}

void PresentQueue::storeDisplayRate(uint32_t rate) {
    if (context.sharedState == nullptr) {
        return;
    }
    std::lock_guard lock(context.sharedState->mutex);
    context.sharedState->swapChainRate = rate;
}

void PresentQueue::presentEntry(Present &entry) {
    uint32_t targetRate = 0;
    uint32_t sourceRate = 0;
    uint32_t filtering = 0;
    uint32_t sampleCount = 1;
    QueueSharedState *shared = context.sharedState;
    if (shared != nullptr) {
        {
            std::lock_guard lock(shared->mutex);
            filtering = uint32_t(shared->userConfig.filtering);
            removeBlackBorders_ = shared->enhancementConfig.removeBlackBorders != 0;
            targetRate = shared->targetRate;
            sourceRate = shared->sourceRate;
        }
        std::lock_guard targets(shared->renderTargetMutex);
        sampleCount = shared->renderTargetManager->multisampling.sampleCount;
    }
    const ViewRectangle view = entry.vi.viewRectangle();
    if (!entry.repeat && entry.vi.isVisible() && entry.vi.compare(frameRateEstimator.current())) {
        frameRateEstimator.push(entry.vi, view.width);
    }
    PresentImage first;
    uint32_t frames = 1;
    CommandWorker *worker = context.presentWorker;
    if (source_ != nullptr && worker != nullptr && worker->commandList != nullptr) {
        // prepare may raise frames above 1. Without a source or a usable worker, frames stays 1
        // and first is empty.
        first = source_->prepare(entry, *worker, frames);
    }

    for (uint32_t i = 0; i < frames; i++) {
        int64_t presented = -1;
        // framePicture may lower frames, which the check below uses to end the loop early.
        const PresentImage image = framePicture(i, frames, first, sampleCount, presented);
        if (i >= frames) {
            // The workload's frames ended before this one: they all count as shown.
            storePresented(presented);
            break;
        }
        const bool hasSource = image.texture != nullptr;
        // Every frame counts, interpolated ones included. Example: an interval of 3 captures
        // frames 0, 3, 6 and so on.
        const uint64_t frameIndex = frameCounter.fetch_add(1);
        const uint32_t interval = captureInterval.load();
        const bool due = (captureRequested.load() && hasSource) || (interval != 0 && frameIndex % interval == 0);
        const bool willPresent = swapChainValid_ && presentEnabled.load() && context.swapChain != nullptr;
        const bool withUi = captureWithUi.load() && getUiHookDraw() != nullptr;
        // The request flag is consumed only when a callback exists; this capture reads the pixels
        // back.
        if (due && hasSource && captureCallback) {
            captureRequested.store(false);
            capture(entry, image, frameIndex, filtering, willPresent, withUi, true);
        } else if (hasSource && withUi && !willPresent) {
            // The menus still draw every frame while nothing reaches the screen.
            capture(entry, image, frameIndex, filtering, willPresent, withUi, false);
        }
        uint32_t textureIndex = 0;
        // The presented count is stored whether or not anything was submitted.
        const bool submitted = willPresent && drawAndSubmit(entry, image, filtering, textureIndex);
        storePresented(presented);
        if (i == 0) {
            // Published once per entry, on its first frame, before that frame is presented.
            publishPresentId(entry.presentId);
        }
        if (submitted && swapChainValid_) {
            presentImage(textureIndex, targetRate, sourceRate);
        }
    }
    if (source_ != nullptr) {
        // Released once all of the entry's frames are done.
        source_->release();
    }
}

void PresentQueue::storePresented(int64_t presented) {
    QueueSharedState *shared = context.sharedState;
    // A negative value means framePicture set no count.
    if (shared == nullptr || presented < 0) {
        return;
    }
    {
        std::lock_guard lock(shared->interpolationMutex);
        // currentSlot & 1 picks one of the two interpolation slots.
        shared->interpolationSlots[shared->currentSlot & 1].presented = uint32_t(presented);
    }
    shared->interpolationCondition.notify_all();
}

PresentImage PresentQueue::framePicture(uint32_t i, uint32_t &n, const PresentImage &first, uint32_t sampleCount,
                                        int64_t &presented) {
    QueueSharedState *shared = context.sharedState;
    if (n == 1 || shared == nullptr) {
        // One frame shows the whole workload: every frame of it counts as shown.
        if (shared != nullptr) {
            std::lock_guard lock(shared->interpolationMutex);
            presented = shared->interpolationSlots[shared->currentSlot & 1].frameCount;
        }
        return first;
    }
    const bool multisampled = sampleCount >= 2;
    // Without multisampling, frame 0 is the source's first image and interpolated frames are
    // numbered from i - 1. With multisampling every frame, i = 0 included, comes from
    // interpolatedFrame with k = i. Example: three frames without multisampling give first, then k
    // = 0, then k = 1.
    if (!multisampled && i == 0) {
        return first;
    }
    const uint32_t k = multisampled ? i : i - 1;
    bool rendered = false;
    {
        std::unique_lock lock(shared->interpolationMutex);
        PresentationRecord &slot = shared->interpolationSlots[shared->currentSlot & 1];
        // Waits until frame k is rendered, until the slot is final with exactly k frames rendered
        // (so no more will come), or until stop.
        shared->interpolationCondition.wait(lock, [&] {
            return slot.rendered > k || (slot.rendered == k && slot.final) || !running_.load();
        });
        rendered = slot.rendered > k;
        // When rendered, the count is one past the slot's presented count; otherwise it is the
        // slot's whole frame count.
        presented = rendered ? int64_t(slot.presented) + 1 : int64_t(slot.frameCount);
        if (!rendered) {
            // The workload thread stopped early: this frame and those after it are not shown.
            n = std::min(i + 1, k);
        }
    }
    // On stop, n becomes i, so the caller's loop ends at its i >= frames check.
    if (!running_.load()) {
        n = i;
        return {};
    }
    // Covers the early stop above, where n was lowered to i or below.
    if (i >= n) {
        return {};
    }
    return source_->interpolatedFrame(k, *context.presentWorker);
}

void PresentQueue::drawPicture(const Present &entry, const PresentImage &image, uint32_t filtering,
                               lattice::RenderCommandList &list, uint32_t outputWidth, uint32_t outputHeight) {
    if (image.texture == nullptr || context.shaderLibrary == nullptr) {
        return;
    }
    PresentViewportParams params;
    params.device = context.device;
    params.commandList = &list;
    params.texture = image.texture;
    params.swapChain = context.swapChain;
    params.shaderLibrary = context.shaderLibrary;
    params.scale[0] = image.scale[0];
    params.scale[1] = image.scale[1];
    params.downsample = image.downsample;
    params.textureWidth = image.width;
    params.textureHeight = image.height;
    params.filtering = filtering;
    // removeBlackBorders_ was read from the shared state in presentEntry.
    params.useViewRectangle = removeBlackBorders_;
    params.vi = entry.vi;
    // Capture passes its own size; drawAndSubmit passes 0 by 0.
    params.outputWidth = outputWidth;
    params.outputHeight = outputHeight;
    presentViewport_->present(params);
}

void PresentQueue::capture(const Present &entry, const PresentImage &image, uint64_t frameIndex, uint32_t filtering,
                           bool willPresent, bool withUi, bool readBack) {
    CommandWorker *worker = context.presentWorker;
    const uint32_t width = captureWidth.load();
    const uint32_t height = captureHeight.load();
    if (width == 0 || height == 0 || worker == nullptr || worker->commandList == nullptr || context.device == nullptr) {
        return;
    }
    // The texture, readback buffer and framebuffer are rebuilt when the capture size changes. Rows
    // are padded to 256 bytes. Example: width 1000 gives 4000 bytes, padded to 4096.
    if (captureTexture_ == nullptr || captureTextureWidth_ != width || captureTextureHeight_ != height) {
        captureFramebuffer_.reset();
        captureTexture_ = context.device->createTexture(lattice::RenderTextureDesc::Texture2D(
            width, height, 1, lattice::RenderFormat::B8G8R8A8_UNORM, lattice::RenderTextureFlag::RENDER_TARGET));
        captureRowPitch_ = (width * 4 + 255) & ~255u;
        captureBuffer_ = context.device->createBuffer(
            lattice::RenderBufferDesc::Make(uint64_t(captureRowPitch_) * height, lattice::RenderHeapType::READBACK));
        if (captureTexture_ != nullptr) {
            const lattice::RenderTexture *attachment = captureTexture_.get();
            lattice::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            captureFramebuffer_ = context.device->createFramebuffer(desc);
        }
        captureTextureWidth_ = width;
        captureTextureHeight_ = height;
    }
    if (captureFramebuffer_ == nullptr || captureBuffer_ == nullptr) {
        return;
    }
    lattice::RenderCommandList &list = *worker->commandList;
    // Capture records and waits for its own submission on the present worker, before the
    // swap-chain draw.
    list.begin();
    const lattice::RenderTextureBarrier toWrite{captureTexture_.get(), lattice::RenderTextureLayout::COLOR_WRITE};
    list.barriers(lattice::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list.setFramebuffer(captureFramebuffer_.get());
    list.clearColor(0, lattice::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    drawPicture(entry, image, filtering, list, width, height);
    if (withUi) {
        getUiHookDraw()(&list, captureFramebuffer_.get());
    }
    if (readBack) {
        const lattice::RenderTextureBarrier toCopy{captureTexture_.get(), lattice::RenderTextureLayout::COPY_SOURCE};
        list.barriers(lattice::RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // The footprint's row length is in pixels: the padded pitch divided by 4 bytes per pixel.
        list.copyTextureRegion(lattice::RenderTextureCopyLocation::PlacedFootprint(
                                   captureBuffer_.get(), lattice::RenderFormat::B8G8R8A8_UNORM, width, height, 1,
                                   captureRowPitch_ / 4),
                               lattice::RenderTextureCopyLocation::Subresource(captureTexture_.get()));
    }
    list.end();
    worker->execute();
    worker->wait();
    // Without read back, the submission only draws; nothing is mapped or counted.
    if (!readBack) {
        return;
    }
    const void *pixels = captureBuffer_->map();
    if (pixels == nullptr) {
        return;
    }
    Capture result;
    result.data = static_cast<const uint8_t *>(pixels);
    result.width = width;
    result.height = height;
    result.rowPitch = captureRowPitch_;
    result.frameIndex = frameIndex;
    result.presented = willPresent;
    result.viAddress = entry.vi.framebufferAddress();
    const ViewRectangle view = entry.vi.viewRectangle();
    result.viWidth = view.width;
    result.viHeight = view.height;
    result.viPixelSize = entry.vi.pixelSizeCode();
    // The pixels stay mapped only for the duration of the callback.
    captureCallback(result);
    captureBuffer_->unmap();
    captureCounter.fetch_add(1);
}

bool PresentQueue::drawAndSubmit(const Present &entry, const PresentImage &image, uint32_t filtering,
                                 uint32_t &textureIndex) {
    lattice::RenderSwapChain *swapChain = context.swapChain;
    CommandWorker *worker = context.presentWorker;
    if (swapChain == nullptr || worker == nullptr || worker->commandList == nullptr) {
        return false;
    }
    // A failed acquire marks the swap chain invalid, so the next maintainSwapChain resizes it.
    swapChainValid_ = swapChain->acquireTexture(acquireSemaphore_.get(), &textureIndex);
    if (!swapChainValid_) {
        return false;
    }
    // Framebuffers are built lazily, once per set of swap-chain textures; releaseSwapChainTargets
    // empties the list.
    if (swapChainFramebuffers_.empty()) {
        for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
            const lattice::RenderTexture *attachment = swapChain->getTexture(i);
            lattice::RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            swapChainFramebuffers_.push_back(context.device->createFramebuffer(desc));
        }
    }
    lattice::RenderTexture *target = swapChain->getTexture(textureIndex);
    lattice::RenderCommandList &list = *worker->commandList;
    list.begin();
    const lattice::RenderTextureBarrier toWrite{target, lattice::RenderTextureLayout::COLOR_WRITE};
    list.barriers(lattice::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list.setFramebuffer(swapChainFramebuffers_[textureIndex].get());
    list.clearColor(0, lattice::RenderColor{0.0f, 0.0f, 0.0f, 1.0f});
    drawPicture(entry, image, filtering, list, 0, 0);
    if (auto draw = getUiHookDraw()) {
        draw(&list, swapChainFramebuffers_[textureIndex].get());
    }
    const lattice::RenderTextureBarrier toPresent{target, lattice::RenderTextureLayout::PRESENT};
    list.barriers(lattice::RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
    list.end();
    // Waits on the acquire semaphore and signals the texture's release semaphore, which
    // presentImage hands to present.
    lattice::RenderCommandSemaphore *waits[] = {acquireSemaphore_.get()};
    lattice::RenderCommandSemaphore *signals[] = {releaseSemaphores_[textureIndex].get()};
    const lattice::RenderCommandList *lists[] = {&list};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker->commandFence.get());
    // Blocks until the GPU finishes, so the single command list can be recorded again.
    worker->wait();
    return true;
}

void PresentQueue::presentImage(uint32_t textureIndex, uint32_t targetRate, uint32_t sourceRate) {
    lattice::RenderSwapChain *swapChain = context.swapChain;
    // Paces only when the target rate exceeds the source rate. Example: a target of 120 sleeps
    // until 8,333,333 ns after the last present.
    if (lastPresentTime_ != 0 && targetRate != 0 && targetRate > sourceRate) {
        preciseSleepUntil(lastPresentTime_ + int64_t(1000000000 / targetRate));
    }
    if (presentWait_) {
        swapChain->wait();
    }
    lastPresentTime_ = steadyNanoseconds();
    lattice::RenderCommandSemaphore *signals[] = {releaseSemaphores_[textureIndex].get()};
    // A failed present marks the swap chain invalid for the next maintainSwapChain.
    swapChainValid_ = swapChain->present(textureIndex, signals, 1);
    presentCounter.fetch_add(1);
    presentTimer.measure();
}

void PresentQueue::finishShutdown() {
    lattice::RenderSwapChain *swapChain = context.swapChain;
    CommandWorker *worker = context.presentWorker;
    // With no swap chain, no usable worker or an empty swap chain, no image is acquired.
    if (swapChain == nullptr || worker == nullptr || worker->commandList == nullptr || swapChain->isEmpty()) {
        return;
    }
    uint32_t textureIndex = 0;
    if (!swapChain->acquireTexture(acquireSemaphore_.get(), &textureIndex)) {
        return;
    }
    // The acquired image leaves the acquire semaphore signalled; one submission that waits on it
    // lets the semaphore be destroyed unused.
    lattice::RenderCommandList &list = *worker->commandList;
    list.begin();
    const lattice::RenderTextureBarrier toWrite{swapChain->getTexture(textureIndex),
                                                lattice::RenderTextureLayout::COLOR_WRITE};
    list.barriers(lattice::RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
    list.end();
    lattice::RenderCommandSemaphore *waits[] = {acquireSemaphore_.get()};
    const lattice::RenderCommandList *lists[] = {&list};
    worker->commandQueue->executeCommandLists(lists, 1, waits, 1, nullptr, 0, worker->commandFence.get());
    worker->wait();
}

} // namespace Prism
