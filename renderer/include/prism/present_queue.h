// Finished frames from the renderer state to the swap chain. The state fills one entry of a
// four-entry ring per screen update that changes what the video interface shows and publishes it;
// the "Prism Present" thread takes the entries in order, waits until the workload that drew the
// frame has been rendered, draws the picture into the next swap-chain image through the present
// viewport with the menus over it, and presents. When it falls behind it shows only the newest
// entry; the skipped ones still publish their ids.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "prism/framebuffer.h"
#include "prism/framebuffer_operation.h"
#include "prism/present_viewport.h"
#include "prism/support.h"
#include "prism/vi.h"

namespace lattice {
class RenderBuffer;
class RenderCommandList;
class RenderCommandSemaphore;
class RenderDevice;
class RenderFramebuffer;
class RenderSwapChain;
} // namespace lattice

namespace Prism {

class ApplicationWindow;
class Inspector;
class ShaderLibrary;
class WorkloadQueue;
struct CommandWorker;
struct QueueSharedState;

struct Present {
    VI vi;
    // The RDRAM bytes of the picture the VI shows, for 16- and 32-bit pictures.
    std::vector<uint8_t> rdramCopy;
    // Uploads to apply before drawing: the game's CPU changes of the framebuffer the VI shows,
    // held in the queue's change pool until the entry has been handled.
    std::vector<FramebufferOperation> framebufferOperations;
    uint32_t alternateAddress = 0;
    uint32_t useAlternateAddress = 0; // 1: look the framebuffer up at alternateAddress first
    bool repeat = false;
    uint64_t presentId = 0;
    uint64_t workloadId = 0;
};

struct PresentQueueContext {
    ApplicationWindow *window = nullptr;
    lattice::RenderDevice *device = nullptr;
    lattice::RenderSwapChain *swapChain = nullptr;
    CommandWorker *presentWorker = nullptr;
    WorkloadQueue *workloadQueue = nullptr;
    QueueSharedState *sharedState = nullptr;
    ShaderLibrary *shaderLibrary = nullptr;
    uint32_t graphicsAPI = 0;
};

// The picture of one present: the texture that holds the VI's framebuffer (its render target, or
// the picture rebuilt from the entry's RDRAM copy) with the scale it was drawn at.
struct PresentImage {
    lattice::RenderTexture *texture = nullptr; // null: the screen is only cleared
    uint32_t width = 0;
    uint32_t height = 0;
    float scale[2] = {1.0f, 1.0f};
    uint32_t downsample = 1;
};

// Finds or rebuilds the picture of an entry (FramebufferPresentSource from the shared render
// targets); without one every present clears the screen.
class PresentSource {
public:
    virtual ~PresentSource() = default;
    // Once per present, before anything is drawn: the entry's picture, with what it takes recorded
    // and run on the worker, left readable by shaders. frames receives how many frames the present
    // shows: more than one while a workload is shown at interpolated frames. The picture stays
    // valid until release.
    virtual PresentImage prepare(const Present &entry, CommandWorker &worker, uint32_t &frames) = 0;
    // Interpolated frame `index` of the present, once the workload thread has rendered it.
    virtual PresentImage interpolatedFrame(uint32_t index, CommandWorker &worker) {
        (void)index;
        (void)worker;
        return {};
    }
    virtual void release() {}
    // The entry's framebuffer operations alone, for an entry that is not shown (the thread fell
    // behind): what the game changed still reaches the targets, which later entries build on.
    virtual void applyOperations(const Present &entry, CommandWorker &worker) {
        (void)entry;
        (void)worker;
    }
};

class PresentQueue {
public:
    using Capture = FrameCapture;

    PresentQueue();
    PresentQueue(const PresentQueue &) = delete;
    PresentQueue &operator=(const PresentQueue &) = delete;
    // Stops the thread (stop), then releases the GPU objects.
    ~PresentQueue();

    // Starts "Prism Present". The source, when given, must outlive the queue; otherwise the queue
    // shows the shared render targets through a FramebufferPresentSource when the context has a
    // device, a shader library and the shared state.
    void setup(const PresentQueueContext &context, PresentSource *source = nullptr);

    // Stops and joins the thread and wakes every waiter for a present id; waits end from now on.
    // The thread may be waiting on the workload queue, so the owner stops the present queue while
    // the workload queue still exists.
    void stop();

    // The entry the state fills.
    Present &writePresent() { return presents[writeCursor & 3]; }
    Present &entry(uint32_t index) { return presents[index & 3]; }
    // Publishes the write entry once the ring has room.
    void advanceCursor();
    // The entry published last.
    int32_t previousCursor() const { return writeCursor <= 0 ? 3 : writeCursor - 1; }
    // Has the thread present the entry published last once more.
    void repeatPreviousPresent();
    // Returns once the thread is between two entries.
    void syncWithPresentThread();
    // Returns once the entry with that id has been handled, or the queue stops.
    void waitForPresentId(uint64_t id);
    // The same, also ending when keepWaiting is cleared (the workload thread's own running flag).
    void waitForPresentId(uint64_t id, const std::atomic<bool> &keepWaiting);
    // Wakes every waiter for a present id so that it re-checks its flags.
    void wakePresentIdWaiters();
    uint64_t presentedPresentId();
    // Entries published and not yet taken by the thread.
    uint32_t pendingEntries();

    PresentQueueContext context;
    Present presents[4];
    int32_t writeCursor = 0;

    // F3: always rebuild the picture from the entry's RDRAM copy.
    std::atomic<bool> skipFramebufferLookup{false};
    // Runs on the present thread; it copies what it keeps before returning. Set before setup.
    std::function<void(const Capture &)> captureCallback;
    std::atomic<uint32_t> captureInterval{0};
    std::atomic<bool> captureRequested{false};
    std::atomic<uint32_t> captureWidth{0};
    std::atomic<uint32_t> captureHeight{0};
    std::atomic<bool> presentEnabled{true};
    std::atomic<bool> captureWithUi{false};
    // The settings menu or its hint is over the game.
    std::atomic<bool> menuOverlay{false};
    std::atomic<uint64_t> frameCounter{0};
    std::atomic<uint64_t> presentCounter{0};
    std::atomic<uint64_t> captureCounter{0};
    std::mutex inspectorMutex;
    // The debugging window drawn over the frame; created and dropped under inspectorMutex.
    std::unique_ptr<Inspector> inspector;
    // Guards changePool and the entries' framebuffer operations: the screen update uploads into
    // the pool while the present thread records and releases an entry's uploads.
    std::mutex flagMapMutex;
    FramebufferChangePool changePool;
    // The VI configurations of the frames shown, for matching framebuffers to them.
    VIHistory frameRateEstimator;
    ProfilingTimer presentTimer{120};

private:
    void threadLoop();
    void presentEntry(Present &entry);
    void publishPresentId(uint64_t id);
    // The picture of frame i of n, waiting for the workload thread to render an interpolated one;
    // n shrinks when the workload's frames end early. presented receives the slot's presented
    // count after this frame, or -1 when it stays.
    PresentImage framePicture(uint32_t i, uint32_t &n, const PresentImage &first, uint32_t sampleCount,
                              int64_t &presented);
    // Publishes the current slot's presented count (none when negative) to the workload thread.
    void storePresented(int64_t presented);
    // Resizes the swap chain when it needs it and follows the display's refresh rate.
    void maintainSwapChain();
    void storeDisplayRate(uint32_t rate);
    void flushPresentWorker();
    void releaseSwapChainTargets();
    // The entry's picture through the viewport into the framebuffer set on list; an output size
    // of 0 takes the swap chain's.
    // "Remove Black Borders" as the present thread last copied it: the picture's area is the VI's
    // output rectangle rather than the fixed 320 x 240. Present thread only.
    bool removeBlackBorders_ = true;
    void drawPicture(const Present &entry, const PresentImage &image, uint32_t filtering,
                     lattice::RenderCommandList &list, uint32_t outputWidth, uint32_t outputHeight);
    // A capture of captureWidth x captureHeight (none when either is 0), read back for the
    // callback when readBack is set.
    void capture(const Present &entry, const PresentImage &image, uint64_t frameIndex, uint32_t filtering,
                 bool willPresent, bool withUi, bool readBack);
    // Draws the picture into the next swap-chain image and submits it; false when no image was
    // acquired.
    bool drawAndSubmit(const Present &entry, const PresentImage &image, uint32_t filtering, uint32_t &textureIndex);
    // Paces to the target rate and presents the submitted image.
    void presentImage(uint32_t textureIndex, uint32_t targetRate, uint32_t sourceRate);
    void finishShutdown();

    int32_t readCursor_ = 0;
    int32_t presentCursor_ = 0;
    std::mutex ringMutex_;
    std::condition_variable ringCondition_;
    uint64_t presentedId_ = 0;
    std::mutex presentedIdMutex_;
    std::condition_variable presentedIdCondition_;
    std::thread thread_;
    std::mutex presentMutex_;
    std::atomic<bool> running_{false};

    PresentSource *source_ = nullptr;
    std::unique_ptr<PresentSource> ownedSource_;
    bool swapChainValid_ = false;
    bool presentWait_ = false;
    bool displayTiming_ = false;
    uint32_t lastSwapChainRate_ = 0xFFFFFFFF;
    int64_t lastPresentTime_ = 0;
    std::vector<std::unique_ptr<lattice::RenderFramebuffer>> swapChainFramebuffers_;
    std::unique_ptr<lattice::RenderCommandSemaphore> acquireSemaphore_;
    std::vector<std::unique_ptr<lattice::RenderCommandSemaphore>> releaseSemaphores_;
    std::unique_ptr<PresentViewport> presentViewport_;
    std::unique_ptr<lattice::RenderTexture> captureTexture_;
    std::unique_ptr<lattice::RenderFramebuffer> captureFramebuffer_;
    std::unique_ptr<lattice::RenderBuffer> captureBuffer_;
    uint32_t captureTextureWidth_ = 0;
    uint32_t captureTextureHeight_ = 0;
    uint32_t captureRowPitch_ = 0;
};

} // namespace Prism
