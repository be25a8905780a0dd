// Framebuffer transfers and pass recording against their baselines in the same run:
// - copyRowsToRdram of a 320x240 32-bit frame (the readback's rows copied into RDRAM with every
//   word swapped back) against memcpy of the same bytes. Goal: within 2x.
// - recording a pass of 2,000 rectangle draws on the recording null device against recording the
//   same commands directly through the graphics layer. Goal: within 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"
#include "prism/framebuffer_storage.h"
#include "prism/shader_library.h"
#include "prism/workload.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

// Frame size shared by both benchmarks.
constexpr uint32_t Width = 320, Height = 240;

// Passed to the null interface so the device it creates reports descriptor indexing.
RenderDeviceCapabilities indexing() {
    RenderDeviceCapabilities capabilities;
    capabilities.descriptorIndexing = true;
    return capabilities;
}

// Reports SPIR-V as its shader format and creates no device; the shader library receives it beside
// the null device.
class SpirvInterface : public RenderInterface {
public:
    SpirvInterface() { capabilities_.shaderFormat = RenderShaderFormat::SPIRV; }
    std::unique_ptr<RenderDevice> createDevice(const std::string &) override { return nullptr; }
    const std::vector<std::string> &getDeviceNames() const override { return names_; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities_; }

private:
    RenderInterfaceCapabilities capabilities_;
    std::vector<std::string> names_;
};

// Members initialise in declaration order: the device needs nullInterface, the worker needs the
// device, so reordering the fields would use them before they exist.
struct NullSetup {
    NullSetup()
        : log(std::make_shared<NullLog>()), nullInterface(CreateNullInterface(log, indexing())),
          device(nullInterface->createDevice("")), worker(device.get(), "Bench", RenderCommandListType::DIRECT),
          library(false, false) {
        // The shader library is set up only after every member is built, with the SPIR-V
        // interface, the null device and default multisampling.
        library.setup(&spirv, device.get());
        library.setupMultisamplingPipelines(&spirv, device.get(), RenderMultisampling());
    }
    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> nullInterface;
    SpirvInterface spirv;
    std::unique_ptr<RenderDevice> device;
    Prism::CommandWorker worker;
    Prism::ShaderLibrary library;
};

void BM_CopyRowsToRdramVsMemcpy(benchmark::State &state) {
    NullSetup s;
    Prism::RenderTarget target(0x100000, Prism::RenderTargetColor, RenderMultisampling(), false);
    target.resize(s.worker, Width, Height);
    Prism::FramebufferStorage storage;
    // The byte offset of row Height is the size of the whole frame at pixel size 3, used for the
    // RDRAM and baseline buffers alike.
    const uint32_t bytes = Prism::rowByteOffset(Width, Height, 3);
    std::vector<uint8_t> rdram(bytes), copy(bytes);
    double rowsSeconds = 0, memcpySeconds = 0;
    for (auto _ : state) {
        // Compacting the storage, reading the target back and clearing the log rebuild the
        // readback each iteration outside both measurements.
        state.PauseTiming();
        storage.compact();
        storage.copyFromRenderTarget(s.worker, target, Width, 0, Height, 3, 0, 0, 0, s.library);
        s.log->clear();
        state.ResumeTiming();
        auto start = Clock::now();
        storage.copyRowsToRdram(0, Height, Width, 3, rdram.data());
        benchmark::DoNotOptimize(rdram.data());
        rowsSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        // Mapping and unmapping slot 0's readback buffer stay outside the timed memcpy, which
        // copies the same bytes copyRowsToRdram read.
        const void *source = storage.readbackSlots[0].buffer->map();
        start = Clock::now();
        std::memcpy(copy.data(), source, bytes);
        benchmark::DoNotOptimize(copy.data());
        memcpySeconds += std::chrono::duration<double>(Clock::now() - start).count();
        storage.readbackSlots[0].buffer->unmap();
    }
    // Rows 600 µs against memcpy 300 µs gives 2, the goal's limit; a zero memcpy time reports 0.
    state.counters["copy_rows_to_memcpy"] = memcpySeconds > 0 ? rowsSeconds / memcpySeconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}
BENCHMARK(BM_CopyRowsToRdramVsMemcpy)->Unit(benchmark::kMicrosecond);

void BM_RecordPassVsDirect(benchmark::State &state) {
    constexpr uint32_t Draws = 2000;
    NullSetup s;
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, RenderMultisampling(), false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, RenderMultisampling(), false);
    color.resize(s.worker, Width, Height);
    depth.resize(s.worker, Width, Height);
    Prism::RenderTargetResourceCache cache(s.device.get());
    Prism::RenderTargetResources &entry =
        cache.get({{0x100000, Width, 2, 1}, {0x200000, Width, 2, 2}, 0}, &color, &depth);
    Prism::Workload workload;
    workload.pairs.resize(1);
    workload.pairCount = 1;
    Prism::FramebufferPair &pair = workload.pairs[0];
    // Coordinates here are four times the pixel values, so the scissor spans 1280 by 960 for the
    // 320 by 240 frame.
    pair.scissorArea = Prism::FixedRect(0, 0, Width * 4, Height * 4);
    // addProjection returns the new projection's index, so the count becomes that index plus one.
    pair.projectionCount = pair.addProjection(0, Prism::Projection::Rectangle) + 1;
    for (uint32_t i = 0; i < Draws; i++) {
        Prism::DrawCall call;
        call.drawCallIndex = i;
        // Rectangles slide along x with i: for i 305, i % 300 is 5, giving 20 to 100; each draw's
        // vertices start at i * 6, two triangles of three.
        call.rect = Prism::FixedRect(int32_t(i % 300) * 4, 0, int32_t(i % 300 + 20) * 4, 80);
        call.scissor = pair.scissorArea;
        call.rawVertexStart = i * 6;
        call.triangleCount = 2;
        pair.projections[0].addDrawCall(call);
    }
    Prism::FramebufferRenderer renderer(s.device.get(), s.library);
    // Preparing the workload and building the pass happen once outside timing, so each timed
    // iteration only records the built instructions.
    renderer.prepareWorkload(s.worker, 0, 1.0f, RenderMultisampling());
    Prism::FramebufferPassDescription d;
    d.worker = &s.worker;
    d.resources = &entry;
    d.workload = &workload;
    d.width = d.scaledWidth = Width;
    d.height = d.scaledHeight = Height;
    renderer.buildPass(d);
    // Two pipelines in turn, so every draw binds one.
    std::unique_ptr<RenderPipeline> pipelines[2] = {s.device->createGraphicsPipeline(RenderGraphicsPipelineDesc()),
                                                    s.device->createGraphicsPipeline(RenderGraphicsPipelineDesc())};
    // Alternating two pipelines means every draw changes pipeline, in the pass and in the direct
    // stream alike.
    for (uint32_t i = 0; i < Draws; i++) {
        renderer.instructions[i].pipeline = pipelines[i % 2].get();
    }
    RenderCommandList &list = *s.worker.commandList;
    const RenderInputSlot *slots = nullptr;
    double passSeconds = 0, directSeconds = 0;
    for (auto _ : state) {
        // The null device records into the log, so clearing it before each recording keeps the log
        // from growing across iterations.
        s.log->clear();
        auto start = Clock::now();
        renderer.recordPass(s.worker, 0);
        passSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        s.log->clear();
        start = Clock::now();
        // The direct stream replays the pass's setup: barriers, framebuffer, layout, descriptor
        // sets 0 to 3, viewport, vertex buffers and the first instruction's scissor, then per draw
        // a pipeline, push constants and a draw.
        const RenderTextureBarrier barriers[] = {{color.texture.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depth.texture.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        list.setFramebuffer(entry.framebuffer.get());
        list.setGraphicsPipelineLayout(nullptr);
        list.setGraphicsDescriptorSet(renderer.commonSet->descriptorSet.get(), 0);
        list.setGraphicsDescriptorSet(nullptr, 1);
        list.setGraphicsDescriptorSet(nullptr, 2);
        list.setGraphicsDescriptorSet(renderer.passes[0].dummyDepthSet->descriptorSet.get(), 3);
        list.setViewports(&renderer.passes[0].viewport, 1);
        list.setVertexBuffers(0, renderer.geometry.rectangleVertices, 3, slots);
        list.setScissors(&renderer.instructions[0].scissor, 1);
        for (uint32_t i = 0; i < Draws; i++) {
            const Prism::RenderInstruction &in = renderer.instructions[i];
            list.setPipeline(in.pipeline);
            // The push constants carry the draw index and each instruction's screen scale and
            // offset.
            const Prism::RasterParams params{i, {0, 0, 0}, {in.screenScale[0], in.screenScale[1]},
                                             {in.screenOffset[0], in.screenOffset[1]}};
            list.setGraphicsPushConstants(0, &params);
            // Three vertices per triangle, one instance, starting at the instruction's first
            // vertex.
            list.drawInstanced(3 * in.triangleCount, 1, in.first, 0);
        }
        directSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // Pass 3 ms against direct 2 ms gives 1.5, the goal's limit; a zero direct time reports 0.
    state.counters["pass_to_direct"] = directSeconds > 0 ? passSeconds / directSeconds : 0;
}
BENCHMARK(BM_RecordPassVsDirect)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
