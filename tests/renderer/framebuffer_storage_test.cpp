// A framebuffer's storage on the recording null device: upload slots and their cycles, compared
// uploads that wait for the GPU, and readbacks copied out in recording order.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_storage.h"
#include "prism/shader_library.h"
#include "prism/workload.h"

namespace {

using namespace lattice;

struct StorageFixture {
    StorageFixture()
        : log(std::make_shared<NullLog>()), nullInterface(CreateNullInterface(log)),
          device(nullInterface->createDevice("")), worker(device.get(), "Test", RenderCommandListType::DIRECT),
          library(false, false), changesSet(device.get()) {
        library.setup(nullInterface.get(), device.get());
        library.setupMultisamplingPipelines(nullInterface.get(), device.get(), RenderMultisampling());
        changes.writeSet = changesSet.descriptorSet.get();
        worker.commandList->begin();
        log->clear();
    }
    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> nullInterface;
    std::unique_ptr<RenderDevice> device;
    Prism::CommandWorker worker;
    Prism::ShaderLibrary library;
    Prism::FramebufferChangesBufferDescriptorSet changesSet;
    Prism::FramebufferChangesImage changes;
    std::vector<uint8_t> rdram = std::vector<uint8_t>(320 * 240 * 4, 0x5A);
};

TEST(FramebufferStorage, RowBytesAndViewFormats) {
    EXPECT_EQ(Prism::rowByteOffset(320, 240, 2), 153600u);
    EXPECT_EQ(Prism::rowByteOffset(320, 1, 0), 160u);
    EXPECT_EQ(Prism::rowByteOffset(0, 240, 2), 0u);
    EXPECT_EQ(Prism::pixelSizeFormat(1), RenderFormat::R8_UINT);
    EXPECT_EQ(Prism::pixelSizeFormat(3), RenderFormat::R32_UINT);
    EXPECT_EQ(Prism::pixelSizeFormat(4), RenderFormat::UNKNOWN);
}

TEST(FramebufferStorage, AFirstUploadDoesNotWaitAndALaterOneReportsTheCounter) {
    StorageFixture f;
    Prism::FramebufferStorage storage;
    EXPECT_EQ(storage.uploadRdram(f.worker, f.changes, 320, 240, 2, 0, f.rdram.data(), false, f.library), 76800u);
    EXPECT_EQ(f.log->count("executeCommandLists"), 0u);
    EXPECT_EQ(f.log->count("dispatch 40 30 1"), 1u);

    // What the compared pass would have counted, as the readback holds it after the GPU's copy.
    const uint32_t counted = 1234;
    std::memcpy(storage.counterReadback->map(), &counted, 4);
    storage.counterReadback->unmap();
    f.log->clear();
    EXPECT_EQ(storage.uploadRdram(f.worker, f.changes, 320, 240, 2, 0, f.rdram.data(), false, f.library), counted);
    // The counter reset, the compare pass, then the submission and its wait.
    EXPECT_EQ(f.log->count("dispatch 1 1 1"), 1u);
    EXPECT_EQ(f.log->count("executeCommandLists"), 1u);
    EXPECT_EQ(storage.uploadCount, 2u);
}

TEST(FramebufferStorage, CompactKeepsTheCycleLastUploadInSlotZero) {
    StorageFixture f;
    Prism::FramebufferStorage storage;
    for (int i = 0; i < 5; i++) {
        storage.uploadRdram(f.worker, f.changes, 32, 8, 2, 0, f.rdram.data(), false, f.library);
    }
    storage.compact();
    EXPECT_EQ(storage.uploadCount, 1u);
    storage.uploadRdram(f.worker, f.changes, 32, 8, 2, 0, f.rdram.data(), false, f.library);
    const RenderBuffer *last = storage.uploadSlots[1].buffer.get();
    storage.compact();
    EXPECT_EQ(storage.uploadSlots[0].buffer.get(), last);
    EXPECT_EQ(storage.readbackCount, 0u);
    EXPECT_EQ(storage.mappedCount, 0u);
}

TEST(FramebufferStorage, AReadbackPastTheSlotMovesEarlierRowsIntoALargerOne) {
    StorageFixture f;
    Prism::FramebufferStorage storage;
    Prism::RenderTarget target(0x1000, Prism::RenderTargetColor, RenderMultisampling(), false);
    target.resize(f.worker, 320, 240);
    storage.uploadRdram(f.worker, f.changes, 320, 100, 3, 0, f.rdram.data(), true, f.library);
    f.log->clear();
    storage.copyFromRenderTarget(f.worker, target, 320, 100, 200, 3, 0, 0, 0, f.library);
    EXPECT_EQ(storage.uploadCount, 2u);
    EXPECT_EQ(storage.uploadSlots[1].size, Prism::rowByteOffset(320, 200, 3));
    // The old slot's whole contents, then the rows of this readback into the readback buffer.
    EXPECT_EQ(f.log->count("copyBufferRegion 0 0 128000"), 1u);
    EXPECT_EQ(f.log->count("copyBufferRegion 128000 128000 128000"), 1u);
    EXPECT_EQ(f.log->count("dispatch 40 13 1"), 1u);
}

TEST(FramebufferStorage, ReadbacksAreCopiedOutInRecordingOrderWithWordsSwapped) {
    StorageFixture f;
    Prism::FramebufferStorage storage;
    Prism::RenderTarget target(0x1000, Prism::RenderTargetColor, RenderMultisampling(), false);
    target.resize(f.worker, 4, 4);
    storage.copyFromRenderTarget(f.worker, target, 4, 0, 2, 3, 0, 0, 0, f.library);
    storage.copyFromRenderTarget(f.worker, target, 4, 2, 4, 3, 0, 0, 0, f.library);
    ASSERT_EQ(storage.readbackCount, 2u);
    // What the GPU would have written into the two readback buffers.
    for (uint32_t slot = 0; slot < 2; slot++) {
        auto *bytes = static_cast<uint8_t *>(storage.readbackSlots[slot].buffer->map());
        for (uint32_t i = 0; i < storage.readbackSlots[slot].size; i++) bytes[i] = uint8_t(slot * 100 + i);
        storage.readbackSlots[slot].buffer->unmap();
    }
    std::vector<uint8_t> first(32), second(32);
    storage.mapRows(0, 2, 4, 3, first.data());
    storage.copyRowsToRdram(2, 4, 4, 3, second.data());
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[31], 31);
    // Row 2 starts at byte 32 of the second buffer; the word 132 133 134 135 lands swapped.
    EXPECT_EQ(second[0], 135);
    EXPECT_EQ(second[3], 132);
    EXPECT_EQ(storage.mappedCount, 2u);
    // Nothing is left to map: the destination is untouched.
    std::vector<uint8_t> none(32, 7);
    storage.mapRows(0, 2, 4, 3, none.data());
    EXPECT_EQ(none[0], 7);
}

} // namespace
