// The present thread on a real swap chain: an SDL window under Xvfb, the software driver under
// validation. Entries published one by one are each drawn through the present viewport and
// presented; the swap chain is sized from the window at the first entry and the shared state
// learns its size; stopping the thread leaves no acquired image behind.
#include <gtest/gtest.h>

#include <SDL.h>

#include "gpu_fixture.h"
#include "platform/display.h"
#include "prism/command_worker.h"
#include "prism/present_queue.h"
#include "prism/queue_shared_state.h"
#include "sdl_test_window.h"
#include "thread_watchdog.h"

namespace prism_test {
namespace {

using namespace lattice;

// Shows one fixed picture, as a framebuffer's render target would.
class FixedPicture : public Prism::PresentSource {
public:
    explicit FixedPicture(const RenderTexture *texture) : texture_(texture) {}
    Prism::PresentImage prepare(const Prism::Present &, RenderCommandList &) override {
        prepared++;
        Prism::PresentImage image;
        image.texture = texture_;
        image.width = 320;
        image.height = 240;
        return image;
    }
    int prepared = 0;

private:
    const RenderTexture *texture_;
};

class PresentQueueGpuTest : public ProgramTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(lattice::test::sdlVideoReady()) << "SDL video needs a display (run under xvfb-run): "
                                                    << SDL_GetError();
        window = SDL_CreateWindow("prism present", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ProgramTest::SetUp();
    }
    void TearDown() override {
        ProgramTest::TearDown();
        if (window != nullptr) SDL_DestroyWindow(window);
    }
    SDL_Window *window = nullptr;
};

TEST_F(PresentQueueGpuTest, PresentsEveryEntryThroughTheViewport) {
    ThreadWatchdog watchdog("presents on a swap chain", std::chrono::seconds(60));
    std::vector<uint8_t> bytes(320 * 240 * 4);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 13);
    auto picture = uploadTexture(RenderTextureDimension::TEXTURE_2D, 320, 240, RenderFormat::R8G8B8A8_UNORM,
                                 bytes.data());
    Prism::CommandWorker worker(ctx.device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    RenderSwapChainDesc desc;
    ASSERT_TRUE(vurk::platform::native_window(window, desc.window)) << SDL_GetError();
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 3;
    auto swapChain = worker.commandQueue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);

    Prism::QueueSharedState shared;
    FixedPicture source(picture.get());
    {
        Prism::PresentQueue presents;
        Prism::PresentQueueContext context;
        context.device = ctx.device.get();
        context.swapChain = swapChain.get();
        context.presentWorker = &worker;
        context.sharedState = &shared;
        context.shaderLibrary = library.get();
        presents.setup(context, &source);
        for (uint64_t id = 1; id <= 5; id++) {
            SDL_PumpEvents();
            Prism::Present &entry = presents.writePresent();
            entry.vi.status = 0x3202;
            entry.vi.width = 320;
            entry.vi.hStart = 0x006C02EC;
            entry.vi.vStart = (37u << 16) | 511u;
            entry.vi.xScaleRegister = 0x200;
            entry.vi.yScaleRegister = 0x400;
            entry.presentId = id;
            presents.advanceCursor();
            presents.waitForPresentId(id);
        }
        presents.syncWithPresentThread();
        EXPECT_EQ(presents.presentCounter.load(), 5u);
        EXPECT_EQ(presents.frameCounter.load(), 5u);
        EXPECT_EQ(source.prepared, 5);
        presents.stop();
    }
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(shared.swapChainWidth, 320u);
    EXPECT_EQ(shared.swapChainHeight, 240u);
}

} // namespace
} // namespace prism_test
