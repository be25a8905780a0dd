// The full sync of a demo-shaped workload, 2,000 rectangle draw calls over 16 combiners with their
// screen-space vertices, on the recording null device (so the GPU side costs only its recording),
// as a ratio to copying the same draw-call and vertex records into the workload: the least any
// hand-over of that workload costs.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "null_device.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/rdp.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

// The number of draw calls placed in the single projection, and the item count reported for each
// iteration.
constexpr uint32_t DrawCalls = 2000;
// 8u << 20 is 8,388,608 bytes, enough to hold the framebuffer address 0x00400000 that fill() uses.
constexpr uint32_t RdramSize = 8u << 20;

// The state needs an interrupt callback, and this one does nothing.
void noInterruptCheck() {}
// The shader cache gets no specialized shader from this builder for any description.
std::unique_ptr<Prism::SpecializedRasterShader> noBuild(Prism::ShaderCache &, const Prism::ShaderDescription &) {
    return nullptr;
}

// Members initialise in declaration order, so this order matters: the device needs
// renderInterface, the worker and uploaders need the device, and state needs rdram and miRegister.
struct Renderer {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(RdramSize);
    uint32_t miRegister = 0;
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    Prism::ShaderLibrary library{false, false};
    Prism::CommandWorker worker{device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT};
    // Three uploaders share the one device and fill the context's three bufferUploaders slots.
    Prism::BufferUploader uploaders[3] = {Prism::BufferUploader(device.get()), Prism::BufferUploader(device.get()),
                                          Prism::BufferUploader(device.get())};
    Prism::ShaderCache cache{1, 1};
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    Prism::State state{rdram.data(), RdramSize, &miRegister, &noInterruptCheck};

    std::vector<Prism::DrawCall> calls;
    std::vector<float> positions, texcoords, colors;

    // Wires the processor, queue, worker, cache and uploaders into the state through one context,
    // then builds the draw-call and vertex records once, so each fill() only copies them.
    Renderer() {
        cache.setBuilder(noBuild);
        cache.setup(device.get(), RenderShaderFormat::SPIRV, library, RenderMultisampling{});
        Prism::StateContext context;
        context.processor = &processor;
        context.workloadQueue = &queue;
        context.framebufferGraphicsWorker = &worker;
        context.shaderCache = &cache;
        for (int i = 0; i < 3; i++) context.bufferUploaders[i] = &uploaders[i];
        state.setup(context);
        processor.setup(&state);
        calls.resize(DrawCalls);
        for (uint32_t i = 0; i < DrawCalls; i++) {
            Prism::DrawCall &call = calls[i];
            // The low word steps down with i % 16, giving 16 distinct combiners: for example, i =
            // 17 gives 0x00FFFFFE, the same as i = 1.
            call.ccL = 0x00FFFFFF - (i % 16);
            call.ccH = 0xFFFCF2BA;
            call.omL = 0x0C184240;
            call.triangleCount = 2;
            call.dsdx = call.dtdy = 1024;
        }
        // Each call has two triangles, so six vertices, with 4 position floats, 2 texcoord floats
        // and 4 color floats each: 2,000 × 6 × 4 gives 48,000 position floats.
        positions.resize(size_t(DrawCalls) * 6 * 4, 1.0f);
        texcoords.resize(size_t(DrawCalls) * 6 * 2, 0.5f);
        colors.resize(size_t(DrawCalls) * 6 * 4, 1.0f);
    }

    // What the display lists would have left in the workload.
    void fill() {
        // One framebuffer pair with one rectangle projection holds all the draw calls, and the
        // three vertex arrays are copied into the workload's raw arrays.
        Prism::Workload &w = state.workload();
        w.addFramebufferPair(0x00400000, 0, 2, 320, 0);
        Prism::FramebufferPair &pair = w.lastPair();
        pair.addProjection(0, Prism::Projection::Rectangle);
        Prism::Projection &projection = pair.projections[0];
        projection.drawCalls.assign(calls.begin(), calls.end());
        projection.drawCallCount = DrawCalls;
        pair.drawCallCount = DrawCalls;
        w.rawPositions.assign(positions.begin(), positions.end());
        w.rawTexcoords.assign(texcoords.begin(), texcoords.end());
        w.rawColors.assign(colors.begin(), colors.end());
    }
};

// Each iteration first times fill() plus clearFrame() as the baseline, then fills again outside
// the clock and times fullSync() alone; the counter is their ratio.
void BM_FullSyncVsCopyingTheRecords(benchmark::State &bench) {
    Renderer renderer;
    double syncSeconds = 0;
    double copySeconds = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        renderer.fill();
        // Clearing is counted in the baseline, and the next fill() goes into the cleared workload.
        renderer.state.workload().clearFrame();
        copySeconds += std::chrono::duration<double>(Clock::now() - start).count();

        renderer.fill();
        start = Clock::now();
        renderer.state.fullSync();
        syncSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // Drops what the null device's log gathered during this iteration, so it does not grow
        // from one iteration to the next.
        renderer.log->clear();
    }
    // A zero baseline time reports 0 rather than dividing by zero.
    bench.counters["fullsync_to_copy"] = copySeconds > 0 ? syncSeconds / copySeconds : 0;
    bench.SetItemsProcessed(int64_t(bench.iterations()) * DrawCalls);
}
BENCHMARK(BM_FullSyncVsCopyingTheRecords)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
