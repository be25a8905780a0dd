// A device for renderer tests that passes every call to another device (the recording null
// device, usually), keeps the descriptions of what was created so a test can read them, and can
// refuse chosen creations the way a driver does: the call returns null.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lattice/render_interface.h"

namespace prism_test {

// Values of one created pipeline layout, copied out of its description: the push-constant ranges,
// and per set the binding and type of each range.
struct CreatedLayout {
    std::vector<lattice::RenderPushConstantRange> pushConstants;
    // Per set: (binding, type) of each range.
    std::vector<std::vector<std::pair<uint32_t, lattice::RenderDescriptorRangeType>>> sets;
};

// Wraps another device and overrides every device call; watched creations go through refused() and
// record into the public fields, the rest only forward.
class ObservingDevice : public lattice::RenderDevice {
public:
    // Takes ownership of the inner device, which lives as long as this one.
    explicit ObservingDevice(std::unique_ptr<lattice::RenderDevice> inner) : inner_(std::move(inner)) {}

    // Creations whose kind ("sampler", "layout", "shader", "compute", "graphics") and running
    // number of that kind (from 0) make this true return null.
    std::function<bool(const std::string &kind, size_t index)> refuse;

    // One copy per createSampler call, in call order, refused ones included.
    std::vector<lattice::RenderSamplerDesc> samplers;
    // One per createPipelineLayout call, refused ones included.
    std::vector<CreatedLayout> layouts;
    // One per createGraphicsPipeline call, refused ones included.
    std::vector<lattice::RenderGraphicsPipelineDesc> graphicsPipelines;
    // shaderEntries and shaderSizes grow together, one element each per createShader call; a null
    // entry point is kept as an empty string.
    std::vector<std::string> shaderEntries;
    std::vector<uint64_t> shaderSizes;
    // Number of createComputePipeline calls, refused ones included.
    size_t computePipelines = 0;

    // createDescriptorSet, like every creation outside refuse's kinds, is only forwarded.
    std::unique_ptr<lattice::RenderDescriptorSet> createDescriptorSet(const lattice::RenderDescriptorSetDesc &desc) override;
    std::unique_ptr<lattice::RenderShader> createShader(const void *data, uint64_t size, const char *entryPointName,
                                                        lattice::RenderShaderFormat format) override;
    std::unique_ptr<lattice::RenderSampler> createSampler(const lattice::RenderSamplerDesc &desc) override;
    std::unique_ptr<lattice::RenderPipeline> createComputePipeline(const lattice::RenderComputePipelineDesc &desc) override;
    std::unique_ptr<lattice::RenderPipeline> createGraphicsPipeline(const lattice::RenderGraphicsPipelineDesc &desc) override;
    std::unique_ptr<lattice::RenderPipeline> createRaytracingPipeline(const lattice::RenderRaytracingPipelineDesc &desc,
                                                                      const lattice::RenderPipeline *previous) override;
    std::unique_ptr<lattice::RenderCommandQueue> createCommandQueue(lattice::RenderCommandListType type) override;
    std::unique_ptr<lattice::RenderBuffer> createBuffer(const lattice::RenderBufferDesc &desc) override;
    std::unique_ptr<lattice::RenderTexture> createTexture(const lattice::RenderTextureDesc &desc) override;
    std::unique_ptr<lattice::RenderAccelerationStructure> createAccelerationStructure(
        const lattice::RenderAccelerationStructureDesc &desc) override;
    std::unique_ptr<lattice::RenderPool> createPool(const lattice::RenderPoolDesc &desc) override;
    std::unique_ptr<lattice::RenderPipelineLayout> createPipelineLayout(const lattice::RenderPipelineLayoutDesc &desc) override;
    std::unique_ptr<lattice::RenderCommandFence> createCommandFence() override;
    std::unique_ptr<lattice::RenderCommandSemaphore> createCommandSemaphore() override;
    std::unique_ptr<lattice::RenderFramebuffer> createFramebuffer(const lattice::RenderFramebufferDesc &desc) override;
    std::unique_ptr<lattice::RenderQueryPool> createQueryPool(uint32_t queryCount) override;
    void setBottomLevelASBuildInfo(lattice::RenderBottomLevelASBuildInfo &buildInfo,
                                   const lattice::RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                   bool preferFastBuild, bool preferFastTrace) override;
    void setTopLevelASBuildInfo(lattice::RenderTopLevelASBuildInfo &buildInfo,
                                const lattice::RenderTopLevelASInstance *instances, uint32_t instanceCount,
                                bool preferFastBuild, bool preferFastTrace) override;
    void setShaderBindingTableInfo(lattice::RenderShaderBindingTableInfo &tableInfo,
                                   const lattice::RenderShaderBindingGroups &groups,
                                   const lattice::RenderPipeline *pipeline,
                                   lattice::RenderDescriptorSet *const *descriptorSets) override;
    const lattice::RenderDeviceCapabilities &getCapabilities() const override;
    const lattice::RenderDeviceDescription &getDescription() const override;
    uint32_t getSampleCountsSupported(lattice::RenderFormat format) const override;
    bool queryReservedA() const override;
    bool queryReservedB() const override;
    // retire, like the queries, goes straight to the inner device.
    void retire(lattice::RetiredObject object) override;
    lattice::RenderDeviceStatus getStatus() const override;

private:
    // Counts this call of the kind and reports whether refuse rejects it.
    bool refused(const std::string &kind);

    // Receives every forwarded call.
    std::unique_ptr<lattice::RenderDevice> inner_;
    // (kind, calls so far) pairs in first-seen order; they only grow, so indices never restart
    // within one device.
    std::vector<std::pair<std::string, size_t>> counts_;
};

} // namespace prism_test
