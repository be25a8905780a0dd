/*
 * Builds a Vulkan descriptor set layout and one descriptor set from a flat list of ranges, then
 * writes one descriptor at a time by a flat index. The layout turns each range into one binding
 * and records, for every flat index, which binding it falls in and the flat index where that
 * binding starts. The set owns its layout and a pool sized for it alone, and its set* methods
 * resolve a flat index through fillWrite into a binding number and array element. When the last
 * range is boundless, its binding gets update-after-bind, partially bound and variable-count
 * flags, and the set is allocated with the boundless size.
 */
#include "lattice/vulkan_backend.h"
#include "vulkan_convert.h"

#include <algorithm>

namespace lattice {

VulkanDescriptorSetLayout::VulkanDescriptorSetLayout(VulkanDevice *device, const RenderDescriptorSetDesc &desc)
    : device(device) {
    // Scratch storage reused by every layout built on the same thread. It is read only while
    // vkCreateDescriptorSetLayout runs, and the pointers into it are cleared from bindings at the
    // end.
    thread_local std::vector<VkSampler> immutableSamplers;
    thread_local std::vector<VkDescriptorBindingFlags> bindingFlags;

    // Immutable sampler handles must stay put while the bindings point at them.
    size_t samplerCount = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        if (desc.descriptorRanges[i].immutableSampler != nullptr) samplerCount += desc.descriptorRanges[i].count;
    }
    immutableSamplers.clear();
    // Reserving the full total means push_back below never reallocates. The pointer data() +
    // first, taken for an earlier binding, still points at its handles after later bindings
    // append.
    immutableSamplers.reserve(samplerCount);

    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[i];
        VkDescriptorSetLayoutBinding binding{};
        binding.binding = range.binding;
        binding.descriptorType = toVk(range.type);
        binding.descriptorCount = range.count;
        binding.stageFlags = VK_SHADER_STAGE_ALL;
        if (range.immutableSampler != nullptr) {
            const size_t first = immutableSamplers.size();
            for (uint32_t j = 0; j < range.count; j++) {
                const auto *sampler = static_cast<const VulkanSampler *>(range.immutableSampler[j]);
                immutableSamplers.push_back(sampler != nullptr ? sampler->sampler : VK_NULL_HANDLE);
            }
            binding.pImmutableSamplers = immutableSamplers.data() + first;
        }
        // base is the flat index of this range's first descriptor. Example: ranges of counts 2 and
        // 3 give indices 0 and 1 base 0 and binding slot 0, and indices 2, 3 and 4 base 2 and
        // binding slot 1. Index 3 therefore becomes array element 1 of the second binding.
        const uint32_t base = uint32_t(descriptorIndexBases.size());
        for (uint32_t j = 0; j < range.count; j++) {
            descriptorIndexBases.push_back(base);
            descriptorBindingIndices.push_back(uint32_t(bindings.size()));
        }
        // bindings is kept as a member; fillWrite later reads the binding number and descriptor
        // type from it.
        bindings.push_back(binding);
    }

    VkDescriptorSetLayoutCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    VkDescriptorSetLayoutBindingFlagsCreateInfo flagsInfo{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_BINDING_FLAGS_CREATE_INFO};
    // Only the last binding gets these flags, which matches VulkanDescriptorSet allocating a
    // variable count for that range alone. The layout also needs the update-after-bind pool flag;
    // createDescriptorPool sets the matching flag on the pool.
    if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
        bindingFlags.assign(desc.descriptorRangesCount, 0);
        bindingFlags.back() = VK_DESCRIPTOR_BINDING_UPDATE_AFTER_BIND_BIT | VK_DESCRIPTOR_BINDING_PARTIALLY_BOUND_BIT |
                              VK_DESCRIPTOR_BINDING_VARIABLE_DESCRIPTOR_COUNT_BIT;
        flagsInfo.bindingCount = uint32_t(bindingFlags.size());
        flagsInfo.pBindingFlags = bindingFlags.data();
        info.pNext = &flagsInfo;
        info.flags = VK_DESCRIPTOR_SET_LAYOUT_CREATE_UPDATE_AFTER_BIND_POOL_BIT;
    }
    info.bindingCount = uint32_t(bindings.size());
    info.pBindings = bindings.data();
    VkResult res = vkCreateDescriptorSetLayout(device->device, &info, nullptr, &descriptorSetLayout);
    // The handle is nulled on failure. VulkanDescriptorSet checks it and stops before making a
    // pool, and the destructor skips it.
    if (res != VK_SUCCESS) {
        descriptorSetLayout = VK_NULL_HANDLE;
        reportVkFailure("vkCreateDescriptorSetLayout", res);
    }
    // Without this, the kept bindings would point into the thread-local sampler scratch, which the
    // next layout built on this thread overwrites.
    for (VkDescriptorSetLayoutBinding &binding : bindings) {
        binding.pImmutableSamplers = nullptr;
    }
}

VulkanDescriptorSetLayout::~VulkanDescriptorSetLayout() {
    if (descriptorSetLayout != VK_NULL_HANDLE) {
        vkDestroyDescriptorSetLayout(device->device, descriptorSetLayout, nullptr);
    }
}

VulkanDescriptorSet::VulkanDescriptorSet(VulkanDevice *device, const RenderDescriptorSetDesc &desc) : device(device) {
    // Per-type totals become the pool sizes; ranges that share a descriptor type add up.
    std::unordered_map<VkDescriptorType, uint32_t> typeCounts;
    uint32_t boundlessCount = 0;
    for (uint32_t i = 0; i < desc.descriptorRangesCount; i++) {
        const RenderDescriptorRange &range = desc.descriptorRanges[i];
        const bool boundless = desc.lastRangeIsBoundless && i + 1 == desc.descriptorRangesCount;
        if (boundless) {
            // A boundless size of zero is raised to one. This count sizes the pool and is also the
            // variable descriptor count used at allocation.
            boundlessCount = std::max(desc.boundlessRangeSize, 1u);
            typeCounts[toVk(range.type)] += boundlessCount;
        } else {
            typeCounts[toVk(range.type)] += range.count;
        }
    }

    // The layout is made before the early returns, so writableDescriptorCount and the index maps
    // exist even when creation fails later.
    setLayout = std::make_unique<VulkanDescriptorSetLayout>(device, desc);
    writableDescriptorCount = uint32_t(setLayout->descriptorBindingIndices.size());
    if (desc.lastRangeIsBoundless && desc.descriptorRangesCount > 0) {
        const uint32_t lastCount = desc.descriptorRanges[desc.descriptorRangesCount - 1].count;
        // Writable indices stop at the boundless size, not at the declared count of the last
        // range. Example: counts 4 and 100 with boundlessRangeSize 10 give 104 - 100 + 10 = 14
        // writable indices.
        writableDescriptorCount = writableDescriptorCount - lastCount + std::min(lastCount, boundlessCount);
    }
    // Returning here skips pool creation and allocation, so no set is made; createDescriptorSet
    // treats that as failure.
    if (setLayout->descriptorSetLayout == VK_NULL_HANDLE) {
        return;
    }
    descriptorPool = createDescriptorPool(device, typeCounts, desc.lastRangeIsBoundless);
    if (descriptorPool == VK_NULL_HANDLE) {
        return;
    }

    VkDescriptorSetAllocateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    VkDescriptorSetVariableDescriptorCountAllocateInfo countInfo{
        VK_STRUCTURE_TYPE_DESCRIPTOR_SET_VARIABLE_DESCRIPTOR_COUNT_ALLOCATE_INFO};
    // A variable-count layout needs its count supplied at allocation. boundlessCount stays alive
    // until vkAllocateDescriptorSets reads it below.
    if (desc.lastRangeIsBoundless) {
        countInfo.descriptorSetCount = 1;
        countInfo.pDescriptorCounts = &boundlessCount;
        info.pNext = &countInfo;
    }
    info.descriptorPool = descriptorPool;
    info.descriptorSetCount = 1;
    info.pSetLayouts = &setLayout->descriptorSetLayout;
    VkResult res = vkAllocateDescriptorSets(device->device, &info, &descriptorSet);
    if (res != VK_SUCCESS) {
        descriptorSet = VK_NULL_HANDLE;
        reportVkFailure("vkAllocateDescriptorSets", res);
    }
}

// Destroying the pool frees the set allocated from it, so the set is not freed on its own; the
// layout is released after its pool.
VulkanDescriptorSet::~VulkanDescriptorSet() {
    if (descriptorPool != VK_NULL_HANDLE) {
        vkDestroyDescriptorPool(device->device, descriptorPool, nullptr);
    }
    setLayout.reset();
}

VkDescriptorPool VulkanDescriptorSet::createDescriptorPool(VulkanDevice *device,
                                                           const std::unordered_map<VkDescriptorType, uint32_t> &typeCounts,
                                                           bool updateAfterBind) {
    // Scratch list reused per thread and refilled on each call from the type totals.
    thread_local std::vector<VkDescriptorPoolSize> sizes;
    sizes.clear();
    for (const auto &[type, count] : typeCounts) {
        sizes.push_back({type, count});
    }
    VkDescriptorPoolCreateInfo info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    // Each pool serves exactly one set and holds exactly the counted descriptors of each type.
    info.maxSets = 1;
    info.poolSizeCount = uint32_t(sizes.size());
    info.pPoolSizes = sizes.data();
    // A set whose layout was made with the update-after-bind pool flag must be allocated from a
    // pool created with this flag.
    if (updateAfterBind) {
        info.flags = VK_DESCRIPTOR_POOL_CREATE_UPDATE_AFTER_BIND_BIT;
    }
    VkDescriptorPool pool = VK_NULL_HANDLE;
    VkResult res = vkCreateDescriptorPool(device->device, &info, nullptr, &pool);
    if (res != VK_SUCCESS) {
        reportVkFailure("vkCreateDescriptorPool", res);
        return VK_NULL_HANDLE;
    }
    return pool;
}

bool VulkanDescriptorSet::fillWrite(uint32_t descriptorIndex, VkWriteDescriptorSet &write) const {
    // Writing past the layout would reach another set's descriptors in the driver.
    if (descriptorSet == VK_NULL_HANDLE || descriptorIndex >= writableDescriptorCount) {
        return false;
    }
    // Two lookups: descriptorBindingIndices gives the binding, and descriptorIndexBases gives the
    // flat index where that binding's array starts.
    const VkDescriptorSetLayoutBinding &binding = setLayout->bindings[setLayout->descriptorBindingIndices[descriptorIndex]];
    write = VkWriteDescriptorSet{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = descriptorSet;
    write.dstBinding = binding.binding;
    write.dstArrayElement = descriptorIndex - setLayout->descriptorIndexBases[descriptorIndex];
    // Each write touches one array element; the caller then fills the info pointer that matches
    // the descriptor type.
    write.descriptorCount = 1;
    write.descriptorType = binding.descriptorType;
    return true;
}

void VulkanDescriptorSet::setBuffer(uint32_t descriptorIndex, const RenderBuffer *buffer, uint64_t bufferSize,
                                    const RenderBufferStructuredView *bufferStructuredView,
                                    const RenderBufferFormattedView *bufferFormattedView) {
    VkWriteDescriptorSet write;
    if (buffer == nullptr || !fillWrite(descriptorIndex, write)) {
        return;
    }
    const auto *vkBuffer = static_cast<const VulkanBuffer *>(buffer);
    VkDescriptorBufferInfo info{};
    info.buffer = vkBuffer->buffer;
    // A bufferSize of zero uses the buffer's full described size as the range.
    info.range = bufferSize != 0 ? bufferSize : vkBuffer->desc.size;
    // The offset comes from the structured view as firstElement times stride; element 10 with a
    // 16-byte stride starts at byte 160. When a formatted view is given, it takes precedence and
    // no offset is written.
    if (bufferStructuredView != nullptr && bufferFormattedView == nullptr) {
        info.offset = uint64_t(bufferStructuredView->firstElement) * bufferStructuredView->structureByteStride;
    }
    VkBufferView texelView = VK_NULL_HANDLE;
    // A formatted view turns this into a texel-buffer write through its buffer view. texelView and
    // info are locals that vkUpdateDescriptorSets reads during the call, so they only need to live
    // until it returns.
    if (bufferFormattedView != nullptr) {
        texelView = static_cast<const VulkanBufferFormattedView *>(bufferFormattedView)->bufferView;
        write.pTexelBufferView = &texelView;
    } else {
        write.pBufferInfo = &info;
    }
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setTexture(uint32_t descriptorIndex, const RenderTexture *texture,
                                     RenderTextureLayout textureLayout, const RenderTextureView *textureView) {
    VkWriteDescriptorSet write;
    if (texture == nullptr || !fillWrite(descriptorIndex, write)) {
        return;
    }
    VkDescriptorImageInfo info{};
    // An explicit view takes precedence; otherwise the texture's own default view is written.
    info.imageView = textureView != nullptr ? static_cast<const VulkanTextureView *>(textureView)->imageView
                                            : static_cast<const VulkanTexture *>(texture)->imageView;
    info.imageLayout = toVk(textureLayout);
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setSampler(uint32_t descriptorIndex, const RenderSampler *sampler) {
    VkWriteDescriptorSet write;
    if (sampler == nullptr || !fillWrite(descriptorIndex, write)) {
        return;
    }
    VkDescriptorImageInfo info{};
    info.sampler = static_cast<const VulkanSampler *>(sampler)->sampler;
    // Sampler-only descriptors ignore the image layout, so UNDEFINED carries no meaning here.
    info.imageLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    write.pImageInfo = &info;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

void VulkanDescriptorSet::setAccelerationStructure(uint32_t descriptorIndex,
                                                   const RenderAccelerationStructure *accelerationStructure) {
    VkWriteDescriptorSet write;
    if (accelerationStructure == nullptr || !fillWrite(descriptorIndex, write)) {
        return;
    }
    VkAccelerationStructureKHR handle =
        static_cast<const VulkanAccelerationStructure *>(accelerationStructure)->accelerationStructure;
    VkWriteDescriptorSetAccelerationStructureKHR asWrite{
        VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET_ACCELERATION_STRUCTURE_KHR};
    // This count must equal write.descriptorCount, which fillWrite set to 1. The structure reaches
    // the driver through write.pNext.
    asWrite.accelerationStructureCount = 1;
    asWrite.pAccelerationStructures = &handle;
    write.pNext = &asWrite;
    vkUpdateDescriptorSets(device->device, 1, &write, 0, nullptr);
}

} // namespace lattice
