/*
 * Tests drive the null device through the public RenderInterface API and check the text log it
 * shares with the test, not any GPU state. Each test builds its objects through NullFixture and
 * clears the log after setup, so the expected lines hold only the calls under test. Recorded
 * commands follow begin, commands, end, then executeCommandLists, and the retire and fence tests
 * depend on that order to see when destruction happens. Failure is injected through the log's
 * submitsFail switch.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "null_device.h"

namespace lattice {
namespace {

// Members initialize in declaration order: the log must exist before CreateNullInterface receives
// it, and the interface before createDevice is called on it. Reordering them would pass a null log
// or dereference a null pointer. Destruction runs in reverse, so the device goes before its
// interface.
struct NullFixture {
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
};

TEST(NullDeviceTest, RecordsCreationsAndCommandsInOrder) {
    NullFixture f;
    ASSERT_NE(f.device, nullptr);
    EXPECT_EQ(f.renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::SPIRV);
    EXPECT_EQ(f.device->getDescription().name, "Null Device");
    auto queue = f.device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto target = f.device->createTexture(
        RenderTextureDesc::Texture2D(32, 16, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = f.device->createFramebuffer(fbDesc);
    EXPECT_EQ(framebuffer->getWidth(), 32u);
    // Clearing here drops the creation lines, so the expected list below starts at begin.
    f.log->clear();

    list->begin();
    list->setFramebuffer(framebuffer.get());
    list->clearColor(0, RenderColor{1, 0, 0, 1});
    list->drawInstanced(3, 1, 0, 0);
    // A null pipeline leaves no line: the expected list below has nothing between drawInstanced
    // and end.
    list->setPipeline(nullptr);
    list->end();
    const RenderCommandList *lists[] = {list.get()};
    // No fence is passed, so this submission is never waited for in this test.
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, nullptr);

    // The framebuffer logs its size as widthxheight, taken from its single 32x16 attachment.
    const std::vector<std::string> expected = {"begin",          "setFramebuffer 32x16", "clearColor 0 1 0 0 1 0",
                                               "drawInstanced 3 1 0 0", "end", "executeCommandLists 1 0 0 0"};
    EXPECT_EQ(f.log->lines(), expected);
    EXPECT_EQ(f.log->count("drawInstanced"), 1u);
}

TEST(NullDeviceTest, BuffersHoldWhatIsWrittenAndSwapChainsCycle) {
    NullFixture f;
    auto a = f.device->createBuffer(RenderBufferDesc::Make(64, RenderHeapType::UPLOAD));
    auto b = f.device->createBuffer(RenderBufferDesc::Make(64, RenderHeapType::UPLOAD));
    std::memset(a->map(), 0x5A, 64);
    // Zeroing b after filling a shows that the two buffers do not share memory: a still reads back
    // 0x5A.
    std::memset(b->map(), 0x00, 64);
    EXPECT_EQ(static_cast<uint8_t *>(a->map())[63], 0x5A);
    EXPECT_NE(a->getDeviceAddress(), b->getDeviceAddress());

    auto queue = f.device->createCommandQueue(RenderCommandListType::DIRECT);
    RenderSwapChainDesc desc;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    auto swapChain = queue->createSwapChain(desc);
    // A new swap chain holds no textures until resize gives it some.
    EXPECT_TRUE(swapChain->isEmpty());
    ASSERT_TRUE(swapChain->resize());
    // The 9s are sentinels, so each check proves acquireTexture wrote the index.
    uint32_t first = 9, second = 9, third = 9;
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &first));
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &second));
    ASSERT_TRUE(swapChain->acquireTexture(nullptr, &third));
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);
    // With textureCount 2 the indices wrap: 0, 1, then 0 again.
    EXPECT_EQ(third, 0u);
    swapChain->setVsyncEnabled(false);
    // Changing vsync only marks the chain for resize; the next resize applies it.
    EXPECT_TRUE(swapChain->needsResize());
    swapChain->resize();
    EXPECT_FALSE(swapChain->isVsyncEnabled());
}

// The null device's log shows the order: a texture retired while the submission that draws into it
// is in flight is destroyed after the wait for that submission's fence, not at the release.
TEST(NullDeviceTest, RetiredTextureIsDestroyedAfterTheFence) {
    NullFixture f;
    auto queue = f.device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = f.device->createCommandFence();
    auto target = f.device->createTexture(
        RenderTextureDesc::Texture2D(32, 16, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    list->begin();
    list->end();
    const RenderCommandList *lists[] = {list.get()};
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    // The log is cleared after the submission, so only the retire and wait lines remain.
    f.log->clear();

    f.device->retire(std::move(target));
    // The test adds this marker itself. destroyTexture appearing after it shows the texture was
    // not destroyed when it was retired.
    f.log->add("-- released");
    // Waiting for the fence completes the submission, and the retire queue then destroys the
    // texture, logging after this wait.
    queue->waitForCommandFence(fence.get());
    const std::vector<std::string> expected = {"retire", "-- released", "waitForCommandFence", "destroyTexture 32x16"};
    EXPECT_EQ(f.log->lines(), expected);
}

// A refused submission turns the device status for good; its fence is not waited for forever and
// what was retired since waits for work that did complete.
TEST(NullDeviceTest, FailedSubmitIsReportedToTheCaller) {
    NullFixture f;
    auto queue = f.device->createCommandQueue(RenderCommandListType::DIRECT);
    auto list = queue->createCommandList();
    auto fence = f.device->createCommandFence();
    const RenderCommandList *lists[] = {list.get()};
    EXPECT_EQ(f.device->getStatus(), RenderDeviceStatus::OK);
    f.log->setSubmitsFail(true);
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    EXPECT_EQ(f.device->getStatus(), RenderDeviceStatus::SUBMIT_FAILED);
    // This wait returns although the fence never signals, so a failed submission cannot hang the
    // caller.
    queue->waitForCommandFence(fence.get());
    f.log->setSubmitsFail(false);
    queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
    queue->waitForCommandFence(fence.get());
    // A later successful submission does not restore OK, and only the single refused one logs
    // submitFailed.
    EXPECT_EQ(f.device->getStatus(), RenderDeviceStatus::SUBMIT_FAILED);
    EXPECT_EQ(f.log->count("submitFailed"), 1u);
}

} // namespace
} // namespace lattice
