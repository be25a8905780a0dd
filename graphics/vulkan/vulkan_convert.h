// Translation of the layer's values to Vulkan, and the small selection and layout rules of the
// back end, kept free of live Vulkan objects so they can be checked on their own.
#pragma once

#include <volk.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lattice/render_types.h"

namespace lattice {

// A value outside an enumeration's listed range; no valid Vulkan value.
constexpr uint32_t VulkanInvalidValue = 0x7FFFFFFF;

VkFormat toVk(RenderFormat format);
VkImageType toVk(RenderTextureDimension dimension);
VkImageViewType toImageViewType(RenderTextureViewDimension dimension, uint32_t arraySize);
VkImageViewType toImageViewType(RenderTextureDimension dimension, uint32_t arraySize);
VkImageTiling toVk(RenderTextureArrangement arrangement);
VkComponentSwizzle toVk(RenderSwizzle swizzle);
VkFilter toVk(RenderFilter filter);
VkSamplerMipmapMode toVk(RenderMipmapMode mode);
VkSamplerAddressMode toVk(RenderTextureAddressMode mode);
VkCompareOp toVk(RenderComparisonFunction function);
VkBorderColor toVk(RenderBorderColor color);
VkDescriptorType toVk(RenderDescriptorRangeType type);
VkAccelerationStructureTypeKHR toVk(RenderAccelerationStructureType type);
VkIndexType toIndexType(RenderFormat format);
VkImageLayout toVk(RenderTextureLayout layout);
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags);
VkShaderStageFlagBits toVk(RenderRaytracingPipelineLibrarySymbolType type);
VkVertexInputRate toVk(RenderInputSlotClassification classification);
VkPrimitiveTopology toVk(RenderPrimitiveTopology topology);
VkCullModeFlags toVk(RenderCullMode mode);
VkFrontFace toVk(RenderFrontFace face);
VkStencilOp toVk(RenderStencilOp op);
VkBlendFactor toVk(RenderBlend blend);
VkBlendOp toVk(RenderBlendOperation op);
VkLogicOp toVk(RenderLogicOperation op);

VkBufferUsageFlags toBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress);
VkPipelineStageFlags toPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing);
VkImageAspectFlags textureAspect(RenderTextureFlags flags, RenderFormat format);
// The stages a submission on a queue of `type` holds back until a wait semaphore is signalled.
VkPipelineStageFlags semaphoreWaitStages(RenderCommandListType type, bool geometryShader, bool raytracing);

constexpr uint64_t alignUp(uint64_t value, uint64_t alignment) {
    return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Prints "<call> failed with error code 0x<res>." to standard error.
inline void reportVkFailure(const char *call, VkResult res) {
    std::fprintf(stderr, "%s failed with error code 0x%X.\n", call, static_cast<uint32_t>(res));
}

// ---- Selection and layout rules ------------------------------------------------------------

struct VulkanDeviceCandidate {
    std::string name;
    VkPhysicalDeviceType type = VK_PHYSICAL_DEVICE_TYPE_OTHER;
};

// The index of the device to use, or -1 when none qualifies.
int choosePhysicalDevice(const std::vector<VulkanDeviceCandidate> &devices, const std::string &preferredName);

// Families for DIRECT, COMPUTE and COPY, in that order.
std::array<uint32_t, 3> chooseQueueFamilies(const std::vector<VkQueueFamilyProperties> &families);

uint32_t clampSwapChainTextureCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount);

// Ticks to nanoseconds with the period held to 16 fractional bits.
uint64_t timestampToNanoseconds(uint64_t ticks, float timestampPeriod);

float sampleLocationCoordinate(int8_t value, float rangeMin, float rangeMax);

// Region layout of a shader binding table; returns the table size before rounding to 256.
struct ShaderBindingTableLayout {
    RenderShaderBindingGroupsInfo groups;
    uint64_t tableSize = 0;
};
ShaderBindingTableLayout layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment,
                                                  uint32_t baseAlignment, const uint32_t programCounts[4]);

} // namespace lattice
