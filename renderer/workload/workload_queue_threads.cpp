// The workload queue's threads and the waits other threads make on them.
#include <memory>

#include "lattice/render_interface.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/output_frame.h"
#include "prism/present_queue.h"
#include "prism/queue_shared_state.h"
#include "prism/shader_library.h"
#include "prism/workload.h"
#include "prism/workload_queue.h"
#include "prism/workload_renderer.h"

namespace Prism {

namespace {

uint32_t nextSlot(uint32_t index) { return (index + 1) % WorkloadQueue::SlotCount; }

// Wakes the waiters of a condition whose predicate reads a flag that was just changed outside its
// mutex: taking the mutex first means no waiter can be between its check and its sleep.
void wakeAll(std::mutex &mutex, std::condition_variable &condition) {
    { std::lock_guard lock(mutex); }
    condition.notify_all();
}

} // namespace

// Clears running_ first so every loop and wait predicate sees the stop, wakes each condition those
// waits use, then joins both threads. The exchange result lets only a real stop wake present-id
// waiters, and a second call, as from the destructor, finds nothing to join.
void WorkloadQueue::stop() {
    const bool wasRunning = running_.exchange(false);
    wakeAll(ringMutex_, workloadAvailable_);
    wakeAll(ringMutex_, slotReleased_);
    wakeAll(idleMutex_, idleWorkChanged_);
    if (context.sharedState != nullptr) {
        wakeAll(context.sharedState->interpolationMutex, context.sharedState->interpolationCondition);
    }
    if (wasRunning && context.presentQueue != nullptr) {
        context.presentQueue->wakePresentIdWaiters();
    }
    if (workloadThread_.joinable()) {
        workloadThread_.join();
    }
    if (idleThread_.joinable()) {
        idleThread_.join();
    }
    // Id waiters are woken last, once both threads have ended; their predicate returns because
    // running_ is false.
    wakeAll(idMutex_, workloadIdReached_);
}

// A renderer or present match passed in is used as given; otherwise one is owned only when its
// dependencies exist. Running is set before the threads start, so their loops do not exit at once.
void WorkloadQueue::setup(const WorkloadQueueContext &newContext, OutputFrameRenderer *renderer,
                          const PresentMatchLookup *presentMatch) {
    context = newContext;
    renderer_ = renderer;
    presentMatch_ = presentMatch;
    const bool canRender = context.device != nullptr && context.workloadGraphicsWorker != nullptr &&
                           context.shaderLibrary != nullptr && context.sharedState != nullptr;
    if (renderer_ == nullptr && canRender) {
        ownedRenderer_ = std::make_unique<WorkloadRenderer>(*this);
        renderer_ = ownedRenderer_.get();
    }
    if (presentMatch_ == nullptr && context.sharedState != nullptr) {
        ownedPresentMatch_ = std::make_unique<FramebufferPresentMatch>(*context.sharedState->framebufferManager);
        presentMatch_ = ownedPresentMatch_.get();
    }
    setRunning(true);
    workloadThread_ = std::thread(&WorkloadQueue::workloadLoop, this);
    idleThread_ = std::thread(&WorkloadQueue::idleLoop, this);
}

// Taking and releasing the worker mutex returns only once any workload being processed has
// finished, since the workload loop holds that mutex throughout.
void WorkloadQueue::syncWithWorker() { std::lock_guard lock(workerMutex_); }

void WorkloadQueue::resetRenderTargets() {
    std::lock_guard worker(workerMutex_);
    if (renderer_ != nullptr) {
        renderer_->resetRenderTargets();
    }
}

// The GPU mutex keeps the idle loop's dispatch from interleaving with a render.
void WorkloadQueue::renderWorkload(const OutputFrame &frame) {
    if (renderer_ == nullptr) {
        return;
    }
    std::lock_guard gpu(gpuMutex_);
    renderer_->render(frame);
}

// Returns once the processed id reaches id or the queue stops. The second form also returns when
// keepWaiting turns false, which is seen only after a wake such as wakeWorkloadIdWaiters.
void WorkloadQueue::waitForWorkloadId(uint64_t id) {
    std::unique_lock lock(idMutex_);
    workloadIdReached_.wait(lock, [&] { return processedWorkloadId_ >= id || !running_.load(); });
}

void WorkloadQueue::waitForWorkloadId(uint64_t id, const std::atomic<bool> &keepWaiting) {
    std::unique_lock lock(idMutex_);
    workloadIdReached_.wait(
        lock, [&] { return processedWorkloadId_ >= id || !running_.load() || !keepWaiting.load(); });
}

void WorkloadQueue::wakeWorkloadIdWaiters() { wakeAll(idMutex_, workloadIdReached_); }

// Stores the id under idMutex_ before notifying, so waiters re-check against the new value.
void WorkloadQueue::setProcessedWorkloadId(uint64_t id) {
    {
        std::lock_guard lock(idMutex_);
        processedWorkloadId_ = id;
    }
    workloadIdReached_.notify_all();
}

uint64_t WorkloadQueue::processedId() {
    std::lock_guard lock(idMutex_);
    return processedWorkloadId_;
}

void WorkloadQueue::setIdleWorkActive(bool active) {
    {
        std::lock_guard lock(idleMutex_);
        idleWorkActive_ = active;
    }
    idleWorkChanged_.notify_all();
}

// Takes committed slots in order, waits under the worker mutex for the present thread to reach the
// workload's present id, then processes it. A stop during either wait skips processing and ends
// the loop.
void WorkloadQueue::workloadLoop() {
    SetThreadName("Prism Workload");
    while (running_.load()) {
        uint32_t slotIndex = 0;
        {
            std::unique_lock lock(ringMutex_);
            workloadAvailable_.wait(lock, [&] { return writeCursor_ != readCursor_ || !running_.load(); });
            if (!running_.load()) {
                return;
            }
            slotIndex = readCursor_;
            readCursor_ = nextSlot(readCursor_);
        }
        std::lock_guard worker(workerMutex_);
        if (context.presentQueue != nullptr) {
            context.presentQueue->waitForPresentId(slots_[slotIndex].presentId, running_);
        }
        if (!running_.load()) {
            continue;
        }
        processWorkload(slotIndex);
    }
}

// While idle work is active, submits one single-group idle dispatch about every millisecond, only
// when the GPU mutex is free, so a render is never delayed. It waits for that dispatch to finish
// before releasing the mutex.
void WorkloadQueue::idleLoop() {
    SetThreadName("Prism Idle");
    while (running_.load()) {
        {
            std::unique_lock lock(idleMutex_);
            idleWorkChanged_.wait(lock, [&] { return idleWorkActive_ || !running_.load(); });
        }
        if (!running_.load()) {
            return;
        }
        CommandWorker *worker = context.workloadGraphicsWorker;
        const ShaderLibrary *library = context.shaderLibrary;
        if (worker != nullptr && worker->commandList != nullptr && library != nullptr && library->idle.ready() && gpuMutex_.try_lock()) {
            lattice::RenderCommandList &list = *worker->commandList;
            list.begin();
            list.setPipeline(library->idle.pipeline.get());
            list.setComputePipelineLayout(library->idle.pipelineLayout.get());
            list.dispatch(1, 1, 1);
            list.end();
            worker->execute();
            worker->wait();
            gpuMutex_.unlock();
        }
        sleepMilliseconds(1);
    }
}

} // namespace Prism
