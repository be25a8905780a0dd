// Creation slots whose objects are not built yet on this back end: each answers with nothing and
// one line, so a caller falls back as it does for any failed creation.
#include "d3d12_backend.h"

namespace lattice {

std::unique_ptr<RenderDescriptorSet> D3D12Device::createDescriptorSet(const RenderDescriptorSetDesc &) {
    printNotBuilt("A descriptor set");
    return nullptr;
}

std::unique_ptr<RenderShader> D3D12Device::createShader(const void *, uint64_t, const char *, RenderShaderFormat) {
    printNotBuilt("A shader");
    return nullptr;
}

std::unique_ptr<RenderSampler> D3D12Device::createSampler(const RenderSamplerDesc &) {
    printNotBuilt("A sampler");
    return nullptr;
}

std::unique_ptr<RenderPipeline> D3D12Device::createComputePipeline(const RenderComputePipelineDesc &) {
    printNotBuilt("A compute pipeline");
    return nullptr;
}

std::unique_ptr<RenderPipeline> D3D12Device::createGraphicsPipeline(const RenderGraphicsPipelineDesc &) {
    printNotBuilt("A graphics pipeline");
    return nullptr;
}

std::unique_ptr<RenderCommandQueue> D3D12Device::createCommandQueue(RenderCommandListType) {
    printNotBuilt("A command queue");
    return nullptr;
}

std::unique_ptr<RenderBuffer> D3D12Device::createBuffer(const RenderBufferDesc &) {
    printNotBuilt("A buffer");
    return nullptr;
}

std::unique_ptr<RenderTexture> D3D12Device::createTexture(const RenderTextureDesc &) {
    printNotBuilt("A texture");
    return nullptr;
}

std::unique_ptr<RenderPool> D3D12Device::createPool(const RenderPoolDesc &) {
    printNotBuilt("A pool");
    return nullptr;
}

std::unique_ptr<RenderPipelineLayout> D3D12Device::createPipelineLayout(const RenderPipelineLayoutDesc &) {
    printNotBuilt("A pipeline layout");
    return nullptr;
}

std::unique_ptr<RenderCommandFence> D3D12Device::createCommandFence() {
    printNotBuilt("A command fence");
    return nullptr;
}

std::unique_ptr<RenderCommandSemaphore> D3D12Device::createCommandSemaphore() {
    printNotBuilt("A command semaphore");
    return nullptr;
}

std::unique_ptr<RenderFramebuffer> D3D12Device::createFramebuffer(const RenderFramebufferDesc &) {
    printNotBuilt("A framebuffer");
    return nullptr;
}

std::unique_ptr<RenderQueryPool> D3D12Device::createQueryPool(uint32_t) {
    printNotBuilt("A query pool");
    return nullptr;
}

} // namespace lattice
