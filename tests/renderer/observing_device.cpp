/*
 * Implements the test device: watched creations (shaders, samplers, compute and graphics
 * pipelines, layouts) first record what a test may read, then ask refused() whether this call
 * fails, and only otherwise forward to the inner device. All other creations and every query go
 * straight to the inner device and return its results.
 */
#include "observing_device.h"

namespace prism_test {

using namespace lattice;

// Counts calls per kind in a short list searched linearly: the first call of a kind adds it with
// count 1 and gets index 0, later calls get the count before incrementing, so the third "sampler"
// gets 2.
bool ObservingDevice::refused(const std::string &kind) {
    size_t index = 0;
    bool found = false;
    for (auto &[name, count] : counts_) {
        if (name == kind) {
            index = count++;
            found = true;
        }
    }
    // Counting happens even with no refuse set, so the index is always the running number of that
    // kind's calls.
    if (!found) counts_.emplace_back(kind, 1);
    // An empty refuse converts to false, so nothing is refused by default.
    return refuse && refuse(kind, index);
}

std::unique_ptr<RenderDescriptorSet> ObservingDevice::createDescriptorSet(const RenderDescriptorSetDesc &desc) {
    return inner_->createDescriptorSet(desc);
}

std::unique_ptr<RenderShader> ObservingDevice::createShader(const void *data, uint64_t size, const char *entry,
                                                             RenderShaderFormat format) {
    // A null entry point is stored as an empty string; recording comes before the refusal check,
    // so refused shaders are listed too.
    shaderEntries.emplace_back(entry != nullptr ? entry : "");
    shaderSizes.push_back(size);
    if (refused("shader")) return nullptr;
    return inner_->createShader(data, size, entry, format);
}

std::unique_ptr<RenderSampler> ObservingDevice::createSampler(const RenderSamplerDesc &desc) {
    samplers.push_back(desc);
    if (refused("sampler")) return nullptr;
    return inner_->createSampler(desc);
}

std::unique_ptr<RenderPipeline> ObservingDevice::createComputePipeline(const RenderComputePipelineDesc &desc) {
    // Counted even when the call is refused.
    computePipelines++;
    if (refused("compute")) return nullptr;
    return inner_->createComputePipeline(desc);
}

std::unique_ptr<RenderPipeline> ObservingDevice::createGraphicsPipeline(const RenderGraphicsPipelineDesc &desc) {
    graphicsPipelines.push_back(desc);
    if (refused("graphics")) return nullptr;
    return inner_->createGraphicsPipeline(desc);
}

std::unique_ptr<RenderPipeline> ObservingDevice::createRaytracingPipeline(const RenderRaytracingPipelineDesc &desc,
                                                                           const RenderPipeline *previous) {
    // Raytracing pipelines are neither recorded nor refusable.
    return inner_->createRaytracingPipeline(desc, previous);
}

// Queues, buffers, textures and the other creations below are forwarded untouched.
std::unique_ptr<RenderCommandQueue> ObservingDevice::createCommandQueue(RenderCommandListType type) {
    return inner_->createCommandQueue(type);
}

std::unique_ptr<RenderBuffer> ObservingDevice::createBuffer(const RenderBufferDesc &desc) {
    return inner_->createBuffer(desc);
}

std::unique_ptr<RenderTexture> ObservingDevice::createTexture(const RenderTextureDesc &desc) {
    return inner_->createTexture(desc);
}

std::unique_ptr<RenderAccelerationStructure> ObservingDevice::createAccelerationStructure(
    const RenderAccelerationStructureDesc &desc) {
    return inner_->createAccelerationStructure(desc);
}

std::unique_ptr<RenderPool> ObservingDevice::createPool(const RenderPoolDesc &desc) {
    return inner_->createPool(desc);
}

std::unique_ptr<RenderPipelineLayout> ObservingDevice::createPipelineLayout(const RenderPipelineLayoutDesc &desc) {
    CreatedLayout layout;
    // The description's arrays are copied into vectors the test can read after the call returns.
    layout.pushConstants.assign(desc.pushConstantRanges, desc.pushConstantRanges + desc.pushConstantRangesCount);
    for (uint32_t s = 0; s < desc.descriptorSetDescsCount; s++) {
        const RenderDescriptorSetDesc &set = desc.descriptorSetDescs[s];
        auto &ranges = layout.sets.emplace_back();
        // Only the binding and type of each range are kept.
        for (uint32_t r = 0; r < set.descriptorRangesCount; r++) {
            ranges.emplace_back(set.descriptorRanges[r].binding, set.descriptorRanges[r].type);
        }
    }
    // Stored before the refusal check, like every other watched kind.
    layouts.push_back(std::move(layout));
    if (refused("layout")) return nullptr;
    return inner_->createPipelineLayout(desc);
}

std::unique_ptr<RenderCommandFence> ObservingDevice::createCommandFence() { return inner_->createCommandFence(); }

std::unique_ptr<RenderCommandSemaphore> ObservingDevice::createCommandSemaphore() {
    return inner_->createCommandSemaphore();
}

std::unique_ptr<RenderFramebuffer> ObservingDevice::createFramebuffer(const RenderFramebufferDesc &desc) {
    return inner_->createFramebuffer(desc);
}

std::unique_ptr<RenderQueryPool> ObservingDevice::createQueryPool(uint32_t queryCount) {
    return inner_->createQueryPool(queryCount);
}

void ObservingDevice::setBottomLevelASBuildInfo(RenderBottomLevelASBuildInfo &buildInfo,
                                                 const RenderBottomLevelASMesh *meshes, uint32_t meshCount,
                                                 bool preferFastBuild, bool preferFastTrace) {
    inner_->setBottomLevelASBuildInfo(buildInfo, meshes, meshCount, preferFastBuild, preferFastTrace);
}

void ObservingDevice::setTopLevelASBuildInfo(RenderTopLevelASBuildInfo &buildInfo,
                                              const RenderTopLevelASInstance *instances, uint32_t instanceCount,
                                              bool preferFastBuild, bool preferFastTrace) {
    inner_->setTopLevelASBuildInfo(buildInfo, instances, instanceCount, preferFastBuild, preferFastTrace);
}

void ObservingDevice::setShaderBindingTableInfo(RenderShaderBindingTableInfo &tableInfo,
                                                 const RenderShaderBindingGroups &groups,
                                                 const RenderPipeline *pipeline,
                                                 RenderDescriptorSet *const *descriptorSets) {
    inner_->setShaderBindingTableInfo(tableInfo, groups, pipeline, descriptorSets);
}

// Capabilities come from the inner device, so the inner device chosen by a test decides what the
// renderer sees.
const RenderDeviceCapabilities &ObservingDevice::getCapabilities() const { return inner_->getCapabilities(); }
const RenderDeviceDescription &ObservingDevice::getDescription() const { return inner_->getDescription(); }
uint32_t ObservingDevice::getSampleCountsSupported(RenderFormat format) const {
    return inner_->getSampleCountsSupported(format);
}
bool ObservingDevice::queryReservedA() const { return inner_->queryReservedA(); }
bool ObservingDevice::queryReservedB() const { return inner_->queryReservedB(); }
void ObservingDevice::retire(RetiredObject object) { inner_->retire(std::move(object)); }
RenderDeviceStatus ObservingDevice::getStatus() const { return inner_->getStatus(); }

} // namespace prism_test
