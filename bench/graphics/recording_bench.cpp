// Cost of recording draws through the graphics layer, as a ratio to recording the same Vulkan
// commands directly on the same command buffer in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>

#include "lattice/vulkan_backend.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

constexpr uint32_t DrawsPerFrame = 2000;

struct Setup {
    std::unique_ptr<RenderInterface> renderInterface = CreateVulkanInterface();
    std::unique_ptr<RenderDevice> device;
    std::unique_ptr<RenderCommandQueue> queue;
    std::unique_ptr<RenderCommandList> list;
    std::unique_ptr<RenderBuffer> vertices;
    std::unique_ptr<RenderPipelineLayout> layout;

    Setup() {
        if (!renderInterface) return;
        device = renderInterface->createDevice("");
        if (!device) return;
        queue = device->createCommandQueue(RenderCommandListType::DIRECT);
        list = queue->createCommandList();
        vertices = device->createBuffer(RenderBufferDesc::Make(4096, RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX));
        RenderPushConstantRange range;
        range.size = 16;
        range.stageFlags = RenderShaderStageFlag::VERTEX | RenderShaderStageFlag::PIXEL;
        RenderPipelineLayoutDesc desc;
        desc.pushConstantRanges = &range;
        desc.pushConstantRangesCount = 1;
        layout = device->createPipelineLayout(desc);
    }
    bool ready() const { return list && vertices && layout; }
};

// Per draw: vertex buffers, viewport, scissor and push constants, as the renderer binds them.
void BM_RecordingThroughLayerVsDirect(benchmark::State &state) {
    Setup setup;
    if (!setup.ready()) {
        state.SkipWithError("no Vulkan device: install Mesa's software Vulkan driver");
        return;
    }
    auto &vkList = static_cast<VulkanCommandList &>(*setup.list);
    auto &vkLayout = static_cast<VulkanPipelineLayout &>(*setup.layout);
    auto &vkBuffer = static_cast<VulkanBuffer &>(*setup.vertices);
    const float constants[4] = {1, 2, 3, 4};
    const RenderViewport viewport{0, 0, 64, 64, 0, 1};
    const RenderRect scissor{0, 0, 64, 64};
    const RenderVertexBufferView view{{setup.vertices.get(), 0}, 4096};
    const RenderInputSlot slot{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA};

    double layerSeconds = 0;
    double directSeconds = 0;
    for (auto _ : state) {
        setup.list->begin();
        auto start = Clock::now();
        setup.list->setGraphicsPipelineLayout(setup.layout.get());
        for (uint32_t i = 0; i < DrawsPerFrame; i++) {
            setup.list->setVertexBuffers(0, &view, 1, &slot);
            setup.list->setViewports(&viewport, 1);
            setup.list->setScissors(&scissor, 1);
            setup.list->setGraphicsPushConstants(0, constants);
        }
        layerSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        const VkViewport vkViewport{0, 0, 64, 64, 0, 1};
        const VkRect2D vkScissor{{0, 0}, {64, 64}};
        const VkDeviceSize offset = 0;
        for (uint32_t i = 0; i < DrawsPerFrame; i++) {
            vkCmdBindVertexBuffers(vkList.commandBuffer, 0, 1, &vkBuffer.buffer, &offset);
            vkCmdSetViewport(vkList.commandBuffer, 0, 1, &vkViewport);
            vkCmdSetScissor(vkList.commandBuffer, 0, 1, &vkScissor);
            vkCmdPushConstants(vkList.commandBuffer, vkLayout.pipelineLayout,
                               VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, 16, constants);
        }
        directSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        setup.list->end();
    }
    state.counters["layer_to_direct"] = directSeconds > 0 ? layerSeconds / directSeconds : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * DrawsPerFrame);
}
BENCHMARK(BM_RecordingThroughLayerVsDirect)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
