// The workload queue's and the present queue's threads: the ring rules, repeats, the handshake of
// ids between them and their waits ending when a queue stops. No GPU is involved: the frame
// renderer is a test double that records the slots it is asked to render and can hold the thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "prism/framebuffer_manager.h"
#include "prism/interpolation_counters.h"
#include "prism/output_frame.h"
#include "prism/present_queue.h"
#include "prism/queue_shared_state.h"
#include "prism/workload.h"
#include "prism/workload_queue.h"
#include "thread_watchdog.h"

using namespace std::chrono_literals;
using Prism::PresentQueue;
using Prism::WorkloadQueue;

namespace {

// Records every output frame; while held, render() waits until released.
class HoldingRenderer : public Prism::OutputFrameRenderer {
public:
    // The slot is recorded and rendering_ is flagged before the wait, so waitUntilRendering sees
    // the frame as started. The condition wait releases the mutex, which lets hold and release run
    // while render blocks.
    void render(const Prism::OutputFrame &frame) override {
        std::unique_lock lock(mutex_);
        slots_.push_back(frame.slot);
        rendering_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !held_; });
        rendering_ = false;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    // The flag changes under the lock and the notify follows after unlocking. The predicate in
    // render sees the new value either way.
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    // Returns once any render call has started. It also returns if the flag is still set from a
    // frame already held.
    void waitUntilRendering() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return rendering_; });
    }
    // Returns a copy under the lock, so the caller compares it without racing the worker thread.
    std::vector<uint32_t> slots() {
        std::lock_guard lock(mutex_);
        return slots_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<uint32_t> slots_;
    bool held_ = false;
    bool rendering_ = false;
};

// Clearing repeat matters because a reused slot may still carry a repeat flag. advanceCursor can
// block under the ring rule.
void commit(WorkloadQueue &queue, uint64_t workloadId, uint64_t presentId = 0) {
    Prism::Workload &workload = queue.writeWorkload();
    workload.workloadId = workloadId;
    workload.presentId = presentId;
    workload.repeat = false;
    queue.advanceCursor();
}

// Filled the same way as commit: the entry's ids are set and repeat cleared before the cursor
// publishes it.
void publish(PresentQueue &queue, uint64_t presentId, uint64_t workloadId) {
    Prism::Present &entry = queue.writePresent();
    entry.presentId = presentId;
    entry.workloadId = workloadId;
    entry.repeat = false;
    queue.advanceCursor();
}

// Whether flag is still false after a moment in which the other thread could have set it.
bool staysFalse(const std::atomic<bool> &flag) {
    // 100 ms is a margin for the other thread to run, not a guarantee; a slow machine can only
    // make the check pass.
    std::this_thread::sleep_for(100ms);
    return !flag.load();
}

} // namespace

// Waiting for id 0 must return at once when nothing was committed. The renderer is then never
// called.
TEST(WorkloadQueueThreads, NothingCommittedRendersNothing) {
    ThreadWatchdog watchdog("empty workload queue");
    HoldingRenderer renderer;
    WorkloadQueue queue;
    queue.setup({}, &renderer);
    queue.waitForWorkloadId(0);
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(renderer.slots().empty());
    EXPECT_EQ(queue.processedId(), 0u);
}

// Commit 1 takes slot 0 and is held in render; commit 2 fills slot 1. Commit 3 would move the
// write cursor onto 3, which is still the released cursor, so it blocks. Releasing the renderer
// lets slot 0 be released, and the commit goes through.
TEST(WorkloadQueueThreads, SlotTwoWaitsUntilSlotZeroIsReleased) {
    ThreadWatchdog watchdog("ring rule");
    HoldingRenderer renderer;
    WorkloadQueue queue;
    queue.setup({}, &renderer);
    renderer.hold();
    commit(queue, 1);
    renderer.waitUntilRendering(); // the thread holds slot 0
    commit(queue, 2);              // slot 1 is free
    EXPECT_EQ(queue.writeCursor(), 2u);

    std::atomic<bool> committed{false};
    std::thread writer([&] {
        commit(queue, 3); // would step onto slot 3, the released one, until slot 0 is released
        committed = true;
    });
    EXPECT_TRUE(staysFalse(committed));
    EXPECT_EQ(queue.releasedCursor(), 3u);
    renderer.release();
    writer.join();
    EXPECT_TRUE(committed.load());
    queue.waitForWorkloadId(3);
    EXPECT_EQ(renderer.slots(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(queue.processedId(), 3u);
}

// At start the previous cursor is 3, so each repeat renders slot 3 again. The test checks that the
// released cursor stays 3 and the write cursor stays 0 throughout.
TEST(WorkloadQueueThreads, RepeatAtStartRerendersSlotThreeAndKeepsIt) {
    ThreadWatchdog watchdog("repeat");
    HoldingRenderer renderer;
    WorkloadQueue queue;
    queue.setup({}, &renderer);
    EXPECT_EQ(queue.previousCursor(), 3u);
    for (uint64_t id = 1; id <= 3; id++) {
        Prism::Workload &last = queue.slot(queue.previousCursor());
        last.workloadId = id;
        last.repeat = true;
        queue.repeatPreviousWorkload();
        queue.waitForWorkloadId(id);
        queue.syncWithWorker();
        // A repeat releases nothing, so the state can never overwrite the slot it repeats.
        EXPECT_EQ(queue.releasedCursor(), 3u);
    }
    EXPECT_EQ(renderer.slots(), (std::vector<uint32_t>{3, 3, 3}));
    EXPECT_EQ(queue.writeCursor(), 0u);
}

// Workload 1 names present 5, which is never published, so the workload is not rendered. stop must
// return all three id waits without rendering anything.
TEST(WorkloadQueueThreads, StoppingWakesEveryWaiter) {
    ThreadWatchdog watchdog("stop while waiting");
    HoldingRenderer renderer;
    PresentQueue presents;
    presents.setup({});
    WorkloadQueue queue;
    Prism::WorkloadQueueContext context;
    context.presentQueue = &presents;
    queue.setup(context, &renderer);

    // The workload waits for a present that never comes; callers wait for the workload.
    commit(queue, 1, 5);
    std::atomic<int> returned{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; i++) {
        waiters.emplace_back([&] {
            queue.waitForWorkloadId(1);
            returned++;
        });
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(returned.load(), 0);
    queue.stop();
    for (std::thread &waiter : waiters) {
        waiter.join();
    }
    EXPECT_EQ(returned.load(), 3);
    EXPECT_TRUE(renderer.slots().empty());
    EXPECT_EQ(queue.processedId(), 0u);
}

// Polling pendingEntries until 0 makes sure entry 1 was taken before entries 2 and 3 are
// published. When the renderer is released, the thread jumps to entry 3: two frames are counted
// and entry 2 is skipped.
TEST(PresentQueueThread, SkipsToTheNewestEntry) {
    ThreadWatchdog watchdog("present ring skip");
    HoldingRenderer renderer;
    WorkloadQueue workloads;
    workloads.setup({}, &renderer);
    PresentQueue presents;
    Prism::PresentQueueContext context;
    context.workloadQueue = &workloads;
    presents.setup(context);

    // Entry 1 waits for workload 1, which is held in the renderer.
    renderer.hold();
    commit(workloads, 1);
    renderer.waitUntilRendering();
    publish(presents, 1, 1);
    while (presents.pendingEntries() != 0) {
        std::this_thread::sleep_for(1ms);
    }
    // Two more arrive while the thread is held on the first.
    publish(presents, 2, 1);
    publish(presents, 3, 1);
    renderer.release();
    presents.waitForPresentId(3);
    presents.syncWithPresentThread();
    EXPECT_EQ(presents.presentedPresentId(), 3u);
    // Entries 1 and 3 were presented; entry 2 was skipped with its id still published.
    EXPECT_EQ(presents.frameCounter.load(), 2u);
    presents.stop();
}

// Three entries are published behind the one being presented while workload 1 is held. The fourth
// publish must block until the renderer is released.
TEST(PresentQueueThread, FullRingBlocksThePublisher) {
    ThreadWatchdog watchdog("present ring full");
    HoldingRenderer renderer;
    WorkloadQueue workloads;
    workloads.setup({}, &renderer);
    PresentQueue presents;
    Prism::PresentQueueContext context;
    context.workloadQueue = &workloads;
    presents.setup(context);

    renderer.hold();
    commit(workloads, 1);
    renderer.waitUntilRendering();
    for (uint64_t id = 1; id <= 3; id++) {
        publish(presents, id, 1);
    }
    std::atomic<bool> published{false};
    std::thread writer([&] {
        publish(presents, 4, 1); // the ring is three ahead of the entry being presented
        published = true;
    });
    EXPECT_TRUE(staysFalse(published));
    renderer.release();
    writer.join();
    presents.waitForPresentId(4);
    EXPECT_EQ(presents.presentedPresentId(), 4u);
    presents.stop();
}

// As with workloads, the present ring's previous cursor starts at 3, so a repeat at start presents
// entry 3 once.
TEST(PresentQueueThread, RepeatAtStartPresentsEntryThree) {
    ThreadWatchdog watchdog("present repeat");
    PresentQueue presents;
    presents.setup({});
    EXPECT_EQ(presents.previousCursor(), 3);
    Prism::Present &last = presents.entry(uint32_t(presents.previousCursor()));
    last.presentId = 9;
    last.repeat = true;
    presents.repeatPreviousPresent();
    presents.waitForPresentId(9);
    presents.syncWithPresentThread();
    EXPECT_EQ(presents.frameCounter.load(), 1u);
    EXPECT_EQ(presents.pendingEntries(), 0u);
}

// Id 0 counts as already presented. A wait for 100 returns only through stop, and the presented id
// stays 0.
TEST(PresentQueueThread, WaitForPresentIdReturnsWhenTheQueueStops) {
    ThreadWatchdog watchdog("present id wait");
    PresentQueue presents;
    presents.setup({});
    presents.waitForPresentId(0); // nothing to wait for
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        presents.waitForPresentId(100);
        returned = true;
    });
    EXPECT_TRUE(staysFalse(returned));
    presents.stop();
    waiter.join();
    EXPECT_TRUE(returned.load());
    EXPECT_EQ(presents.presentedPresentId(), 0u);
}

namespace {

struct RecordedFrame {
    float t0, t1;
    uint32_t targetIndex;
    uint32_t presentAddress;
};

// Records each frame's interpolation span, target index and present address. dropTargets is
// counted to see when targets were discarded.
class RecordingRenderer : public Prism::OutputFrameRenderer {
public:
    void render(const Prism::OutputFrame &frame) override {
        std::lock_guard lock(mutex);
        frames.push_back({frame.t0, frame.t1, frame.targetIndex, frame.presentKey.address});
    }
    void dropTargets() override { drops++; }
    std::mutex mutex;
    std::vector<RecordedFrame> frames;
    std::atomic<int> drops{0};
};

// Answers every framebuffer as shown, so the present key always comes from a pair.
class EveryFramebufferShown : public Prism::PresentMatchLookup {
public:
    bool presentMatched(uint32_t) const override { return true; }
};

} // namespace

// A 30 fps game on a 60 Hz swap chain gives two frames per workload, with spans [0, 0.5] and [0.5,
// 1] in targets 0 and 1. The manual target of 144 is set, yet the test expects a target rate of
// 60. The interpolation counters are shared across tests, so only their change since the start is
// checked.
TEST(WorkloadQueueThreads, SixtyHertzOverThirtyRendersTwoFramesPerWorkload) {
    ThreadWatchdog watchdog("interpolated frames");
    Prism::QueueSharedState shared;
    shared.userConfig.refreshRate = Prism::UserConfiguration::RefreshRate::Manual;
    shared.userConfig.refreshRateTarget = 144;
    shared.swapChainRate = 60;
    RecordingRenderer renderer;
    EveryFramebufferShown shown;
    WorkloadQueue queue;
    Prism::WorkloadQueueContext context;
    context.sharedState = &shared;
    queue.setup(context, &renderer, &shown);
    const uint64_t matched = Prism::interpolationCounters.matched.load();
    const uint64_t interpolating = Prism::interpolationCounters.interpolating.load();

    for (uint64_t id = 1; id <= 2; id++) {
        Prism::Workload &workload = queue.writeWorkload();
        workload.workloadId = id;
        workload.presentId = id - 1;
        workload.gameFrameRate = 30;
        workload.pairs.resize(1);
        workload.pairCount = 1;
        workload.pairs[0].colorAddress = 0x100000;
        workload.pairs[0].colorWidth = 320;
        workload.pairs[0].colorSize = 2;
        workload.pairs[0].drawnArea = Prism::FixedRect(0, 0, 1280, 960);
        queue.advanceCursor();
        queue.waitForWorkloadId(id);
        queue.syncWithWorker();
        // The present thread's part: every frame of the workload was shown.
        shared.markCurrentSlotPresented();
    }

    std::lock_guard lock(renderer.mutex);
    ASSERT_EQ(renderer.frames.size(), 4u);
    for (size_t i = 0; i < 4; i += 2) {
        // Frame 0 goes into the presented framebuffer's own target, frame 1 into the first
        // interpolation target.
        EXPECT_FLOAT_EQ(renderer.frames[i].t0, 0.0f);
        EXPECT_FLOAT_EQ(renderer.frames[i].t1, 0.5f);
        EXPECT_EQ(renderer.frames[i].targetIndex, 0u);
        EXPECT_FLOAT_EQ(renderer.frames[i + 1].t0, 0.5f);
        EXPECT_FLOAT_EQ(renderer.frames[i + 1].t1, 1.0f);
        EXPECT_EQ(renderer.frames[i + 1].targetIndex, 1u);
        EXPECT_EQ(renderer.frames[i].presentAddress, 0x100000u);
    }
    EXPECT_EQ(Prism::interpolationCounters.matched.load() - matched, 2u);
    EXPECT_EQ(Prism::interpolationCounters.interpolating.load() - interpolating, 2u);
    // The first workload applied the configuration and started from no render targets.
    EXPECT_EQ(renderer.drops.load(), 1);
    std::lock_guard sharedLock(shared.mutex);
    EXPECT_TRUE(shared.userConfigApplied);
    EXPECT_FALSE(shared.discardFramebuffers);
    EXPECT_EQ(shared.targetRate, 60u);
    EXPECT_EQ(shared.sourceRate, 30u);
    // currentSlot & 1 picks one of two presentation records.
    const Prism::PresentationRecord &record = shared.interpolationSlots[shared.currentSlot & 1];
    EXPECT_EQ(record.frameCount, 2u);
    EXPECT_EQ(record.rendered, 1u);
}

// The expected key is the last presentable pair whose framebuffer is marked shown. Marking
// 0x100000 gives it even though two pairs follow: 0x200000 is unmarked and 0x300000 is untracked.
// With no mark, the key is 0.
TEST(WorkloadQueueThreads, PresentKeyNamesTheLastPresentablePairWhoseFramebufferWasShown) {
    ThreadWatchdog watchdog("present key from the framebuffers");
    Prism::QueueSharedState shared;
    RecordingRenderer renderer;
    Prism::FramebufferManager framebuffers;
    Prism::FramebufferPresentMatch shown(framebuffers);
    WorkloadQueue queue;
    Prism::WorkloadQueueContext context;
    context.sharedState = &shared;
    queue.setup(context, &renderer, &shown);

    // Pairs drawn in this order; the one at 0x300000 has no framebuffer tracked at all.
    const uint32_t addresses[3] = {0x100000, 0x200000, 0x300000};
    framebuffers.getOrCreate(addresses[0], 2, 320, 240);
    framebuffers.getOrCreate(addresses[1], 2, 320, 240);
    struct Case {
        const char *name;
        uint32_t marked; // 0: none
        uint32_t expected;
    };
    const Case cases[] = {
        {"the earlier pair was shown", addresses[0], addresses[0]},
        {"the later pair was shown", addresses[1], addresses[1]},
        {"nothing was shown", 0, 0},
    };
    uint64_t id = 0;
    for (const Case &c : cases) {
        {
            // The present thread's part: it moves the mark under the drawn-list mutex.
            std::lock_guard lock(shared.drawnListMutex);
            // find returns nothing for 0x300000, so only the two tracked framebuffers have their
            // mark set or cleared in each case.
            for (uint32_t address : addresses) {
                if (Prism::Framebuffer *fb = framebuffers.find(address)) {
                    fb->presentMatch = address == c.marked;
                }
            }
        }
        id++;
        Prism::Workload &workload = queue.writeWorkload();
        workload.workloadId = id;
        workload.presentId = 0;
        workload.pairs.resize(3);
        workload.pairCount = 3;
        for (uint32_t j = 0; j < 3; j++) {
            // Assigning {} clears any field left from an earlier case before the three fields are
            // set.
            workload.pairs[j] = {};
            workload.pairs[j].colorAddress = addresses[j];
            workload.pairs[j].colorWidth = 320;
            workload.pairs[j].colorSize = 2;
            workload.pairs[j].drawnArea = Prism::FixedRect(0, 0, 1280, 960);
        }
        queue.advanceCursor();
        queue.waitForWorkloadId(id);
        queue.syncWithWorker();
        shared.markCurrentSlotPresented();

        std::lock_guard lock(renderer.mutex);
        ASSERT_FALSE(renderer.frames.empty()) << c.name;
        EXPECT_EQ(renderer.frames.back().presentAddress, c.expected) << c.name;
    }
}

namespace {

struct RenderedWith {
    uint64_t workloadId;
    float scaleX;
    bool postBlendNoise;
};

class SettingsRecorder : public Prism::OutputFrameRenderer {
public:
    void render(const Prism::OutputFrame &frame) override {
        std::lock_guard lock(mutex);
        frames.push_back({frame.workload->workloadId, frame.parameters->resolutionScale[0],
                          frame.parameters->postBlendNoise});
    }
    std::mutex mutex;
    std::vector<RenderedWith> frames;
};

} // namespace

// A workload built before a change renders with the old value and the next with the new, even
// when the new value was published before either was rendered.
TEST(WorkloadQueueThreads, EachWorkloadRendersWithTheSettingsItWasStampedWith) {
    // after copies before, then changes the aspect to a manual 2.0 and turns noise off. after's
    // user settings are published to the shared state before either workload runs. The test
    // expects workload 1 still to render with its own stamp: scale 1.0 and noise on. Workload 2
    // gets 2.0 over 4:3 = 1.5.
    ThreadWatchdog watchdog("stamped settings");
    auto before = std::make_shared<Prism::RendererSettings>();
    before->emulator.postBlendNoise = true;
    auto after = std::make_shared<Prism::RendererSettings>(*before);
    after->user.aspectRatio = Prism::UserConfiguration::AspectRatio::Manual;
    after->user.aspectTarget = 2.0;
    after->emulator.postBlendNoise = false;
    Prism::QueueSharedState shared;
    shared.publishUserConfig(after->user, false);
    SettingsRecorder renderer;
    WorkloadQueue queue;
    Prism::WorkloadQueueContext context;
    context.sharedState = &shared;
    queue.setup(context, &renderer);

    const std::shared_ptr<const Prism::RendererSettings> stamps[2] = {before, after};
    for (uint64_t id = 1; id <= 2; id++) {
        Prism::Workload &workload = queue.writeWorkload();
        workload.workloadId = id;
        workload.presentId = id;
        workload.videoWidth = 320;
        workload.videoHeight = 240;
        workload.settings = stamps[id - 1];
        queue.advanceCursor();
    }
    queue.waitForWorkloadId(2);
    queue.syncWithWorker();

    std::lock_guard lock(renderer.mutex);
    ASSERT_EQ(renderer.frames.size(), 2u);
    EXPECT_EQ(renderer.frames[0].workloadId, 1u);
    EXPECT_FLOAT_EQ(renderer.frames[0].scaleX, 1.0f) << "the original 4:3 aspect of its stamp";
    EXPECT_TRUE(renderer.frames[0].postBlendNoise);
    EXPECT_EQ(renderer.frames[1].workloadId, 2u);
    EXPECT_FLOAT_EQ(renderer.frames[1].scaleX, 1.5f) << "2.0 over 4:3";
    EXPECT_FALSE(renderer.frames[1].postBlendNoise);
}
