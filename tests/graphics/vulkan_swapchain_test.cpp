// A real SDL window under Xvfb: the swap chain is built, presents 60 cleared frames and follows
// a resize of the window half-way.
#include <SDL.h>

#include "platform/display.h"
#include "sdl_test_window.h"
#include "vulkan_context.h"

namespace lattice::test {
namespace {

// Creates a 320×240 resizable SDL window before the Vulkan context and destroys it after the
// context is torn down. Any surface made for the window is therefore gone before the window is.
class VulkanSwapChainTest : public VulkanTest {
protected:
    void SetUp() override {
        // Video must be ready before a window can be created. Without a display the test stops
        // here with SDL's error.
        ASSERT_TRUE(sdlVideoReady()) << "SDL video needs a display (run under xvfb-run): " << SDL_GetError();
        window = SDL_CreateWindow("lattice", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        VulkanTest::SetUp();
    }

    void TearDown() override {
        VulkanTest::TearDown();
        // The window may be null if SetUp stopped at an assertion, since TearDown still runs in
        // that case.
        if (window != nullptr) SDL_DestroyWindow(window);
    }

    SDL_Window *window = nullptr;
};

TEST_F(VulkanSwapChainTest, PresentsSixtyFramesAcrossAResize) {
    RenderSwapChainDesc desc;
    // native_window fills desc.window with the native handle for the SDL window.
    ASSERT_TRUE(vurk::platform::native_window(window, desc.window)) << SDL_GetError();
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    auto swapChain = ctx.queue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);
    // A new swap chain has no images and reports that it needs a resize, so the first loop pass
    // calls resize() before anything is acquired.
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getWindow().handle, desc.window.handle);

    auto acquired = ctx.device->createCommandSemaphore();
    auto rendered = ctx.device->createCommandSemaphore();
    ASSERT_TRUE(acquired && rendered);
    // Holds one framebuffer per swap chain image, indexed like the images, and rebuilt on every
    // resize.
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;

    int presented = 0;
    for (int frame = 0; frame < 60; frame++) {
        if (frame == 30) {
            SDL_SetWindowSize(window, 400, 300);
            // pumpUntilSize processes events until the window reports 400×300. Only then must the
            // swap chain see the change.
            pumpUntilSize(window, 400, 300);
            EXPECT_TRUE(swapChain->needsResize()) << "the swap chain missed the window's new size";
        }
        SDL_PumpEvents();
        if (swapChain->needsResize()) {
            // The old framebuffers refer to the old images, so they are dropped before resize()
            // replaces those images.
            framebuffers.clear();
            ASSERT_TRUE(swapChain->resize());
            ASSERT_FALSE(swapChain->isEmpty());
            // Three images were asked for; the driver may provide more.
            EXPECT_GE(swapChain->getTextureCount(), 3u);
            for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
                const RenderTexture *attachments[] = {swapChain->getTexture(i)};
                RenderFramebufferDesc fbDesc;
                fbDesc.colorAttachments = attachments;
                fbDesc.colorAttachmentsCount = 1;
                framebuffers.push_back(ctx.device->createFramebuffer(fbDesc));
                ASSERT_NE(framebuffers.back(), nullptr);
            }
        }
        uint32_t index = 0;
        // The acquired semaphore is signalled once the image is free. index selects both the image
        // and its framebuffer.
        ASSERT_TRUE(swapChain->acquireTexture(acquired.get(), &index));
        RenderTexture *texture = swapChain->getTexture(index);
        ctx.list->begin();
        const RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        ctx.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        ctx.list->setFramebuffer(framebuffers[index].get());
        // The red channel steps from 0 to 59/60 across the frames, so each frame clears to a
        // different colour.
        ctx.list->clearColor(0, RenderColor{frame / 60.0f, 0.2f, 0.4f, 1.0f});
        const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        ctx.list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        ctx.list->end();
        const RenderCommandList *lists[] = {ctx.list.get()};
        RenderCommandSemaphore *waits[] = {acquired.get()};
        RenderCommandSemaphore *signals[] = {rendered.get()};
        // The submission waits on acquired and signals rendered, and present waits on rendered.
        // The image is therefore shown only after the clear.
        ctx.queue->executeCommandLists(lists, 1, waits, 1, signals, 1, ctx.fence.get());
        presented += swapChain->present(index, signals, 1) ? 1 : 0;
        // Waiting on the fence each frame lets ctx.list be begun again and the two semaphores be
        // reused in the next pass.
        ctx.queue->waitForCommandFence(ctx.fence.get());
    }
    EXPECT_EQ(presented, 60);
    // After the resize at frame 30, the swap chain reports the window's new size.
    EXPECT_EQ(swapChain->getWidth(), 400u);
    EXPECT_EQ(swapChain->getHeight(), 300u);
    EXPECT_FALSE(swapChain->needsResize());
}

// Frames filled by a copy rather than drawn: the images take copies and present cleanly under
// validation, each barrier following the image's last use.
TEST_F(VulkanSwapChainTest, CopiedFramesWaitForTheAcquiredImage) {
    RenderSwapChainDesc desc;
    ASSERT_TRUE(vurk::platform::native_window(window, desc.window)) << SDL_GetError();
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    auto swapChain = ctx.queue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);
    // A single resize creates the images and fixes the width and height that size the upload.
    ASSERT_TRUE(swapChain->resize());
    const uint32_t width = swapChain->getWidth();
    const uint32_t height = swapChain->getHeight();
    // One packed 4-byte colour per pixel, matching the 4 bytes of B8G8R8A8.
    std::vector<uint32_t> pixels(size_t(width) * height, 0xFF336699u);
    auto upload = ctx.uploadBuffer(pixels.data(), pixels.size() * 4);
    auto acquired = ctx.device->createCommandSemaphore();
    auto copied = ctx.device->createCommandSemaphore();
    ASSERT_TRUE(upload && acquired && copied);

    int presented = 0;
    // Runs three times as many frames as there are images, so images are acquired again after
    // being presented.
    for (uint32_t frame = 0; frame < 3 * swapChain->getTextureCount(); frame++) {
        uint32_t index = 0;
        ASSERT_TRUE(swapChain->acquireTexture(acquired.get(), &index));
        RenderTexture *texture = swapChain->getTexture(index);
        ctx.list->begin();
        const RenderTextureBarrier toDest{texture, RenderTextureLayout::COPY_DEST};
        ctx.list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        ctx.list->copyTextureRegion(
            RenderTextureCopyLocation::Subresource(texture),
            RenderTextureCopyLocation::PlacedFootprint(upload.get(), desc.format, width, height, 1, width));
        const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        ctx.list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toPresent, 1);
        ctx.list->end();
        const RenderCommandList *lists[] = {ctx.list.get()};
        RenderCommandSemaphore *waits[] = {acquired.get()};
        RenderCommandSemaphore *signals[] = {copied.get()};
        ctx.queue->executeCommandLists(lists, 1, waits, 1, signals, 1, ctx.fence.get());
        presented += swapChain->present(index, signals, 1) ? 1 : 0;
        ctx.queue->waitForCommandFence(ctx.fence.get());
    }
    EXPECT_EQ(presented, int(3 * swapChain->getTextureCount()));
    // The last present may still wait on its semaphore after the copy's fence passed; the device
    // releases what was retired only once it is idle.
    ctx.device->retire(std::move(copied));
    ctx.device->retire(std::move(acquired));
}

} // namespace
} // namespace lattice::test
