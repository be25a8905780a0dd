// Frames through the whole renderer on the software driver: a builder-made display list
// interpreted on this thread, its workload rendered by the workload thread and the VI's framebuffer
// presented by the present thread into an SDL window's swap chain. Reported as a ratio of frames
// presented per second to clearing and presenting the same swap chain through the graphics layer
// alone, in the same run. Needs a display (run it under xvfb-run -a); without one it stops with a
// message and measures nothing.
//
// On a busy 8-core machine (load about 13) the renderer presented about 45 frames a second against
// about 1,100 plain clears and presents of the 640x480 swap chain: a ratio of about 0.04. The
// software driver does every draw on the CPU, and with "Render to RAM" on (the default) the
// display-list thread also draws each frame for RDRAM.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <xxhash.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "lattice/render_interface.h"
#include "platform/display.h"
#include "prism/application.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/present_queue.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

constexpr uint32_t RdramSize = 8u << 20;
constexpr uint32_t UcodeText = 0x00100000, UcodeData = 0x00101000, List = 0x00200000;
constexpr uint32_t Images[2] = {0x00300000, 0x00340000};
constexpr uint32_t FramesPerRound = 30;

// One 320x240 16-bit frame: a clear, two shaded triangles and a rectangle that moves.
void writeFrame(uint8_t *rdram, uint32_t image, uint32_t frame) {
    DlbBuilder b;
    dlb_init(&b, rdram, RdramSize, List);
    const uint32_t projection = List + 0x800, modelview = projection + 0x40, viewport = modelview + 0x40;
    const uint32_t vertices = viewport + 0x10;
    const float ortho[16] = {1.0f / 160.0f, 0, 0, 0, 0, -1.0f / 120.0f, 0, 0, 0, 0, 1.0f, 0, -1.0f, 1.0f, 0, 1.0f};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int16_t scale[4] = {640, 480, 511, 0}, translate[4] = {640, 480, 511, 0};
    dlb_put_matrix(&b, projection, ortho);
    dlb_put_matrix(&b, modelview, identity);
    dlb_put_viewport(&b, viewport, scale, translate);
    uint32_t v = vertices;
    const int16_t corners[6][2] = {{40, 140}, {100, 40}, {150, 140}, {170, 140}, {280, 140}, {225, 40}};
    for (int i = 0; i < 6; i++) {
        v = dlb_put_vertex(&b, v, corners[i][0], corners[i][1], 0, 0, 0, uint8_t(i * 40), uint8_t(255 - i * 40), 128, 255);
    }
    dlb_rdp_color_image(&b, 0, 2, 320, image);
    dlb_rdp_scissor(&b, 0, 0, 0, 320 << 2, 240 << 2);
    dlb_rdp_other_mode(&b, 0x00300000, 0);
    dlb_rdp_fill_color(&b, 0x18C718C7);
    dlb_rdp_fill_rect(&b, 0, 0, 319 << 2, 239 << 2);
    dlb_f3dex2_viewport(&b, viewport);
    dlb_f3dex2_matrix(&b, projection, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
    dlb_f3dex2_matrix(&b, modelview, DLB_F3DEX2_MTX_LOAD);
    dlb_rdp_pipe_sync(&b);
    dlb_rdp_other_mode(&b, 0, 0x0F0A4000);
    dlb_rdp_combine(&b, 0xFFFFFF, 0xFFFE793C);
    dlb_f3dex2_geometry_mode(&b, 0xFFFFFFFFu, 0x00200004);
    dlb_f3dex2_vertex(&b, vertices, 6, 0);
    dlb_f3dex2_triangle2(&b, 0, 1, 2, 3, 4, 5);
    dlb_rdp_pipe_sync(&b);
    dlb_rdp_other_mode(&b, 0x00300000, 0);
    dlb_rdp_fill_color(&b, 0xFFC1FFC1);
    const uint16_t x = uint16_t(16 + (frame * 3) % 232);
    dlb_rdp_fill_rect(&b, uint16_t(x << 2), 160 << 2, uint16_t((x + 39) << 2), 199 << 2);
    dlb_rdp_full_sync(&b);
    dlb_f3dex2_end_display_list(&b);
}

struct Window {
    SDL_Window *window = nullptr;
    ~Window() {
        if (window != nullptr) SDL_DestroyWindow(window);
    }
};

// Clears and presents the swap chain through the graphics layer alone, as the present thread does
// without a picture: acquire, clear, submit, wait, present.
class ClearAndPresent {
public:
    ClearAndPresent(RenderDevice &device, RenderSwapChain &swapChain, Prism::CommandWorker &worker)
        : device_(device), swapChain_(swapChain), worker_(worker), acquire_(device.createCommandSemaphore()) {
        for (uint32_t i = 0; i < swapChain.getTextureCount(); i++) {
            release_.push_back(device.createCommandSemaphore());
            const RenderTexture *attachment = swapChain.getTexture(i);
            RenderFramebufferDesc desc;
            desc.colorAttachments = &attachment;
            desc.colorAttachmentsCount = 1;
            framebuffers_.push_back(device.createFramebuffer(desc));
        }
    }
    // The last present may still wait on the semaphores: the device releases them once idle.
    ~ClearAndPresent() {
        device_.retire(std::move(acquire_));
        for (auto &semaphore : release_) device_.retire(std::move(semaphore));
    }

    bool frame() {
        uint32_t index = 0;
        if (!swapChain_.acquireTexture(acquire_.get(), &index)) return false;
        RenderTexture *target = swapChain_.getTexture(index);
        RenderCommandList &list = *worker_.commandList;
        list.begin();
        const RenderTextureBarrier toWrite{target, RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
        list.setFramebuffer(framebuffers_[index].get());
        list.clearColor(0, RenderColor{0.1f, 0.1f, 0.1f, 1.0f});
        const RenderTextureBarrier toPresent{target, RenderTextureLayout::PRESENT};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toPresent, 1);
        list.end();
        RenderCommandSemaphore *waits[] = {acquire_.get()};
        RenderCommandSemaphore *signals[] = {release_[index].get()};
        const RenderCommandList *lists[] = {&list};
        worker_.commandQueue->executeCommandLists(lists, 1, waits, 1, signals, 1, worker_.commandFence.get());
        worker_.wait();
        return swapChain_.present(index, signals, 1);
    }

private:
    RenderDevice &device_;
    RenderSwapChain &swapChain_;
    Prism::CommandWorker &worker_;
    std::unique_ptr<RenderCommandSemaphore> acquire_;
    std::vector<std::unique_ptr<RenderCommandSemaphore>> release_;
    std::vector<std::unique_ptr<RenderFramebuffer>> framebuffers_;
};

void BM_FramesPresentedVsClearAndPresent(benchmark::State &state) {
    // SDL's video stays initialised for the process: a second start after SDL_Quit is not safe.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0 && SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        state.SkipWithError((std::string("no display (run under xvfb-run -a): ") + SDL_GetError()).c_str());
        return;
    }
    Window window;
    window.window = SDL_CreateWindow("present bench", 0, 0, 640, 480, SDL_WINDOW_SHOWN);
    vurk::platform::NativeWindow native;
    if (window.window == nullptr || !vurk::platform::native_window(window.window, native)) {
        state.SkipWithError((std::string("no window (run under xvfb-run -a): ") + SDL_GetError()).c_str());
        return;
    }

    // The console's memory with the stand-in microcode, and the rows that name it.
    std::unique_ptr<uint8_t, void (*)(uint8_t *)> rdram(dlb_rdram_create(RdramSize), dlb_rdram_destroy);
    fixtures::writeMicrocodeSegment(rdram.get(), UcodeText, 0x1000, 0x1000);
    fixtures::writeMicrocodeSegment(rdram.get(), UcodeData, 0x800, 0x2000);
    const std::filesystem::path resources = std::filesystem::temp_directory_path() / "vurk-present-bench";
    std::filesystem::create_directories(resources);
    std::ofstream(resources / "microcode.txt")
        << fixtures::microcodeRow(true, 0x1000, XXH3_64bits(rdram.get() + UcodeText, 0x1000), {"F3DEX2.fifo 2.08"})
        << fixtures::microcodeRow(false, 0x800, XXH3_64bits(rdram.get() + UcodeData, 0x800), {"F3DEX2.fifo 2.08"});

    // NTSC 320x240 16-bit, gamma off; the origin register (one row into the image, as the console
    // library sets it) follows the image drawn last.
    constexpr uint32_t RowBytes = 320 * 2;
    uint32_t vi[14] = {0x3112,   Images[0] + RowBytes, 320,      2,     0,     0x3E52239, 0x20D,
                       0xC15,    0xC150C15,            0x6C02EC, 0x2501FF, 0xE0204, 0x200,  0x400};
    uint32_t mi = 0;
    Prism::Application::Core core;
    core.window = native;
    core.rdram = rdram.get();
    core.rdramSize = RdramSize;
    core.miInterrupt = &mi;
    for (int i = 0; i < 14; i++) core.viRegisters[i] = &vi[i];
    core.checkInterrupts = [] {};
    Prism::ApplicationConfiguration config;
    config.useUserPath = false;
    config.useConfigurationFile = false;
    config.resourcesPath = resources;
    Prism::Application app(core, config);
    app.userConfig.graphicsAPI = Prism::UserConfiguration::GraphicsAPI::Vulkan;
    app.userConfig.antialiasing = Prism::UserConfiguration::Antialiasing::None;
    if (app.setup(0) != Prism::SetupResult::Success) {
        state.SkipWithError("the renderer did not set up: install Mesa's software Vulkan driver");
        return;
    }

    // One task and one screen update a frame, as the host's renderer context sends them.
    uint32_t frame = 0;
    const auto round = [&] {
        for (uint32_t i = 0; i < FramesPerRound; i++, frame++) {
            const uint32_t image = Images[frame & 1];
            writeFrame(rdram.get(), image, frame);
            app.state->rsp->reset();
            app.displayListProcessor->loadGBI(UcodeText, UcodeData, true);
            app.processDisplayLists(rdram.get(), List, 0, true);
            vi[1] = image + RowBytes;
            app.updateScreen();
        }
        app.waitForIdle();
    };
    // The first frames wait for the pipelines the software driver compiles.
    round();

    double rendererSeconds = 0, layerSeconds = 0;
    uint64_t rendererPresents = 0, layerPresents = 0;
    for (auto _ : state) {
        const uint64_t before = app.presentQueue->presentCounter.load();
        auto start = Clock::now();
        round();
        rendererSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        rendererPresents += app.presentQueue->presentCounter.load() - before;

        // The present thread is idle until the next screen update, so the swap chain is ours.
        ClearAndPresent layer(*app.device, *app.swapChain, *app.presentGraphicsWorker);
        start = Clock::now();
        for (uint32_t i = 0; i < FramesPerRound; i++) layerPresents += layer.frame() ? 1 : 0;
        layerSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    app.end();
    std::filesystem::remove_all(resources);

    const double rendererRate = rendererSeconds > 0 ? double(rendererPresents) / rendererSeconds : 0;
    const double layerRate = layerSeconds > 0 ? double(layerPresents) / layerSeconds : 0;
    state.counters["renderer_fps"] = rendererRate;
    state.counters["layer_fps"] = layerRate;
    state.counters["renderer_to_layer"] = layerRate > 0 ? rendererRate / layerRate : 0;
}
BENCHMARK(BM_FramesPresentedVsClearAndPresent)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
