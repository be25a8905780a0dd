/*
 * Translates the renderer's abstract enums and flag sets into Vulkan values, and holds a few
 * Vulkan-side rules for choosing devices, queues and layouts. Most enum conversions index a static
 * table by the enum's integer value minus its first value, either through pick or through an
 * inline range check, so each table's order must match its enum's order exactly. Values outside a
 * table's range become VulkanInvalidValue cast to the target type, though a few conversions fall
 * back to a Vulkan undefined, identity or zero value instead. Flag conversions OR together one
 * Vulkan bit per input bit, and semaphoreWaitStages reuses toPipelineStages. Apart from constant
 * tables, the functions keep no state, so they can be called in any order.
 */
#include "vulkan_convert.h"

#include <algorithm>
#include <bit>

namespace lattice {

namespace {

// Returns table[value - first] when value lies in [first, first + N) and VulkanInvalidValue
// otherwise. The || short-circuits, so value - first is only computed once value >= first, and the
// unsigned subtraction cannot wrap. For first = 1 and N = 3: value 0 is invalid, 1 gives table[0],
// 3 gives table[2], and 4 is invalid.
template <typename T, size_t N>
T pick(uint32_t value, uint32_t first, const T (&table)[N]) {
    if (value < first || value - first >= N) {
        return static_cast<T>(VulkanInvalidValue);
    }
    return table[value - first];
}

} // namespace

// Enum values 1 through 74 map to table[value - 1], and 0 or anything past 74 gives
// VK_FORMAT_UNDEFINED. Several neighbouring entries repeat the same VkFormat, so distinct
// RenderFormat values can share one Vulkan format. Position in the table decides the match, so
// inserting an entry shifts every later format.
VkFormat toVk(RenderFormat format) {
    static constexpr VkFormat table[] = {
        VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT, VK_FORMAT_R32G32B32A32_UINT,
        VK_FORMAT_R32G32B32A32_SINT,
        VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32_SINT,
        VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_SFLOAT, VK_FORMAT_R16G16B16A16_UNORM,
        VK_FORMAT_R16G16B16A16_UINT, VK_FORMAT_R16G16B16A16_SNORM, VK_FORMAT_R16G16B16A16_SINT,
        VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32_SINT,
        VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_R8G8B8A8_UINT, VK_FORMAT_R8G8B8A8_SNORM,
        VK_FORMAT_R8G8B8A8_SINT,
        VK_FORMAT_B8G8R8A8_UNORM,
        VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_SFLOAT, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16_UINT,
        VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16_SINT,
        VK_FORMAT_R32_SFLOAT, VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_R32_SFLOAT,
        VK_FORMAT_R32_UINT, VK_FORMAT_R32_SINT,
        VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8_SINT,
        VK_FORMAT_R16_SFLOAT, VK_FORMAT_R16_SFLOAT, VK_FORMAT_D16_UNORM, VK_FORMAT_R16_UNORM, VK_FORMAT_R16_UINT,
        VK_FORMAT_R16_SNORM, VK_FORMAT_R16_SINT,
        VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UNORM, VK_FORMAT_R8_UINT, VK_FORMAT_R8_SNORM, VK_FORMAT_R8_SINT,
        VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_UNORM_BLOCK, VK_FORMAT_BC1_RGBA_SRGB_BLOCK,
        VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_UNORM_BLOCK, VK_FORMAT_BC2_SRGB_BLOCK,
        VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_UNORM_BLOCK, VK_FORMAT_BC3_SRGB_BLOCK,
        VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_UNORM_BLOCK, VK_FORMAT_BC4_SNORM_BLOCK,
        VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_UNORM_BLOCK, VK_FORMAT_BC5_SNORM_BLOCK,
        VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_UFLOAT_BLOCK, VK_FORMAT_BC6H_SFLOAT_BLOCK,
        VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_UNORM_BLOCK, VK_FORMAT_BC7_SRGB_BLOCK,
    };
    // Ties the table length to the hard-coded 74 in the range check below, so adding or dropping
    // an entry without updating both fails to compile.
    static_assert(std::size(table) == 74);
    const uint32_t value = static_cast<uint32_t>(format);
    return (value >= 1 && value <= 74) ? table[value - 1] : VK_FORMAT_UNDEFINED;
}

// One-based: 1 gives 1D, 2 gives 2D and 3 gives 3D, while 0 or anything larger gives the invalid
// value.
VkImageType toVk(RenderTextureDimension dimension) {
    static constexpr VkImageType table[] = {VK_IMAGE_TYPE_1D, VK_IMAGE_TYPE_2D, VK_IMAGE_TYPE_3D};
    return pick(static_cast<uint32_t>(dimension), 1, table);
}

// Array view types are chosen from the layer count. 1D and 2D become arrays above one layer. Cube
// becomes a cube array only above six layers, because one cube already uses six: arraySize 6 gives
// CUBE and 12 gives CUBE_ARRAY. 3D ignores arraySize.
VkImageViewType toImageViewType(RenderTextureViewDimension dimension, uint32_t arraySize) {
    switch (dimension) {
    case RenderTextureViewDimension::TEXTURE_1D:
        return arraySize > 1 ? VK_IMAGE_VIEW_TYPE_1D_ARRAY : VK_IMAGE_VIEW_TYPE_1D;
    case RenderTextureViewDimension::TEXTURE_2D:
        return arraySize > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    case RenderTextureViewDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    case RenderTextureViewDimension::TEXTURE_CUBE:
        return arraySize > 6 ? VK_IMAGE_VIEW_TYPE_CUBE_ARRAY : VK_IMAGE_VIEW_TYPE_CUBE;
    default:
        return static_cast<VkImageViewType>(VulkanInvalidValue);
    }
}

// Forwards 1D and 2D to the view-dimension overload so that arraySize still selects array views.
// This overload has no cube case, so cube views must be built through the other overload.
VkImageViewType toImageViewType(RenderTextureDimension dimension, uint32_t arraySize) {
    switch (dimension) {
    case RenderTextureDimension::TEXTURE_1D:
        return toImageViewType(RenderTextureViewDimension::TEXTURE_1D, arraySize);
    case RenderTextureDimension::TEXTURE_2D:
        return toImageViewType(RenderTextureViewDimension::TEXTURE_2D, arraySize);
    case RenderTextureDimension::TEXTURE_3D:
        return VK_IMAGE_VIEW_TYPE_3D;
    default:
        return static_cast<VkImageViewType>(VulkanInvalidValue);
    }
}

// Zero-based, unlike most tables here: 0 gives OPTIMAL, 1 gives LINEAR, and 2 or more gives the
// invalid value.
VkImageTiling toVk(RenderTextureArrangement arrangement) {
    static constexpr VkImageTiling table[] = {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR};
    return pick(static_cast<uint32_t>(arrangement), 0, table);
}

// Values 1 through 6 map to ZERO, ONE, R, G, B and A. Anything else, including 0, falls back to
// IDENTITY, so the channel keeps its own component instead of receiving an invalid value.
VkComponentSwizzle toVk(RenderSwizzle swizzle) {
    static constexpr VkComponentSwizzle table[] = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ONE,
                                                   VK_COMPONENT_SWIZZLE_R,    VK_COMPONENT_SWIZZLE_G,
                                                   VK_COMPONENT_SWIZZLE_B,    VK_COMPONENT_SWIZZLE_A};
    const uint32_t value = static_cast<uint32_t>(swizzle);
    return (value >= 1 && value <= 6) ? table[value - 1] : VK_COMPONENT_SWIZZLE_IDENTITY;
}

// One-based: 1 gives NEAREST and 2 gives LINEAR.
VkFilter toVk(RenderFilter filter) {
    static constexpr VkFilter table[] = {VK_FILTER_NEAREST, VK_FILTER_LINEAR};
    return pick(static_cast<uint32_t>(filter), 1, table);
}

VkSamplerMipmapMode toVk(RenderMipmapMode mode) {
    static constexpr VkSamplerMipmapMode table[] = {VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR};
    return pick(static_cast<uint32_t>(mode), 1, table);
}

// One-based over five modes, from REPEAT at 1 to MIRROR_CLAMP_TO_EDGE at 5.
VkSamplerAddressMode toVk(RenderTextureAddressMode mode) {
    static constexpr VkSamplerAddressMode table[] = {
        VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
        VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_SAMPLER_ADDRESS_MODE_MIRROR_CLAMP_TO_EDGE};
    return pick(static_cast<uint32_t>(mode), 1, table);
}

// One-based: 1 gives NEVER and 8 gives ALWAYS, in the order the table lists.
VkCompareOp toVk(RenderComparisonFunction function) {
    static constexpr VkCompareOp table[] = {
        VK_COMPARE_OP_NEVER,   VK_COMPARE_OP_LESS,      VK_COMPARE_OP_EQUAL,         VK_COMPARE_OP_LESS_OR_EQUAL,
        VK_COMPARE_OP_GREATER, VK_COMPARE_OP_NOT_EQUAL, VK_COMPARE_OP_GREATER_OR_EQUAL, VK_COMPARE_OP_ALWAYS};
    return pick(static_cast<uint32_t>(function), 1, table);
}

VkBorderColor toVk(RenderBorderColor color) {
    static constexpr VkBorderColor table[] = {VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK,
                                              VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK, VK_BORDER_COLOR_FLOAT_OPAQUE_WHITE};
    return pick(static_cast<uint32_t>(color), 1, table);
}

// Entries 7 through 10 all give STORAGE_BUFFER, so four distinct range types share storage-buffer
// descriptors, and 11 gives the acceleration-structure descriptor.
VkDescriptorType toVk(RenderDescriptorRangeType type) {
    static constexpr VkDescriptorType table[] = {
        VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,        VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER,  VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,
        VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,         VK_DESCRIPTOR_TYPE_SAMPLER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,        VK_DESCRIPTOR_TYPE_STORAGE_BUFFER,
        VK_DESCRIPTOR_TYPE_ACCELERATION_STRUCTURE_KHR};
    return pick(static_cast<uint32_t>(type), 1, table);
}

VkAccelerationStructureTypeKHR toVk(RenderAccelerationStructureType type) {
    static constexpr VkAccelerationStructureTypeKHR table[] = {VK_ACCELERATION_STRUCTURE_TYPE_TOP_LEVEL_KHR,
                                                               VK_ACCELERATION_STRUCTURE_TYPE_BOTTOM_LEVEL_KHR};
    return pick(static_cast<uint32_t>(type), 1, table);
}

// Only the three unsigned integer formats can index geometry. 8-bit indices use the value from the
// uint8 index extension, and any other format gives the invalid value.
VkIndexType toIndexType(RenderFormat format) {
    switch (format) {
    case RenderFormat::R32_UINT:
        return VK_INDEX_TYPE_UINT32;
    case RenderFormat::R16_UINT:
        return VK_INDEX_TYPE_UINT16;
    case RenderFormat::R8_UINT:
        return VK_INDEX_TYPE_UINT8_EXT;
    default:
        return static_cast<VkIndexType>(VulkanInvalidValue);
    }
}

// Values 1 through 10 map by position, and entries 6 and 8 and entries 7 and 9 both repeat the
// transfer source and destination layouts. Out-of-range values give UNDEFINED rather than the
// invalid value.
VkImageLayout toVk(RenderTextureLayout layout) {
    static constexpr VkImageLayout table[] = {
        VK_IMAGE_LAYOUT_GENERAL,
        VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
        VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
        VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
        VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
    };
    const uint32_t value = static_cast<uint32_t>(layout);
    return (value >= 1 && value <= 10) ? table[value - 1] : VK_IMAGE_LAYOUT_UNDEFINED;
}

// Walks the bit table and ORs in the Vulkan stage for every renderer bit present. Bits with no row
// are dropped, and an empty set yields 0. For example, VERTEX | PIXEL gives VERTEX_BIT |
// FRAGMENT_BIT.
VkShaderStageFlags toVkShaderStages(RenderShaderStageFlags flags) {
    struct Bit {
        // Renderer stage bit tested against the input flags.
        uint32_t layer;
        VkShaderStageFlags vk;
    };
    static constexpr Bit bits[] = {
        {RenderShaderStageFlag::VERTEX, VK_SHADER_STAGE_VERTEX_BIT},
        {RenderShaderStageFlag::GEOMETRY, VK_SHADER_STAGE_GEOMETRY_BIT},
        {RenderShaderStageFlag::PIXEL, VK_SHADER_STAGE_FRAGMENT_BIT},
        {RenderShaderStageFlag::COMPUTE, VK_SHADER_STAGE_COMPUTE_BIT},
        {RenderShaderStageFlag::RAYGEN, VK_SHADER_STAGE_RAYGEN_BIT_KHR},
        {RenderShaderStageFlag::ANY_HIT, VK_SHADER_STAGE_ANY_HIT_BIT_KHR},
        {RenderShaderStageFlag::CLOSEST_HIT, VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR},
        {RenderShaderStageFlag::MISS, VK_SHADER_STAGE_MISS_BIT_KHR},
        {RenderShaderStageFlag::CALLABLE, VK_SHADER_STAGE_CALLABLE_BIT_KHR},
    };
    VkShaderStageFlags out = 0;
    for (const Bit &bit : bits) {
        if (flags & bit.layer) {
            out |= bit.vk;
        }
    }
    return out;
}

// One-based over six symbol types. Out-of-range values give 0, meaning no stage, rather than the
// invalid value.
VkShaderStageFlagBits toVk(RenderRaytracingPipelineLibrarySymbolType type) {
    static constexpr VkShaderStageFlagBits table[] = {
        VK_SHADER_STAGE_RAYGEN_BIT_KHR,  VK_SHADER_STAGE_MISS_BIT_KHR,         VK_SHADER_STAGE_CLOSEST_HIT_BIT_KHR,
        VK_SHADER_STAGE_ANY_HIT_BIT_KHR, VK_SHADER_STAGE_INTERSECTION_BIT_KHR, VK_SHADER_STAGE_CALLABLE_BIT_KHR};
    const uint32_t value = static_cast<uint32_t>(type);
    return (value >= 1 && value <= 6) ? table[value - 1] : static_cast<VkShaderStageFlagBits>(0);
}

// One-based: 1 gives per-vertex input and 2 gives per-instance input.
VkVertexInputRate toVk(RenderInputSlotClassification classification) {
    static constexpr VkVertexInputRate table[] = {VK_VERTEX_INPUT_RATE_VERTEX, VK_VERTEX_INPUT_RATE_INSTANCE};
    return pick(static_cast<uint32_t>(classification), 1, table);
}

VkPrimitiveTopology toVk(RenderPrimitiveTopology topology) {
    static constexpr VkPrimitiveTopology table[] = {
        VK_PRIMITIVE_TOPOLOGY_POINT_LIST,    VK_PRIMITIVE_TOPOLOGY_LINE_LIST,      VK_PRIMITIVE_TOPOLOGY_LINE_STRIP,
        VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_FAN};
    return pick(static_cast<uint32_t>(topology), 1, table);
}

// One-based: 1 gives NONE, 2 gives FRONT and 3 gives BACK.
VkCullModeFlags toVk(RenderCullMode mode) {
    static constexpr VkCullModeFlags table[] = {VK_CULL_MODE_NONE, VK_CULL_MODE_FRONT_BIT, VK_CULL_MODE_BACK_BIT};
    return pick(static_cast<uint32_t>(mode), 1, table);
}

// Any value other than COUNTER_CLOCKWISE maps to CLOCKWISE, so no invalid value can come out.
VkFrontFace toVk(RenderFrontFace face) {
    return face == RenderFrontFace::COUNTER_CLOCKWISE ? VK_FRONT_FACE_COUNTER_CLOCKWISE : VK_FRONT_FACE_CLOCKWISE;
}

// One-based, in table order from KEEP at 1 to DECREMENT_AND_WRAP at 8.
VkStencilOp toVk(RenderStencilOp op) {
    static constexpr VkStencilOp table[] = {
        VK_STENCIL_OP_KEEP,   VK_STENCIL_OP_ZERO,   VK_STENCIL_OP_REPLACE, VK_STENCIL_OP_INCREMENT_AND_CLAMP,
        VK_STENCIL_OP_DECREMENT_AND_CLAMP, VK_STENCIL_OP_INVERT, VK_STENCIL_OP_INCREMENT_AND_WRAP,
        VK_STENCIL_OP_DECREMENT_AND_WRAP};
    return pick(static_cast<uint32_t>(op), 1, table);
}

// One-based across seventeen factors, so enum order must follow this list exactly.
VkBlendFactor toVk(RenderBlend blend) {
    static constexpr VkBlendFactor table[] = {
        VK_BLEND_FACTOR_ZERO,
        VK_BLEND_FACTOR_ONE,
        VK_BLEND_FACTOR_SRC_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
        VK_BLEND_FACTOR_DST_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA,
        VK_BLEND_FACTOR_DST_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
        VK_BLEND_FACTOR_SRC_ALPHA_SATURATE,
        VK_BLEND_FACTOR_CONSTANT_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_CONSTANT_COLOR,
        VK_BLEND_FACTOR_SRC1_COLOR,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_COLOR,
        VK_BLEND_FACTOR_SRC1_ALPHA,
        VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA,
    };
    return pick(static_cast<uint32_t>(blend), 1, table);
}

VkBlendOp toVk(RenderBlendOperation op) {
    static constexpr VkBlendOp table[] = {VK_BLEND_OP_ADD, VK_BLEND_OP_SUBTRACT, VK_BLEND_OP_REVERSE_SUBTRACT,
                                          VK_BLEND_OP_MIN, VK_BLEND_OP_MAX};
    return pick(static_cast<uint32_t>(op), 1, table);
}

// One-based across sixteen logic operations.
VkLogicOp toVk(RenderLogicOperation op) {
    static constexpr VkLogicOp table[] = {
        VK_LOGIC_OP_CLEAR,       VK_LOGIC_OP_SET,          VK_LOGIC_OP_COPY,          VK_LOGIC_OP_COPY_INVERTED,
        VK_LOGIC_OP_NO_OP,       VK_LOGIC_OP_INVERT,       VK_LOGIC_OP_AND,           VK_LOGIC_OP_NAND,
        VK_LOGIC_OP_OR,          VK_LOGIC_OP_NOR,          VK_LOGIC_OP_XOR,           VK_LOGIC_OP_EQUIVALENT,
        VK_LOGIC_OP_AND_REVERSE, VK_LOGIC_OP_AND_INVERTED, VK_LOGIC_OP_OR_REVERSE,    VK_LOGIC_OP_OR_INVERTED};
    return pick(static_cast<uint32_t>(op), 1, table);
}

// Builds usage bits one flag at a time. The same Vulkan bit may be ORed more than once, as STORAGE
// and UNORDERED_ACCESS both set STORAGE_BUFFER. FORMATTED always adds uniform texel usage, and
// adds storage texel usage only together with STORAGE. For example, STORAGE | FORMATTED gives
// STORAGE_BUFFER | STORAGE_TEXEL_BUFFER | UNIFORM_TEXEL_BUFFER.
VkBufferUsageFlags toBufferUsage(RenderBufferFlags flags, bool bufferDeviceAddress) {
    VkBufferUsageFlags usage = 0;
    if (flags & RenderBufferFlag::VERTEX) usage |= VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::INDEX) usage |= VK_BUFFER_USAGE_INDEX_BUFFER_BIT;
    if (flags & RenderBufferFlag::STORAGE) {
        usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        if (flags & RenderBufferFlag::FORMATTED) usage |= VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT;
    }
    if (flags & RenderBufferFlag::CONSTANT) usage |= VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    if (flags & RenderBufferFlag::FORMATTED) usage |= VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE) usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_STORAGE_BIT_KHR;
    if (flags & RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT) {
        usage |= VK_BUFFER_USAGE_ACCELERATION_STRUCTURE_BUILD_INPUT_READ_ONLY_BIT_KHR;
    }
    if (flags & RenderBufferFlag::UNORDERED_ACCESS) usage |= VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    if (flags & RenderBufferFlag::SHADER_BINDING_TABLE) usage |= VK_BUFFER_USAGE_SHADER_BINDING_TABLE_BIT_KHR;

    // The device-address bit is added only when the caller reports that buffer device addresses
    // are enabled and one of these flags is set. Plain vertex or index buffers never receive it.
    const RenderBufferFlags addressed = RenderBufferFlag::CONSTANT | RenderBufferFlag::ACCELERATION_STRUCTURE |
                                        RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT |
                                        RenderBufferFlag::UNORDERED_ACCESS | RenderBufferFlag::SHADER_BINDING_TABLE;
    if ((flags & addressed) && bufferDeviceAddress) {
        usage |= VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    }
    return usage;
}

// Expands coarse barrier stages into Vulkan stages. The geometry stage is added only when
// geometryShader is true, and the ray-tracing and acceleration-structure build stages only when
// raytracing is true. COPY also adds HOST. For example, COMPUTE | COPY without raytracing gives
// COMPUTE_SHADER | TRANSFER | HOST.
VkPipelineStageFlags toPipelineStages(RenderBarrierStages stages, bool geometryShader, bool raytracing) {
    VkPipelineStageFlags flags = 0;
    if (stages & RenderBarrierStage::GRAPHICS) {
        flags |= VK_PIPELINE_STAGE_DRAW_INDIRECT_BIT | VK_PIPELINE_STAGE_VERTEX_INPUT_BIT |
                 VK_PIPELINE_STAGE_VERTEX_SHADER_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                 VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT |
                 VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        if (geometryShader) flags |= VK_PIPELINE_STAGE_GEOMETRY_SHADER_BIT;
    }
    if (stages & RenderBarrierStage::COMPUTE) {
        flags |= VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT;
        if (raytracing) {
            flags |= VK_PIPELINE_STAGE_RAY_TRACING_SHADER_BIT_KHR |
                     VK_PIPELINE_STAGE_ACCELERATION_STRUCTURE_BUILD_BIT_KHR;
        }
    }
    if (stages & RenderBarrierStage::COPY) {
        flags |= VK_PIPELINE_STAGE_TRANSFER_BIT | VK_PIPELINE_STAGE_HOST_BIT;
    }
    return flags;
}

// Depth targets get the depth aspect, plus stencil only for D32_FLOAT_S8_UINT, so a D16 target is
// depth-only. Every texture without DEPTH_TARGET is treated as colour.
VkImageAspectFlags textureAspect(RenderTextureFlags flags, RenderFormat format) {
    if (flags & RenderTextureFlag::DEPTH_TARGET) {
        VkImageAspectFlags aspect = VK_IMAGE_ASPECT_DEPTH_BIT;
        if (format == RenderFormat::D32_FLOAT_S8_UINT) aspect |= VK_IMAGE_ASPECT_STENCIL_BIT;
        return aspect;
    }
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

// ---- Selection and layout rules ------------------------------------------------------------

int choosePhysicalDevice(const std::vector<VulkanDeviceCandidate> &devices, const std::string &preferredName) {
    // Ranks device types: discrete 4, integrated 3, virtual 2, CPU 1, other 0. Unknown types score
    // -1 and are skipped entirely.
    auto typeScore = [](VkPhysicalDeviceType type) -> int {
        switch (type) {
        case VK_PHYSICAL_DEVICE_TYPE_OTHER: return 0;
        case VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU: return 3;
        case VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU: return 4;
        case VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU: return 2;
        case VK_PHYSICAL_DEVICE_TYPE_CPU: return 1;
        default: return -1;
        }
    };
    // bestScore starts at 0, so a device typed OTHER is chosen only if its name matches. If only
    // such devices exist, the result is -1.
    int chosen = -1;
    int bestScore = 0;
    for (size_t i = 0; i < devices.size(); i++) {
        int score = typeScore(devices[i].type);
        if (score < 0) {
            continue;
        }
        bool nameMatch = devices[i].name == preferredName;
        // A name match wins whatever its score and ends the search. Otherwise only a strictly
        // higher score replaces the choice, so ties keep the earlier index. Take [integrated,
        // discrete "B", discrete "A"]: preferring "A" gives 2, and preferring "Z" gives 1.
        if (score > bestScore || nameMatch) {
            chosen = static_cast<int>(i);
            bestScore = score;
            if (nameMatch) {
                break;
            }
        }
    }
    return chosen;
}

std::array<uint32_t, 3> chooseQueueFamilies(const std::vector<VkQueueFamilyProperties> &families) {
    // Marks families already returned, so that later picks with equal rank prefer a family no
    // earlier pick took.
    std::vector<bool> used(families.size(), false);
    // Among families whose flags contain every wanted bit, prefers the fewest capability bits,
    // then more queues. With equal bits and no more queues, it still moves from a used choice to
    // an unused family. choice starts at 0 and lowestBits at 32, so when no family qualifies the
    // result is 0.
    auto pickFamily = [&](VkQueueFlags wanted) {
        uint32_t choice = 0;
        int lowestBits = 32;
        uint32_t choiceQueues = 0;
        for (uint32_t i = 0; i < families.size(); i++) {
            const VkQueueFamilyProperties &family = families[i];
            if ((family.queueFlags & wanted) != wanted) {
                continue;
            }
            int bits = std::popcount(static_cast<uint32_t>(family.queueFlags));
            bool take = bits < lowestBits ||
                        (bits == lowestBits && family.queueCount > choiceQueues) ||
                        (bits == lowestBits && family.queueCount <= choiceQueues && used[choice] && !used[i]);
            if (take) {
                choice = i;
                lowestBits = bits;
                choiceQueues = family.queueCount;
            }
        }
        // Guards the empty-families case, where used is empty and the default choice of 0 would
        // index past it.
        if (choice < used.size()) {
            used[choice] = true;
        }
        return choice;
    };
    std::array<uint32_t, 3> out{};
    // Graphics is picked first, then compute, then transfer, and each later pick sees the earlier
    // ones as used. With two families that both have G|C|T and the same queue count, graphics gets
    // 0 and compute moves to 1. If only one family exists, all three slots get 0.
    out[0] = pickFamily(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    out[1] = pickFamily(VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT);
    out[2] = pickFamily(VK_QUEUE_TRANSFER_BIT);
    return out;
}

// Raises the request to at least minImageCount, and caps it only when maxImageCount is non-zero,
// since 0 there means no upper limit. With min 3 and max 8, a request of 2 gives 3 and a request
// of 10 gives 8.
uint32_t clampSwapChainTextureCount(uint32_t requested, uint32_t minImageCount, uint32_t maxImageCount) {
    uint32_t count = std::max(requested, minImageCount);
    if (maxImageCount != 0) {
        count = std::min(count, maxImageCount);
    }
    return count;
}

// timestampPeriod is nanoseconds per tick. It becomes 16.16 fixed point, and the product is formed
// in 128 bits so large tick counts cannot overflow before the shift. A period of 0.5 gives 32768,
// so 1000 ticks give 1000 * 32768 >> 16 = 500 ns. Fractions of the period below 1/65536 are
// truncated.
uint64_t timestampToNanoseconds(uint64_t ticks, float timestampPeriod) {
    const uint64_t period = static_cast<uint64_t>(double(timestampPeriod) * 65536.0);
    return static_cast<uint64_t>((static_cast<unsigned __int128>(ticks) * period) >> 16);
}

// Maps -8 through 7 evenly onto [rangeMin, rangeMax] in 15 steps. With range 0 to 1, -8 gives 0.0,
// 0 gives about 0.533 and 7 gives 1.0. Inputs outside -8 through 7 land outside the range.
float sampleLocationCoordinate(int8_t value, float rangeMin, float rangeMax) {
    return (float(value + 8) * (rangeMax - rangeMin) / 15.0f) + rangeMin;
}

ShaderBindingTableLayout layoutShaderBindingTable(uint32_t handleSize, uint32_t handleAlignment,
                                                  uint32_t baseAlignment, const uint32_t programCounts[4]) {
    ShaderBindingTableLayout layout;
    // Each record occupies the handle size rounded up to handleAlignment and then to
    // baseAlignment. With handleSize 32, handleAlignment 32 and baseAlignment 64, the stride is
    // 64.
    const uint32_t stride = uint32_t(alignUp(alignUp(handleSize, handleAlignment), baseAlignment));
    RenderShaderBindingGroupInfo *regions[4] = {&layout.groups.rayGen, &layout.groups.miss, &layout.groups.hitGroup,
                                                &layout.groups.callable};
    uint64_t offset = 0;
    // Packs the raygen, miss, hit and callable regions back to back in that order, so every offset
    // is a sum of whole strides. A region with no programs is zeroed and takes no space. With
    // counts {1, 2, 0, 1} and stride 64, raygen sits at 0, miss at 64 with size 128, hit is empty,
    // callable sits at 192, and tableSize is 256.
    for (int i = 0; i < 4; i++) {
        if (programCounts[i] == 0) {
            *regions[i] = RenderShaderBindingGroupInfo{};
            continue;
        }
        regions[i]->offset = offset;
        regions[i]->size = uint64_t(stride) * programCounts[i];
        regions[i]->stride = stride;
        regions[i]->startIndex = 0;
        offset += regions[i]->size;
    }
    layout.tableSize = offset;
    return layout;
}

// A submission cannot tell which of its commands needs what a semaphore guards, so every stage its
// queue type can run waits: an acquired swap-chain image may be written by a copy or a compute
// shader as well as by colour output. Host access is no queue stage and may not be waited on.
VkPipelineStageFlags semaphoreWaitStages(RenderCommandListType type, bool geometryShader, bool raytracing) {
    // Graphics, and any other list type, waits on every stage. Copy lists wait only on copy, and
    // compute lists wait on compute and copy.
    RenderBarrierStages stages = RenderBarrierStage::ALL;
    if (type == RenderCommandListType::COPY) {
        stages = RenderBarrierStage::COPY;
    } else if (type == RenderCommandListType::COMPUTE) {
        stages = RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY;
    }
    // toPipelineStages adds HOST whenever COPY is present, so that bit is masked off here after
    // the expansion.
    return toPipelineStages(stages, geometryShader, raytracing) & ~VkPipelineStageFlags(VK_PIPELINE_STAGE_HOST_BIT);
}

} // namespace lattice
