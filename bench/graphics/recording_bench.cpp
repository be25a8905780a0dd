// Cost of recording draws through the graphics layer, as a ratio to recording the same Vulkan
// commands directly on the same command buffer in the same run; and the Direct3D 12 back end's
// cost for the same stream, as a ratio to the Vulkan back end's in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "lattice/d3d12_backend.h"
#include "lattice/vulkan_backend.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

// Number of per-draw state groups recorded in each timed frame; the items-processed count
// multiplies iterations by it, so 10 iterations report 20,000 items.
constexpr uint32_t DrawsPerFrame = 2000;

// Builds the chain interface, device, direct queue and command list, plus a 4096-byte upload
// vertex buffer and a pipeline layout with one 16-byte push-constant range. Each member needs an
// earlier one, so construction stops at a null interface or device and leaves the later members
// empty.
struct Setup {
    std::unique_ptr<RenderInterface> renderInterface;
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderBuffer> vertices;
    std::unique_ptr<RenderPipelineLayout> layout;

    // Defaults to the Vulkan interface; passing another interface, as the Direct3D 12 comparison
    // does, runs the same construction against that back end.
    explicit Setup(std::unique_ptr<RenderInterface> created = CreateVulkanInterface())
        : renderInterface(std::move(created)) {
        if (!renderInterface) return;
        device = renderInterface->createDevice("");
        if (!device) return;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        vertices = device->createBuffer(RenderBufferDesc::Make(4096, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
        // The 16-byte range holds exactly the four floats pushed per draw, visible to the vertex
        // and pixel stages, matching the stage bits the direct path gives vkCmdPushConstants.
        RenderPushConstantRange range;
        range.size = 16;
        range.stageFlags = RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL;
        RenderPipelineLayoutDesc desc;
        desc.pushConstantRanges = &range;
        desc.pushConstantRangesCount = 1;
        layout = device->createPipelineLayout(desc);
    }
    // These three are the members the benchmarks dereference; a null interface or device leaves
    // all three empty, so ready() is false.
    bool ready() const { return list && vertices && layout; }
};

// Per draw: vertex buffers, viewport, scissor and push constants, as the renderer binds them.
void BM_RecordingThroughLayerVsDirect(benchmark::State &state) {
    Setup setup;
    if (!setup.ready()) {
        state.SkipWithError("no Vulkan device: install Mesa's software Vulkan driver");
        return;
    }
    // The casts rely on the Vulkan back end that the default Setup selects; they expose the raw
    // command buffer, pipeline layout and buffer handles for the direct path.
    auto &vkList = static_cast<VulkanCommandList &>(*setup.list);
    auto &vkLayout = static_cast<VulkanPipelineLayout &>(*setup.layout);
    auto &vkBuffer = static_cast<VulkanBuffer &>(*setup.vertices);
    const float constants[4] = {1, 2, 3, 4};
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    // The view spans the whole 4096-byte buffer from offset 0; with the slot's 16-byte stride that
    // is 256 vertices.
    const RenderVertexBufferView view{{setup.vertices.get(), 0}, 4096};
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};

    double layerSeconds = 0;
    double directSeconds = 0;
    // Both paths record into the same open command list in the same iteration, so they share
    // driver state and cache warmth and the ratio compares like with like.
    for (auto _ : state) {
        setup.list->begin();
        // The clock starts after begin() and the direct timing ends before end(), so neither sum
        // includes opening or closing the list.
        auto start = Clock::now();
        // The layer binds the layout once per frame; the direct path needs no bind because
        // vkCmdPushConstants takes the layout handle on each call.
        setup.list->setGraphicsPipelineLayout(setup.layout.get());
        for (uint32_t i = 0; i < DrawsPerFrame; i++) {
            setup.list->setVertexBuffers(0, &view, 1, &slot);
            setup.list->setViewports(&viewport, 1);
            setup.list->setScissors(&scissor, 1);
            setup.list->setGraphicsPushConstants(0, constants);
        }
        layerSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        // These Vulkan structures carry the same values as the layer's viewport and scissor and
        // are built inside the timed region.
        const VkViewport vkViewport{0, 0, 64, 64, 0, 1};
        const VkRect2D vkScissor{{0, 0}, {64, 64}};
        const VkDeviceSize offset = 0;
        for (uint32_t i = 0; i < DrawsPerFrame; i++) {
            // One vertex buffer at offset 0; the layer call also carries the 4096-byte view size
            // and the 16-byte slot, which the direct call does not.
            vkCmdBindVertexBuffers(vkList.commandBuffer, 0, 1, &vkBuffer.buffer, &offset);
            vkCmdSetViewport(vkList.commandBuffer, 0, 1, &vkViewport);
            vkCmdSetScissor(vkList.commandBuffer, 0, 1, &vkScissor);
            // Pushes the same 16 bytes at offset 0 with vertex and fragment bits, matching the
            // range declared in the layout.
            vkCmdPushConstants(vkList.commandBuffer, vkLayout.pipelineLayout,
                               VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, constants);
        }
        directSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        setup.list->end();
    }
    // Ratio of the summed times: 0.012 s through the layer against 0.008 s direct gives 1.5. A
    // zero direct time reports 0 rather than dividing by zero.
    state.counters["layer_to_direct"] = directSeconds > 0 ? layerSeconds / directSeconds : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * DrawsPerFrame);
}
// Each iteration times both paths, so the reported microseconds per iteration cover layer and
// direct recording together.
BENCHMARK(BM_RecordingThroughLayerVsDirect)->Unit(benchmark::kMicrosecond);

// The same per-draw stream through the layer, once per back end.
double recordFrame(Setup &setup) {
    // Same values as the first benchmark, so both back ends record an identical command stream.
    const float constants[4] = {1, 2, 3, 4};
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    const RenderVertexBufferView view{{setup.vertices.get(), 0}, 4096};
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};
    // begin() and end() sit outside the timed interval, so the returned seconds cover only the
    // layout bind and the DrawsPerFrame groups.
    setup.list->begin();
    const auto start = Clock::now();
    setup.list->setGraphicsPipelineLayout(setup.layout.get());
    for (uint32_t i = 0; i < DrawsPerFrame; i++) {
        setup.list->setVertexBuffers(0, &view, 1, &slot);
        setup.list->setViewports(&viewport, 1);
        setup.list->setScissors(&scissor, 1);
        setup.list->setGraphicsPushConstants(0, constants);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    setup.list->end();
    return seconds;
}

void BM_RecordingD3D12VsVulkan(benchmark::State &state) {
    Setup vulkan;
    Setup d3d12(CreateD3D12Interface());
    if (!vulkan.ready() || !d3d12.ready()) {
        state.SkipWithError("no Vulkan device, or vkd3d cannot run on it: install Mesa's software Vulkan driver");
        return;
    }
    double d3d12Seconds = 0;
    double vulkanSeconds = 0;
    // Each iteration records one frame on each back end, Direct3D 12 first; the sums over all
    // iterations keep the ratio from resting on one noisy frame.
    for (auto _ : state) {
        d3d12Seconds += recordFrame(d3d12);
        vulkanSeconds += recordFrame(vulkan);
    }
    // Same guard as above: 0.03 s for Direct3D 12 against 0.02 s for Vulkan gives 1.5.
    state.counters["d3d12_to_vulkan"] = vulkanSeconds > 0 ? d3d12Seconds / vulkanSeconds : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * DrawsPerFrame);
}
BENCHMARK(BM_RecordingD3D12VsVulkan)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
