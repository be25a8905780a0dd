// The hand-over of finished workloads from the state's thread to the GPU: a ring of four
// workload slots, the "Prism Workload" thread that renders each committed workload into one or
// more output frames for the present queue, and the "Prism Idle" thread that keeps the GPU busy
// with a minimal dispatch while idle work is on.
//
// Ring rule: the slots from readCursor up to writeCursor are committed; writeCursor never steps
// onto releasedCursor, the slot rendered last, which stays intact for a repeat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "prism/presentation.h"
#include "prism/renderer.h"
#include "prism/support.h"

namespace lattice {
class RenderDevice;
} // namespace lattice

namespace Prism {

class BufferUploader;
class PresentQueue;
class ShaderCache;
class ShaderLibrary;
class TextureCache;
struct CommandWorker;
struct QueueSharedState;
struct Workload;
class WorkloadQueue;

struct WorkloadQueueContext {
    lattice::RenderDevice *device = nullptr;
    CommandWorker *workloadGraphicsWorker = nullptr;
    BufferUploader *bufferUploaders[3] = {};
    PresentQueue *presentQueue = nullptr;
    QueueSharedState *sharedState = nullptr;
    ShaderCache *shaderCache = nullptr;
    TextureCache *textureCache = nullptr;
    ShaderLibrary *shaderLibrary = nullptr;
    uint32_t graphicsAPI = 0;
};

// The framebuffer to present: the colour image of the last presentable pair that the video
// interface showed. Null (width 0) when there is none.
struct PresentKey {
    uint32_t address = 0;
    uint32_t width = 0;
    uint8_t pixelSize = 0;
    uint8_t kind = 0; // 1 colour
    int32_t pairIndex = -1;

    bool isNull() const { return width == 0 || kind == 0; }
};

// One output frame of a workload, as the workload thread asks for it.
struct OutputFrame {
    const Workload *workload = nullptr;
    uint32_t slot = 0;
    const PresentationParameters *parameters = nullptr;
    float t1 = 1.0f;
    float t0 = 0.0f;
    double frameDuration = 1.0 / 30.0;
    PresentKey presentKey;
    // 0: into the presented framebuffer's own render target; n: interpolation target n - 1.
    uint32_t targetIndex = 0;
    bool uploadsSubmitted = false;
    bool tilesChanged = false;
    bool lookAtsChanged = false;
};

// Records and submits one output frame into render targets (WorkloadRenderer on a device);
// without one frames are counted but nothing is drawn.
class OutputFrameRenderer {
public:
    virtual ~OutputFrameRenderer() = default;
    virtual void render(const OutputFrame &frame) = 0;
    // Drops every render target and framebuffer, for a new window size or a reset request.
    virtual void dropTargets() {}
    // What depends on the sample count is made again on next use; the GPU is idle.
    virtual void resetRenderTargets() {}
};

// Whether a committed framebuffer at this address carries the present-match mark; the framebuffer
// manager answers once framebuffers are tracked.
class PresentMatchLookup {
public:
    virtual ~PresentMatchLookup() = default;
    virtual bool presentMatched(uint32_t address) const = 0;
};

class WorkloadQueue {
public:
    static constexpr uint32_t SlotCount = 4;

    // Read cursor 0, write cursor 0, released cursor 3, every slot reset.
    WorkloadQueue();
    WorkloadQueue(const WorkloadQueue &) = delete;
    WorkloadQueue &operator=(const WorkloadQueue &) = delete;
    // Stops the threads (stop), then releases the slots.
    ~WorkloadQueue();

    // Starts the workload thread, then the idle thread. The renderer and lookup, when given,
    // must outlive the queue; otherwise the queue renders through a WorkloadRenderer when the
    // context has a device, a shader library and a shared state, and asks the shared framebuffer
    // manager which framebuffer was shown.
    void setup(const WorkloadQueueContext &context, OutputFrameRenderer *renderer = nullptr,
               const PresentMatchLookup *presentMatch = nullptr);

    // Stops and joins both threads and wakes everyone waiting on the queue; waits end from now on.
    void stop();

    // Cursors back to their start, every slot reset, no workload processed yet.
    void reset();
    // After the sample count changed, with the thread idle: the queue's targets and what refers
    // to them are made again on next use.
    void resetRenderTargets();

    // The slot being filled; only the State's thread touches it until it is committed.
    Workload &writeWorkload();
    Workload &slot(uint32_t index);

    // Commits the slot at the write cursor: waits while the next slot is the one released last,
    // then moves the write cursor there and wakes the workload thread. While the queue is not
    // running nothing renders the slots, so each commit counts as taken and released at once.
    void advanceCursor();
    // The slot committed last.
    uint32_t previousCursor() const;
    // Has the workload thread render the slot committed last once more.
    void repeatPreviousWorkload();
    // The workload thread is done with the slot it took last.
    void releaseSlot();
    // The workload thread's side: the next committed slot, when one is waiting.
    bool takeSlot(uint32_t &index);

    // Returns once the workload thread is between workloads.
    void syncWithWorker();
    // Returns once the workload has been rendered, or the queue stops.
    void waitForWorkloadId(uint64_t id);
    // The same, also ending when keepWaiting is cleared (the present thread's own running flag).
    void waitForWorkloadId(uint64_t id, const std::atomic<bool> &keepWaiting);
    // Wakes every waiter for a workload id so that it re-checks its flags.
    void wakeWorkloadIdWaiters();
    void setProcessedWorkloadId(uint64_t id);
    uint64_t processedId();
    void setIdleWorkActive(bool active);

    // Set once a workload thread takes the slots; clearing it ends every wait.
    void setRunning(bool running);
    bool running() const { return running_.load(); }

    uint32_t writeCursor() const;
    uint32_t readCursor() const;
    uint32_t releasedCursor() const;

    WorkloadQueueContext context;
    std::atomic<bool> ubershadersOnly{false};
    std::atomic<bool> ubershadersVisible{false};
    // CPU time of a frame, GPU time of a frame, matching, a whole workload.
    ProfilingTimer timers[4] = {ProfilingTimer(120), ProfilingTimer(120), ProfilingTimer(120), ProfilingTimer(120)};

private:
    void workloadLoop();
    void idleLoop();
    void processWorkload(uint32_t slotIndex);
    void preparePresentation(const Workload &workload);
    PresentKey findPresentKey(const Workload &workload);
    void acknowledgeConfiguration();
    void renderFrames(const Workload &workload, uint32_t slotIndex, const Timer &stopwatch);
    // One output frame, recorded and submitted while the idle thread keeps off the GPU.
    void renderWorkload(const OutputFrame &frame);
    // The shared state's interpolation targets, grown to at least count for this present key.
    void growInterpolationTargets(uint32_t count, const PresentKey &key);
    // Waits on the shared record condition until done() holds or the queue stops.
    template <typename Done>
    bool waitForRecords(Done done);

    std::unique_ptr<Workload[]> slots_;
    // What setup made when no renderer or lookup was given; released before the slots.
    std::unique_ptr<OutputFrameRenderer> ownedRenderer_;
    std::unique_ptr<PresentMatchLookup> ownedPresentMatch_;
    mutable std::mutex ringMutex_;
    std::condition_variable workloadAvailable_;
    std::condition_variable slotReleased_;
    uint32_t readCursor_ = 0;
    uint32_t writeCursor_ = 0;
    uint32_t releasedCursor_ = SlotCount - 1;
    uint64_t processedWorkloadId_ = 0;
    uint64_t lastPresentId_ = 0;
    std::mutex idMutex_;
    std::condition_variable workloadIdReached_;
    std::thread workloadThread_;
    std::thread idleThread_;
    bool idleWorkActive_ = false;
    std::mutex idleMutex_;
    std::condition_variable idleWorkChanged_;
    std::mutex gpuMutex_;
    std::mutex workerMutex_;
    std::atomic<bool> running_{false};

    OutputFrameRenderer *renderer_ = nullptr;
    const PresentMatchLookup *presentMatch_ = nullptr;
    // Owned by the workload thread.
    PresentationParameters presentation_;
    FrameSchedule schedule_;
    UserConfiguration config_;
    // The settings stamp of the last workload prepared; config_ is its user part.
    std::shared_ptr<const RendererSettings> settings_;
};

} // namespace Prism
