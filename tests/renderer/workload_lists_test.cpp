// The workload's lists as a whole on the recording null device: counting, one upload batch with
// each list's element size and view, uploads of only what was appended, the process buffers'
// growth, and the RSP vertex processor's dispatches over the vertices not processed yet. Beside
// them, the ring of four workload slots.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "null_device.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/rsp_processor.h"
#include "prism/shader_library.h"
#include "prism/workload.h"
#include "prism/workload_buffers.h"
#include "prism/workload_queue.h"

namespace {

using namespace Prism;
using namespace lattice;

// The members are built in declaration order, so the interface exists before createDevice is
// called, and the worker and uploader both take the device pointer made just above them.
struct NullGpu {
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    CommandWorker worker{device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT};
    BufferUploader uploader{device.get()};
};

// n vertices with every per-vertex list filled, and a few records.
void addVertices(Workload &w, uint32_t n) {
    // Each vertex adds three position floats and three deltas, two texcoords and two deltas, four
    // colour bytes, one entry in each of the six index and count lists, and one face index equal
    // to v. So n = 10 gives 30 positions, 40 colour bytes and 10 faces.
    for (uint32_t v = 0; v < n; v++) {
        for (int k = 0; k < 3; k++) w.vertices.positions.push_back(float(v)), w.vertices.positionDeltas.push_back(0);
        for (int k = 0; k < 2; k++) w.vertices.texcoords.push_back(0), w.vertices.texcoordDeltas.push_back(0);
        for (int k = 0; k < 4; k++) w.vertices.colors.push_back(uint8_t(v));
        w.vertices.projectionIndices.push_back(0);
        w.vertices.worldIndices.push_back(0);
        w.vertices.fogIndices.push_back(0);
        w.vertices.lightIndices.push_back(0);
        w.vertices.lightCounts.push_back(0);
        w.vertices.lookAtIndices.push_back(0);
        w.faceIndices.push_back(v);
    }
}

// The (destination offset, size) of each copy the uploader recorded.
std::vector<std::pair<uint64_t, uint64_t>> copies(const NullLog &log) {
    // Lines that don't match the copy pattern make sscanf return fewer than three fields and are
    // skipped. Each matched copy must use the same offset on the staging and target sides.
    std::vector<std::pair<uint64_t, uint64_t>> result;
    for (const std::string &line : log.lines()) {
        unsigned long long dst, src, size;
        if (std::sscanf(line.c_str(), "copyBufferRegion %llu %llu %llu", &dst, &src, &size) == 3) {
            EXPECT_EQ(dst, src) << "staging and target share offsets";
            result.push_back({dst, size});
        }
    }
    return result;
}

// The log is cleared after countLists, so it holds only what uploadLists and recordCopies record.
// The uploader is waited on before its copies are recorded, and the execution object stays alive
// while they are recorded.
void upload(NullGpu &gpu, Workload &w) {
    w.countLists();
    gpu.log->clear();
    w.uploadLists(gpu.uploader, gpu.worker);
    gpu.uploader.wait();
    CommandWorkerExecution execution(gpu.worker);
    gpu.uploader.recordCopies(gpu.worker);
}

// With 10 vertices, each list's first copy starts at 0 and its size is count times element size.
// Positions take 10 × 3 × 4 = 120 bytes, colours 10 × 4 = 40 bytes, the light counts one byte each
// (10), the faces four bytes each (40), and the one screen edit 8 bytes.
TEST(WorkloadLists, OneBatchCopiesEachListsPendingRangeWithItsElementSize) {
    NullGpu gpu;
    Workload w;
    w.reset();
    addVertices(w, 10);
    w.rdpParams.resize(2);
    w.renderParams.resize(2);
    w.fogs = {1.0f, 2.0f};
    w.vertices.modifiedScreen.push_back({3, 4});
    upload(gpu, w);
    const std::vector<std::pair<uint64_t, uint64_t>> first = {
        {0, 10 * 3 * 4}, {0, 10 * 3 * 4}, {0, 10 * 2 * 4}, {0, 10 * 2 * 4}, {0, 10 * 4}, // floats, colour bytes
        {0, 10 * 2},     {0, 10 * 2},     {0, 10 * 2},     {0, 10 * 2},                  // u16 indices
        {0, 10},         {0, 10 * 2},     {0, 10 * 4},     {0, 8},                       // counts, lookAt, faces, edits
        {0, 2 * 128},    {0, 2 * 20},     {0, 8},                                        // params, fog
    };
    EXPECT_EQ(copies(*gpu.log), first);
    // There are 16 copies but 13 views. The test's own message gives the colour bytes two views,
    // which would mean some other lists get none.
    EXPECT_EQ(gpu.log->count("createBufferFormattedView"), 13u) << "the colour bytes have two views";
    EXPECT_EQ(w.buffers->lists[ListColors].views.size(), 2u);

    // Only what was appended since goes up next time, at its offset.
    w.markUploaded();
    addVertices(w, 2);
    upload(gpu, w);
    const std::vector<std::pair<uint64_t, uint64_t>> second = {
        {120, 24}, {120, 24}, {80, 16}, {80, 16}, {40, 8}, {20, 4}, {20, 4}, {20, 4}, {20, 4}, {10, 2}, {20, 4},
        {40, 8},
    };
    EXPECT_EQ(copies(*gpu.log), second);
    // The trailing space keeps createBufferFormattedView lines from being counted.
    EXPECT_EQ(gpu.log->count("createBuffer "), 0u) << "the buffers have room";
}

// resetWith stamps the new sequence and empties the lists and counters. The test still expects one
// pair entry to remain in storage while pairCount is 0.
TEST(WorkloadLists, ResetEmptiesTheListsAndTheRanges) {
    Workload w;
    addVertices(w, 3);
    w.renderParams.resize(1);
    w.presetLights.resize(2);
    w.workloadId = 7;
    w.countLists();
    w.resetWith(42);
    EXPECT_EQ(w.sequence, 42u);
    EXPECT_EQ(w.workloadId, 0u);
    EXPECT_EQ(w.vertices.count(), 0u);
    EXPECT_TRUE(w.renderParams.empty());
    EXPECT_TRUE(w.presetLights.empty());
    EXPECT_EQ(w.pairCount, 0u);
    EXPECT_EQ(w.pairs.size(), 1u);
    for (const UploadRange &range : w.uploadRanges) EXPECT_EQ(range.end, 0u);
}

// The expected sizes follow needed × 1.5 rounded up to a multiple of 256. For example, 1000 → 1500
// → 1536, and 1537 → 2305.5 → 2560. Only the last of the seven process buffers is sized from
// vertexTestCount (30), which gives 256.
TEST(WorkloadLists, ProcessBuffersGrowByHalfAgainInBlocksOf256) {
    NullGpu gpu;
    Workload w;
    w.reset();
    addVertices(w, 100);
    w.vertexTestCount = 30;
    w.ensureProcessBuffers(*gpu.device);
    const uint64_t sizes[] = {2560, 1280, 2560, 2560, 2560, 2560, 256};
    for (uint32_t i = 0; i < WorkloadBuffers::ProcessBufferCount; i++) {
        EXPECT_EQ(w.buffers->process[i].capacity, sizes[i]) << i;
    }
    EXPECT_EQ(gpu.log->count("createBuffer 2560 1 517"), 2u) << "vertex buffers readable and writable";
    EXPECT_EQ(gpu.log->count("createBuffer 1280 1 517"), 1u);
    EXPECT_EQ(gpu.log->count("createBuffer 256 1 518"), 1u) << "the vertex-test index buffer";
    gpu.log->clear();
    w.ensureProcessBuffers(*gpu.device);
    // Asking again for the same counts fits the existing capacities, so no buffer is created.
    EXPECT_EQ(gpu.log->count("createBuffer"), 0u) << "a workload that keeps its size reallocates nothing";

    ProcessBuffer holder;
    ensureBufferCapacity(*gpu.device, holder, 1000, 0);
    EXPECT_EQ(holder.capacity, 1536u);
    // A request that fits, like 1536 into 1536, leaves the buffer and its used count alone. One
    // byte more reallocates the buffer, and the test expects used to go back to 0.
    holder.used = 64;
    ensureBufferCapacity(*gpu.device, holder, 1536, 0);
    EXPECT_EQ(holder.used, 64u);
    ensureBufferCapacity(*gpu.device, holder, 1537, 0);
    EXPECT_EQ(holder.capacity, 2560u);
    EXPECT_EQ(holder.used, 0u);
}

// The first prepare covers vertices 0 to 99, which is ceil(100 / 64) = 2 groups, plus one dispatch
// for the single screen edit. After 30 more vertices, only 100 to 129 are covered: one group and
// no edit dispatch. The processed texcoords then hold 130 × 8 bytes. A third prepare with nothing
// new dispatches nothing.
TEST(RSPProcessor, DispatchesOnlyTheVerticesNotProcessedYet) {
    NullGpu gpu;
    ShaderLibrary library(false, false);
    library.setup(gpu.renderInterface.get(), gpu.device.get());
    RSPProcessor processor(gpu.device.get());
    Workload w;
    w.reset();
    addVertices(w, 100);
    w.vertices.modifiedScreen.push_back({0, 1});
    upload(gpu, w);
    w.ensureProcessBuffers(*gpu.device);

    processor.prepare(w, 0.0f, 1.0f);
    EXPECT_EQ(processor.vertexStart(), 0u);
    EXPECT_EQ(processor.vertexCount(), 100u);
    gpu.log->clear();
    processor.recordDispatches(*gpu.worker.commandList, library);
    EXPECT_EQ(gpu.log->count("dispatch 2 1 1"), 1u) << "100 vertices in groups of 64";
    EXPECT_EQ(gpu.log->count("dispatch 1 1 1"), 1u) << "the one screen edit";
    // Written by compute, then read by the draws' vertex input too (stages 3: graphics and compute).
    EXPECT_EQ(gpu.log->count("barriers 2 3 0"), 1u);
    EXPECT_EQ(gpu.log->count("barriers 3 3 0"), 1u);
    EXPECT_EQ(gpu.log->count("barriers 3 1 0"), 1u);

    addVertices(w, 30);
    w.vertices.modifiedScreen.clear();
    processor.prepare(w, 0.0f, 1.0f);
    EXPECT_EQ(processor.vertexStart(), 100u);
    EXPECT_EQ(processor.vertexCount(), 30u);
    EXPECT_EQ(w.buffers->process[WorkloadBuffers::ProcessedTexcoords].used, 130u * 8);
    gpu.log->clear();
    processor.recordDispatches(*gpu.worker.commandList, library);
    EXPECT_EQ(gpu.log->count("dispatch"), 1u);

    processor.prepare(w, 0.0f, 1.0f);
    gpu.log->clear();
    processor.recordDispatches(*gpu.worker.commandList, library);
    EXPECT_EQ(gpu.log->count("dispatch"), 0u) << "nothing new, nothing dispatched";
}

// The ring has four slots: writing starts at 0, and 3 counts as released. A commit may not move
// the write cursor onto the released cursor. So after slots 0 and 1, the commit that would reach 3
// blocks until releaseSlot moves the released cursor to 0.
TEST(WorkloadQueue, CommitsNeverStepOntoTheSlotReleasedLast) {
    WorkloadQueue queue;
    EXPECT_EQ(queue.writeCursor(), 0u);
    EXPECT_EQ(queue.releasedCursor(), 3u);
    EXPECT_EQ(queue.previousCursor(), 3u) << "a repeat right after start reads slot 3";
    queue.setRunning(true);

    uint32_t taken = 99;
    EXPECT_FALSE(queue.takeSlot(taken)) << "nothing committed";
    queue.advanceCursor();
    ASSERT_TRUE(queue.takeSlot(taken));
    EXPECT_EQ(taken, 0u);
    queue.advanceCursor();
    EXPECT_EQ(queue.writeCursor(), 2u);
    EXPECT_EQ(queue.previousCursor(), 1u);

    // Slot 3 is the one released last: the third commit waits until slot 0 is released.
    std::atomic<bool> committed{false};
    std::thread state([&] {
        queue.advanceCursor();
        committed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(committed.load());
    queue.releaseSlot();
    state.join();
    EXPECT_TRUE(committed.load());
    EXPECT_EQ(queue.writeCursor(), 3u);
    EXPECT_EQ(queue.releasedCursor(), 0u);

    // Wrapping at four: the next commit lands on slot 0 once slot 1 is released.
    queue.releaseSlot();
    queue.advanceCursor();
    EXPECT_EQ(queue.writeCursor(), 0u);
    EXPECT_EQ(queue.previousCursor(), 3u);
}

// The first part checks that setRunning(false) returns the blocked third commit. A queue never set
// running has no consumer: each commit moves write and read together, and released trails them by
// three modulo 4. For example, i = 5 gives write 1, read 1 and released 0.
TEST(WorkloadQueue, StoppingEndsAWaitingCommitAndAQueueWithoutConsumerTakesEachCommit) {
    WorkloadQueue queue;
    queue.setRunning(true);
    queue.advanceCursor();
    queue.advanceCursor();
    std::thread state([&] { queue.advanceCursor(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue.setRunning(false);
    state.join(); // the watchdog is ctest's: a wait that never ends fails the test by its timeout

    WorkloadQueue idle;
    for (uint32_t i = 1; i <= 9; i++) {
        idle.advanceCursor();
        EXPECT_EQ(idle.writeCursor(), i % 4);
        EXPECT_EQ(idle.readCursor(), i % 4);
        EXPECT_EQ(idle.releasedCursor(), (i + 3) % 4);
    }
}

} // namespace
