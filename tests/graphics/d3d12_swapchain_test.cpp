// The Direct3D 12 back end's swap chain in a real SDL window under Xvfb: 60 frames of cleared
// colours presented across a resize of the window, with the last frame read back from its image.
#include <SDL.h>

#include <cstring>

#include "d3d12_context.h"
#include "platform/display.h"
#include "sdl_test_window.h"

namespace lattice::test {
namespace {

class D3D12SwapChainTest : public D3D12Test {
protected:
    // The window is made before the base fixture's SetUp and destroyed after its TearDown, so it
    // outlives everything the base fixture sets up.
    void SetUp() override {
        ASSERT_TRUE(sdlVideoReady()) << "SDL video needs a display (run under xvfb-run): " << SDL_GetError();
        window = SDL_CreateWindow("lattice", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        D3D12Test::SetUp();
    }

    void TearDown() override {
        D3D12Test::TearDown();
        if (window != nullptr) SDL_DestroyWindow(window);
    }

    SDL_Window *window = nullptr;
};

TEST_F(D3D12SwapChainTest, PresentsSixtyClearedFramesAcrossAResize) {
    RenderSwapChainDesc desc;
    ASSERT_TRUE(vurk::platform::native_window(window, desc.window)) << SDL_GetError();
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    desc.maxFrameLatency = 1;
    auto swapChain = queue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);
    // Before the first resize the chain has no textures and asks to be resized, vsync is on and no
    // refresh rate is known.
    EXPECT_TRUE(swapChain->isEmpty());
    EXPECT_TRUE(swapChain->needsResize());
    EXPECT_TRUE(swapChain->isVsyncEnabled());
    EXPECT_EQ(swapChain->getRefreshRate(), 0u);
    EXPECT_EQ(swapChain->getWindow().handle, desc.window.handle);

    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers;
    int presented = 0;
    uint32_t lastPixel = 0;
    for (int frame = 0; frame < 60; frame++) {
        // Halfway through, at frame 30, the window grows to 400x300, and the chain must notice the
        // new size by itself.
        if (frame == 30) {
            SDL_SetWindowSize(window, 400, 300);
            pumpUntilSize(window, 400, 300);
            EXPECT_TRUE(swapChain->needsResize()) << "the swap chain missed the window's new size";
        }
        SDL_PumpEvents();
        if (swapChain->needsResize()) {
            // Each framebuffer was made from one of the chain's textures, so all of them are
            // dropped before resize() and made again, one per texture.
            framebuffers.clear();
            ASSERT_TRUE(swapChain->resize());
            ASSERT_FALSE(swapChain->isEmpty());
            EXPECT_GE(swapChain->getTextureCount(), 3u);
            for (uint32_t i = 0; i < swapChain->getTextureCount(); i++) {
                const RenderTexture *attachments[] = {swapChain->getTexture(i)};
                RenderFramebufferDesc framebufferDesc;
                framebufferDesc.colorAttachments = attachments;
                framebufferDesc.colorAttachmentsCount = 1;
                framebuffers.push_back(device->createFramebuffer(framebufferDesc));
                ASSERT_NE(framebuffers.back(), nullptr);
                EXPECT_EQ(framebuffers.back()->getWidth(), swapChain->getWidth());
            }
        }
        uint32_t index = 0;
        ASSERT_TRUE(swapChain->acquireTexture(nullptr, &index));
        RenderTexture *texture = swapChain->getTexture(index);
        const bool last = frame == 59;
        auto readback =
            last ? device->createBuffer(RenderBufferDesc::Make(256, RenderHeapType::READBACK)) : nullptr;
        list->begin();
        const RenderTextureBarrier toColor{texture, RenderTextureLayout::COLOR_WRITE};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list->setFramebuffer(framebuffers[index].get());
        // Red ramps from 0 at frame 0 to 1.0 at frame 59, so the read-back pixel shows the clear
        // of the last frame.
        list->clearColor(0, RenderColor{frame / 59.0f, 0.2f, 0.4f, 1.0f});
        if (last) {
            // The frame's first pixel, copied out before the present.
            const RenderTextureBarrier toSource{texture, RenderTextureLayout::COPY_SOURCE};
            list->barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
            RenderTextureCopyLocation dst;
            dst.buffer = readback.get();
            dst.type = RenderTextureCopyType::PLACED_FOOTPRINT;
            // A 1x1 footprint with row width 64 pitches its row at 64 times 4 = 256 bytes, the
            // size of the readback buffer.
            dst.placedFootprint = {desc.format, 1, 1, 1, 64, 0};
            RenderTextureCopyLocation src;
            src.texture = texture;
            src.type = RenderTextureCopyType::SUBRESOURCE;
            const RenderBox box{0, 0, 0, 1, 1, 1};
            list->copyTextureRegion(dst, src, 0, 0, 0, &box);
        }
        const RenderTextureBarrier toPresent{texture, RenderTextureLayout::PRESENT};
        list->barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list->end();
        const RenderCommandList *lists[] = {list.get()};
        queue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, fence.get());
        presented += swapChain->present(index, nullptr, 0) ? 1 : 0;
        // Waiting for both the chain and the fence keeps the single command list from being
        // recorded again while the GPU still runs it.
        swapChain->wait();
        queue->waitForCommandFence(fence.get());
        // Read as a little-endian uint32, the B8G8R8A8 bytes 102, 51, 255 and 255 (0.4 and 0.2 of
        // 255) make 0xFFFF3366.
        if (last) {
            std::memcpy(&lastPixel, readback->map(), 4);
            readback->unmap();
        }
    }
    EXPECT_EQ(presented, 60);
    EXPECT_EQ(swapChain->getWidth(), 400u);
    EXPECT_EQ(swapChain->getHeight(), 300u);
    EXPECT_FALSE(swapChain->needsResize());
    // B8G8R8A8: blue 0.4, green 0.2, red 1.0, alpha 1.0.
    EXPECT_EQ(lastPixel, 0xFFFF3366u);
}

TEST_F(D3D12SwapChainTest, AWindowWithoutASurfaceGivesNoSwapChain) {
    // No native window is set in the description, so the queue must refuse to make a swap chain.
    RenderSwapChainDesc desc;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;
    EXPECT_EQ(queue->createSwapChain(desc), nullptr);
}

} // namespace
} // namespace lattice::test
