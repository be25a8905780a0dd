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
    // Holds the texture by pointer only. Both tests create the texture before this source and keep
    // it until after the queue has stopped.
    explicit FixedPicture(RenderTexture *texture) : texture_(texture) {}
    // Ignores the entry, the worker and the out-parameter, and returns the same 320 x 240 image
    // every time. The only thing it reports is how many times the present thread asked for a
    // picture.
    Prism::PresentImage prepare(const Prism::Present &, Prism::CommandWorker &, uint32_t &) override {
        // A plain int bumped by whichever thread calls prepare; the test reads it only after
        // syncWithPresentThread.
        prepared++;
        Prism::PresentImage image;
        image.texture = texture_;
        // The image size matches both the uploaded texture and the 320 x 240 window.
        image.width = 320;
        image.height = 240;
        return image;
    }
    int prepared = 0;

private:
    RenderTexture *texture_;
};

// The SDL window is created before the base fixture's SetUp and destroyed after its TearDown, so
// it spans the base fixture's whole lifetime.
class PresentQueueGpuTest : public ProgramTest {
protected:
    void SetUp() override {
        // A fatal assertion here ends SetUp before the window exists; gtest then skips the body
        // but still calls TearDown, which is why TearDown checks for null.
        ASSERT_TRUE(lattice::test::sdlVideoReady()) << "SDL video needs a display (run under xvfb-run): "
                                                    << SDL_GetError();
        window = SDL_CreateWindow("prism present", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 320, 240,
                                  SDL_WINDOW_SHOWN);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ProgramTest::SetUp();
    }
    void TearDown() override {
        ProgramTest::TearDown();
        // window is still null when SetUp stopped at either assertion.
        if (window != nullptr) SDL_DestroyWindow(window);
    }
    SDL_Window *window = nullptr;
};

TEST_F(PresentQueueGpuTest, PresentsEveryEntryThroughTheViewport) {
    ThreadWatchdog watchdog("presents on a swap chain", std::chrono::seconds(60));
    // A 320 x 240 RGBA8 picture whose bytes run i * 13 modulo 256, so byte 20 holds 260 mod 256 =
    // 4 and neighbouring texels differ.
    std::vector<uint8_t> bytes(320 * 240 * 4);
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 13);
    auto picture = uploadTexture(RenderTextureDimension::TEXTURE_2D, 320, 240, RenderFormat::R8G8B8A8_UNORM,
                                 bytes.data());
    // This worker's command queue creates the swap chain below, and the same worker is handed to
    // the queue as its present worker.
    Prism::CommandWorker worker(ctx.device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    RenderSwapChainDesc desc;
    // native_window fills the descriptor's window handle from the SDL window; on false,
    // SDL_GetError carries the reason.
    ASSERT_TRUE(vurk::platform::native_window(window, desc.window)) << SDL_GetError();
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    // No width or height goes into the descriptor; the size reaches the test only through the
    // shared state at the end.
    desc.textureCount = 3;
    auto swapChain = worker.commandQueue->createSwapChain(desc);
    ASSERT_NE(swapChain, nullptr);

    // Declared outside the block so it outlives the PresentQueue and can still be read once the
    // queue is gone.
    Prism::QueueSharedState shared;
    FixedPicture source(picture.get());
    {
        // Scoped so the queue is stopped and destroyed before the shared state is checked.
        Prism::PresentQueue presents;
        Prism::PresentQueueContext context;
        context.device = ctx.device.get();
        context.swapChain = swapChain.get();
        context.presentWorker = &worker;
        context.sharedState = &shared;
        context.shaderLibrary = library.get();
        // setup takes the filled context and the source; the source is declared earlier, so it
        // outlives the queue.
        presents.setup(context, &source);
        for (uint64_t id = 1; id <= 5; id++) {
            // Pumps the SDL event queue on this thread between presents.
            SDL_PumpEvents();
            // writePresent hands out the slot to fill, advanceCursor publishes it, and
            // waitForPresentId blocks until that id has been presented, so each entry is fully
            // presented before the next one is written.
            Prism::Present &entry = presents.writePresent();
            // The same VI values the viewport tests use, with a width of 320.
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
        // Waits until the present thread is done with the last entry before its counters and
        // source.prepared are read.
        presents.syncWithPresentThread();
        // Five entries each give one present, one frame and one prepare.
        EXPECT_EQ(presents.presentCounter.load(), 5u);
        EXPECT_EQ(presents.frameCounter.load(), 5u);
        EXPECT_EQ(source.prepared, 5);
        // Stopped inside the scope, before the queue's destructor runs.
        presents.stop();
    }
    // The swap chain size is read under the shared mutex; 320 x 240 is the window's size.
    std::lock_guard lock(shared.mutex);
    EXPECT_EQ(shared.swapChainWidth, 320u);
    EXPECT_EQ(shared.swapChainHeight, 240u);
}

TEST_F(PresentQueueGpuTest, CapturesWhatIsPresented) {
    ThreadWatchdog watchdog("captures", std::chrono::seconds(60));
    // The capture is the picture divided by 5 in each direction: 320 / 5 = 64 and 240 / 5 = 48.
    constexpr uint32_t PicW = 320, PicH = 240, CapW = 64, CapH = 48;
    std::vector<uint8_t> bytes(PicW * PicH * 4);
    // Red holds x and green holds y (both modulo 256), and blue alternates between 30 and 200 in
    // 20-texel squares, so a wrong sample position shows in the capture.
    for (uint32_t y = 0; y < PicH; y++) {
        for (uint32_t x = 0; x < PicW; x++) {
            uint8_t *t = &bytes[(y * PicW + x) * 4];
            t[0] = uint8_t(x);
            t[1] = uint8_t(y);
            t[2] = uint8_t((x / 20 + y / 20) % 2 == 0 ? 30 : 200);
            t[3] = 255;
        }
    }
    auto picture = uploadTexture(RenderTextureDimension::TEXTURE_2D, PicW, PicH, RenderFormat::R8G8B8A8_UNORM,
                                 bytes.data());
    Prism::CommandWorker worker(ctx.device.get(), "Present Graphics", RenderCommandListType::DIRECT);
    FixedPicture source(picture.get());
    // The context has no swap chain, so frames are drawn and captured but never shown.
    Prism::PresentQueue presents;
    Prism::PresentQueueContext context;
    context.device = ctx.device.get();
    context.presentWorker = &worker;
    context.shaderLibrary = library.get();
    std::vector<std::vector<uint8_t>> captured;
    std::vector<uint64_t> frames;
    // Stores each capture's rows and frame index; the vectors are read only after
    // syncWithPresentThread and stop.
    presents.captureCallback = [&](const Prism::PresentQueue::Capture &capture) {
        EXPECT_EQ(capture.width, CapW);
        EXPECT_EQ(capture.height, CapH);
        // 256 bytes is exactly 64 pixels of 4 bytes, so rows carry no padding here.
        EXPECT_EQ(capture.rowPitch, 256u);
        EXPECT_FALSE(capture.presented); // no swap chain: nothing reaches a screen
        EXPECT_EQ(capture.viWidth, 320u);
        EXPECT_EQ(capture.viHeight, 240u);
        EXPECT_EQ(capture.viPixelSize, 2);
        std::vector<uint8_t> rows;
        for (uint32_t y = 0; y < capture.height; y++) {
            // Copies only CapW * 4 bytes per row, so any padding past the pixels would be dropped.
            rows.insert(rows.end(), capture.data + y * capture.rowPitch, capture.data + y * capture.rowPitch + CapW * 4);
        }
        captured.push_back(rows);
        frames.push_back(capture.frameIndex);
    };
    // With an interval of 2, the four frames 0 to 3 are captured at frames 0 and 2.
    presents.captureInterval = 2;
    presents.captureWidth = CapW;
    presents.captureHeight = CapH;
    presents.setup(context, &source);
    // The same VI fields as the first test, published and waited on one entry at a time.
    auto publish = [&](uint64_t id) {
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
    };
    for (uint64_t id = 1; id <= 4; id++) {
        publish(id);
    }
    // With no size set a capture is skipped, the request taken all the same.
    presents.captureInterval = 0;
    presents.captureWidth = 0;
    presents.captureRequested = true;
    publish(5);
    presents.syncWithPresentThread();
    // Still two captures, at frames 0 and 2, and the request has been consumed.
    EXPECT_EQ(presents.captureCounter.load(), 2u);
    EXPECT_EQ(frames, (std::vector<uint64_t>{0, 2}));
    EXPECT_FALSE(presents.captureRequested.load());
    // A one-shot request captures the next frame once.
    presents.captureWidth = CapW;
    presents.captureRequested = true;
    publish(6);
    publish(7);
    presents.syncWithPresentThread();
    EXPECT_EQ(presents.captureCounter.load(), 3u);
    EXPECT_FALSE(presents.captureRequested.load());
    // Stopped before the captures are examined, so no callback runs while they are read.
    presents.stop();

    // The picture scaled down by 5 with nearest sampling: capture pixel (x, y) shows texel
    // (5x + 2, 5y + 2), in B8G8R8A8.
    ASSERT_EQ(captured.size(), 3u);
    // Only the first capture is compared texel by texel; for example, capture pixel (1, 0) is
    // checked against texel (7, 2).
    std::vector<Float4> gpu, expected;
    for (uint32_t y = 0; y < CapH; y++) {
        for (uint32_t x = 0; x < CapW; x++) {
            const uint8_t *c = &captured[0][(y * CapW + x) * 4];
            const uint8_t *t = &bytes[((5 * y + 2) * PicW + 5 * x + 2) * 4];
            // The capture is B8G8R8A8, so bytes 2, 1 and 0 are red, green and blue; expected alpha
            // is 1 because the picture's alpha is 255.
            gpu.push_back({c[2] / 255.0f, c[1] / 255.0f, c[0] / 255.0f, c[3] / 255.0f});
            expected.push_back({t[0] / 255.0f, t[1] / 255.0f, t[2] / 255.0f, 1.0f});
        }
    }
    // A tolerance just over one 8-bit step.
    EXPECT_TRUE(sameColors(gpu, expected, CapW, 1.01f / 255.0f));
    // The picture never changes, so the capture from frame 2 must equal the one from frame 0 byte
    // for byte.
    EXPECT_EQ(captured[1], captured[0]);
    // Each sheet row holds the captured row followed by the expected row, so the PNG is twice the
    // capture's width.
    std::vector<Float4> sheet;
    for (uint32_t y = 0; y < CapH; y++) {
        sheet.insert(sheet.end(), gpu.begin() + y * CapW, gpu.begin() + (y + 1) * CapW);
        sheet.insert(sheet.end(), expected.begin() + y * CapW, expected.begin() + (y + 1) * CapW);
    }
    writePng("present_capture.png", sheet, CapW * 2, CapH);
}

} // namespace
} // namespace prism_test
