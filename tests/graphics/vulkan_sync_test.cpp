// Ordering and lifetimes on the software driver under synchronisation validation: copies after an
// upload are ordered by barriers built from each resource's last use, retired objects outlive the
// work that uses them, and a failed submission reaches the caller.
#include <cstdint>
#include <cstring>
#include <numeric>

#include "lattice/vulkan_backend.h"
#include "vulkan_context.h"

namespace lattice::test {
namespace {

class VulkanSyncTest : public VulkanTest {
protected:
    RetireQueue &retireQueue() { return static_cast<VulkanDevice &>(*ctx.device).retireQueue; }
};

bool anyContains(const std::vector<std::string> &messages, const std::string &needle) {
    for (const std::string &message : messages) {
        if (message.find(needle) != std::string::npos) return true;
    }
    return false;
}

// On purpose: two copies write one buffer with no barrier between them. The validation layer must
// see the hazard, or every other test here would pass for the wrong reason. The buffer's debug name
// reaches the message through debug utils.
TEST_F(VulkanSyncTest, ValidationCatchesAHazardProvokedOnPurpose) {
    const uint32_t words[64] = {1, 2, 3};
    auto upload = ctx.uploadBuffer(words, sizeof(words));
    auto target = ctx.device->createBuffer(RenderBufferDesc::Make(sizeof(words), RenderHeapType::DEFAULT));
    ASSERT_TRUE(upload && target);
    target->setName("hazard target");
    ctx.submit([&](RenderCommandList &list) {
        list.beginDebugLabel("two unordered copies");
        list.copyBufferRegion({target.get(), 0}, {upload.get(), 0}, sizeof(words));
        list.copyBufferRegion({target.get(), 0}, {upload.get(), 0}, sizeof(words));
        list.endDebugLabel();
    });
    const std::vector<std::string> errors = ctx.takeValidationErrors();
    EXPECT_TRUE(anyContains(errors, "SYNC-HAZARD-WRITE-AFTER-WRITE")) << ::testing::PrintToString(errors);
    EXPECT_TRUE(anyContains(errors, "hazard target")) << ::testing::PrintToString(errors);
}

// Upload, copy into fresh device memory (buffer and texture), copy back: every first barrier on a
// fresh resource waits for the copy that wrote it, so synchronisation validation stays silent.
TEST_F(VulkanSyncTest, UploadThenCopyThenReadbackIsOrdered) {
    std::vector<uint32_t> words(16 * 16);
    std::iota(words.begin(), words.end(), 0x10000u);
    const uint64_t bytes = words.size() * 4;
    auto upload = ctx.uploadBuffer(words.data(), bytes);
    auto gpu = ctx.device->createBuffer(RenderBufferDesc::Make(bytes, RenderHeapType::DEFAULT));
    auto texture = ctx.device->createTexture(RenderTextureDesc::Texture2D(16, 16, 1, RenderFormat::R8G8B8A8_UNORM));
    auto fromBuffer = ctx.device->createBuffer(RenderBufferDesc::Make(bytes, RenderHeapType::READBACK));
    auto fromTexture = ctx.device->createBuffer(RenderBufferDesc::Make(bytes, RenderHeapType::READBACK));
    ASSERT_TRUE(upload && gpu && texture && fromBuffer && fromTexture);
    ctx.submit([&](RenderCommandList &list) {
        list.copyBuffer(gpu.get(), upload.get());
        const RenderBufferBarrier copied{gpu.get(), RenderBufferAccessBit::READ};
        list.barriers(RenderBarrierStage::COPY, &copied, 1, nullptr, 0);
        list.copyBuffer(fromBuffer.get(), gpu.get());

        const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(texture.get()),
                               RenderTextureCopyLocation::PlacedFootprint(gpu.get(), RenderFormat::R8G8B8A8_UNORM, 16,
                                                                          16, 1, 16));
        const RenderTextureBarrier toSource{texture.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(fromTexture.get(),
                                                                          RenderFormat::R8G8B8A8_UNORM, 16, 16, 1, 16),
                               RenderTextureCopyLocation::Subresource(texture.get()));
        // The host reads what the copies wrote.
        const RenderBufferBarrier toHost[] = {{fromBuffer.get(), RenderBufferAccessBit::READ},
                                              {fromTexture.get(), RenderBufferAccessBit::READ}};
        list.barriers(RenderBarrierStage::COPY, toHost, 2, nullptr, 0);
    });
    EXPECT_EQ(std::memcmp(ctx.readBuffer(*fromBuffer, bytes).data(), words.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(ctx.readBuffer(*fromTexture, bytes).data(), words.data(), bytes), 0);
}

// A buffer released while the copy that reads it is in flight goes only once the fence is waited
// for; destroying it earlier would be a validation error (a buffer in use by a command buffer).
TEST_F(VulkanSyncTest, RetiredBufferOutlivesTheSubmissionThatUsesIt) {
    const uint32_t words[256] = {7, 8, 9};
    auto source = ctx.uploadBuffer(words, sizeof(words));
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(sizeof(words), RenderHeapType::READBACK));
    ASSERT_TRUE(source && readback);
    ctx.list->begin();
    ctx.list->copyBuffer(readback.get(), source.get());
    ctx.list->end();
    const RenderCommandList *lists[] = {ctx.list.get()};
    ctx.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, ctx.fence.get());

    ctx.device->retire(std::move(source));
    EXPECT_EQ(retireQueue().pendingCount(), 1u) << "retired while its copy may still run";
    ctx.queue->waitForCommandFence(ctx.fence.get());
    EXPECT_EQ(retireQueue().pendingCount(), 0u) << "the fence was waited for, yet the buffer is kept";
    EXPECT_EQ(ctx.readBuffer(*readback, 12)[8], 9u);

    // With nothing in flight there is nothing to wait for.
    ctx.device->retire(ctx.device->createBuffer(RenderBufferDesc::Make(64, RenderHeapType::DEFAULT)));
    EXPECT_EQ(retireQueue().pendingCount(), 0u);
}

// The driver refusing a submission is forced by putting a failing entry in the loader's table. The
// caller learns it from the device status, the fence given with it is not waited for forever, and
// the status stays failed; a later loss of the device still shows.
VkResult VKAPI_PTR refuseSubmit(VkQueue, uint32_t, const VkSubmitInfo *, VkFence) { return VK_ERROR_OUT_OF_HOST_MEMORY; }
VkResult VKAPI_PTR loseDeviceOnSubmit(VkQueue, uint32_t, const VkSubmitInfo *, VkFence) { return VK_ERROR_DEVICE_LOST; }

TEST_F(VulkanSyncTest, FailedSubmitIsReportedToTheCaller) {
    EXPECT_EQ(ctx.device->getStatus(), RenderDeviceStatus::OK);
    const PFN_vkQueueSubmit realSubmit = vkQueueSubmit;
    const RenderCommandList *lists[] = {ctx.list.get()};
    ctx.list->begin();
    ctx.list->end();

    vkQueueSubmit = refuseSubmit;
    ::testing::internal::CaptureStderr();
    ctx.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, ctx.fence.get());
    vkQueueSubmit = realSubmit;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkQueueSubmit failed with error code 0xFFFFFFFF.\n");
    EXPECT_EQ(ctx.device->getStatus(), RenderDeviceStatus::SUBMIT_FAILED);
    ctx.queue->waitForCommandFence(ctx.fence.get());

    // A submission that works afterwards does not clear what went wrong.
    ctx.submit([](RenderCommandList &) {});
    EXPECT_EQ(ctx.device->getStatus(), RenderDeviceStatus::SUBMIT_FAILED);

    vkQueueSubmit = loseDeviceOnSubmit;
    ::testing::internal::CaptureStderr();
    ctx.queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, nullptr);
    vkQueueSubmit = realSubmit;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkQueueSubmit failed with error code 0xFFFFFFFC.\n");
    EXPECT_EQ(ctx.device->getStatus(), RenderDeviceStatus::DEVICE_LOST);
}

} // namespace
} // namespace lattice::test
