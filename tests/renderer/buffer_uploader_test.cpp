// Command workers and buffer uploaders on the recording null device: buffer sizing, what reaches
// the staging buffers, and the barriers and copies recorded.
#include <gtest/gtest.h>

#include <cstring>
#include <chrono>
#include <numeric>
#include <thread>

#include "null_device.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"

namespace {

using namespace lattice;

// The null device writes each call it receives as a text line to NullLog. The tests count or
// compare those lines.
struct Fixture {
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
};

// Maps the target's upload buffer and copies its first size bytes, so size must not exceed the
// buffer's size.
std::vector<uint8_t> staged(const Prism::BufferUploadTarget &target, uint64_t size) {
    std::vector<uint8_t> bytes(size);
    std::memcpy(bytes.data(), target.uploadBuffer->map(), size);
    target.uploadBuffer->unmap();
    return bytes;
}

TEST(CommandWorker, ExecutionRecordsSubmitsAndWaitsInOrder) {
    Fixture f;
    // Building the worker creates exactly one command queue. The log is then cleared so that only
    // the execution's own lines remain.
    Prism::CommandWorker worker(f.device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    EXPECT_EQ(f.log->count("createCommandQueue 1"), 1u);
    f.log->clear();
    {
        // Creating the execution begins the list. Destroying it at the end of the block ends the
        // list, executes it and waits on the fence, in the order the expected lines show.
        Prism::CommandWorkerExecution execution(worker);
        worker.commandList->dispatch(1, 1, 1);
    }
    const std::vector<std::string> expected = {"begin", "dispatch 1 1 1", "end", "executeCommandLists 1 0 0 1",
                                               "waitForCommandFence"};
    EXPECT_EQ(f.log->lines(), expected);
}

TEST(BufferUploader, BuffersGrowByHalfAgainInWholeBlocksOf256) {
    Fixture f;
    Prism::CommandWorker worker(f.device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);
    Prism::BufferUploader uploader(f.device.get());
    std::vector<uint8_t> data(200 * 16);
    std::iota(data.begin(), data.end(), uint8_t(0));
    Prism::BufferUploadTarget target;
    const struct {
        uint64_t elements;
        uint64_t stride;
        uint64_t capacity;
    } steps[] = {{100, 16, 2560}, {150, 16, 2560}, {200, 16, 4864}, {10, 1, 4864}};
    for (const auto &step : steps) {
        SCOPED_TRACE(step.elements);
        Prism::BufferUploadJob job{data.data(), 0, step.elements, step.stride, RenderBufferFlag::FORMATTED,
                                   {RenderFormat::R32_UINT}, &target};
        uploader.submit(worker, {job});
        uploader.wait();
        EXPECT_EQ(target.capacity, step.capacity);
        ASSERT_NE(target.buffer, nullptr);
        EXPECT_EQ(target.views.size(), 1u);
    }
    // The first size is logged for two buffer creations with different arguments. 4864 is logged
    // twice, so both buffers were regrown together. The 2400 and 10 byte steps created nothing.
    EXPECT_EQ(f.log->count("createBuffer 2560 2 0"), 1u);
    EXPECT_EQ(f.log->count("createBuffer 2560 1 16"), 1u);
    EXPECT_EQ(f.log->count("createBuffer 4864"), 2u);

    Prism::BufferUploadTarget small;
    // 10 bytes at a stride of 1 gives 15, which rounds up to the minimum of one 256-byte block.
    Prism::BufferUploadJob tiny{data.data(), 0, 10, 1, 0, {}, &small};
    uploader.submit(worker, {tiny});
    uploader.wait();
    EXPECT_EQ(small.capacity, 256u);
    EXPECT_EQ(staged(small, 10), std::vector<uint8_t>(data.begin(), data.begin() + 10));
}

TEST(BufferUploader, RecordsBarriersAndCopiesOnlyForJobsWithWork) {
    Fixture f;
    Prism::CommandWorker worker(f.device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    Prism::BufferUploader uploader(f.device.get());
    std::vector<uint32_t> values(128);
    std::iota(values.begin(), values.end(), 1000u);
    Prism::BufferUploadTarget a, b, idle;
    // Each job gives a start element, an end element and a stride of 4 bytes: a covers 256 bytes,
    // b covers 128, and idle has the empty range 5..5.
    uploader.submit(worker, {{values.data(), 0, 64, 4, 0, {}, &a},
                             {values.data(), 0, 32, 4, 0, {}, &b},
                             {values.data(), 5, 5, 4, 0, {}, &idle}});
    uploader.wait();
    ASSERT_NE(idle.buffer, nullptr) << "a fresh target gets its buffers without work";
    EXPECT_EQ(std::memcmp(staged(a, 256).data(), values.data(), 256), 0);

    // Later frames: a fits and uploads only its new range; b grows and so uploads from 0.
    values[40] = 7;
    f.log->clear();
    // a fits, so only element 40 is copied: 4 bytes at offset 160. b needs 400 bytes, more than
    // its 256, so it grows to 600 rounded up to 768 and uploads from 0. idle records nothing.
    uploader.submit(worker, {{values.data(), 40, 41, 4, 0, {}, &a},
                             {values.data(), 60, 100, 4, 0, {}, &b},
                             {values.data(), 5, 5, 4, 0, {}, &idle}});
    uploader.wait();
    {
        Prism::CommandWorkerExecution execution(worker);
        uploader.recordPreCopyBarriers(worker);
        uploader.recordCopies(worker);
        uploader.recordPostCopyBarriers(worker);
    }
    const std::vector<std::string> lines = f.log->lines();
    std::vector<std::string> recorded;
    for (const std::string &line : lines) {
        // Keeps only the barrier and copy lines, since the list's begin and end lines do not
        // matter here.
        if (line.rfind("barriers", 0) == 0 || line.rfind("copyBufferRegion", 0) == 0) recorded.push_back(line);
    }
    ASSERT_EQ(recorded.size(), 4u);
    // Only the prefix of each barrier line is compared, so the pre-copy and post-copy lines are
    // told apart and the copies must fall between them.
    EXPECT_EQ(recorded[0].rfind("barriers 4 2 0", 0), 0u) << recorded[0];
    EXPECT_EQ(recorded[1], "copyBufferRegion 160 160 4");
    EXPECT_EQ(recorded[2], "copyBufferRegion 0 0 400");
    EXPECT_EQ(b.capacity, 768u);
    EXPECT_EQ(recorded[3].rfind("barriers 7 2 0", 0), 0u) << recorded[3];
    // Byte 160 is where element 40 starts in a's staging buffer.
    EXPECT_EQ(staged(a, 256)[160], 7);
    EXPECT_EQ(std::memcmp(staged(b, 400).data(), values.data(), 400), 0);
}

// The owner waits at once, while the thread copies, or after it is done; each time wait() returns
// with every byte of the batch staged, and a second wait() returns at once.
TEST(BufferUploader, EachBatchIsStagedHoweverLateTheOwnerWaits) {
    Fixture f;
    Prism::CommandWorker worker(f.device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    Prism::BufferUploader uploader(f.device.get());
    std::vector<uint32_t> first(4096), second(1000);
    Prism::BufferUploadTarget a, b;
    // Over 60 rounds, the owner waits at once, after 200 µs, or after 5 ms in turn. The data
    // changes every round, so stale bytes from an earlier batch fail the memcmp.
    for (uint32_t round = 0; round < 60; round++) {
        std::iota(first.begin(), first.end(), round * 7919u);
        std::iota(second.begin(), second.end(), round * 104729u);
        uploader.submit(worker, {{first.data(), 0, 4096, 4, 0, {}, &a}, {second.data(), 0, 1000, 4, 0, {}, &b}});
        if (round % 3 == 1) std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (round % 3 == 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        uploader.wait();
        ASSERT_EQ(std::memcmp(staged(a, 4096 * 4).data(), first.data(), 4096 * 4), 0) << "round " << round;
        ASSERT_EQ(std::memcmp(staged(b, 1000 * 4).data(), second.data(), 1000 * 4), 0) << "round " << round;
        // A second wait on an already finished batch must return without blocking.
        uploader.wait();
    }
}

} // namespace
