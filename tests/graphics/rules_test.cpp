// The back end's value translations and its selection and layout rules, checked without a GPU.
#include <gtest/gtest.h>

#include "lattice/vulkan_allocator.h"
#include "vulkan_convert.h"

namespace lattice {
namespace {

// formatBytesPerPixel returns 1 for UNKNOWN and for values outside every group, such as 75 and
// 1000. Depth-stencil formats count both parts, so D32_FLOAT_S8_UINT gives 8.
TEST(FormatTest, BytesPerPixelFollowsFormatGroups) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {uint32_t(RenderFormat::UNKNOWN), 1},           {uint32_t(RenderFormat::R32G32B32A32_FLOAT), 16},
        {uint32_t(RenderFormat::R32G32B32_UINT), 12},    {uint32_t(RenderFormat::R16G16B16A16_UNORM), 8},
        {uint32_t(RenderFormat::B8G8R8A8_UNORM), 4},     {uint32_t(RenderFormat::D32_FLOAT), 4},
        {uint32_t(RenderFormat::D32_FLOAT_S8_UINT), 8},  {uint32_t(RenderFormat::D16_UNORM), 2},
        {uint32_t(RenderFormat::R8_SINT), 1},           {75, 1}, {1000, 1},
    };
    for (auto [format, bytes] : cases) {
        EXPECT_EQ(formatBytesPerPixel(RenderFormat(format)), bytes) << "format " << format;
    }
    // Every value in this range must report block compression. The size returned is the block's
    // byte size: 8 for the two three-value subranges and 16 for the rest.
    for (uint32_t f = 54; f <= 74; f++) {
        const bool eightByteBlocks = (f >= 54 && f <= 56) || (f >= 63 && f <= 65);
        EXPECT_EQ(formatBytesPerPixel(RenderFormat(f)), eightByteBlocks ? 8u : 16u) << "format " << f;
        EXPECT_TRUE(formatIsBlockCompressed(RenderFormat(f)));
    }
}

TEST(FormatTest, VulkanFormatsAndLayouts) {
    EXPECT_EQ(toVk(RenderFormat::R32G32_UINT), VK_FORMAT_R32G32_UINT);
    // Typeless formats map to a concrete Vulkan format: R8G8B8A8 becomes UNORM and R16 becomes
    // SFLOAT.
    EXPECT_EQ(toVk(RenderFormat::R8G8B8A8_TYPELESS), VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(toVk(RenderFormat::R16_TYPELESS), VK_FORMAT_R16_SFLOAT);
    EXPECT_EQ(toVk(RenderFormat::BC7_UNORM_SRGB), VK_FORMAT_BC7_SRGB_BLOCK);
    EXPECT_EQ(toVk(RenderFormat::BC4_SNORM), VK_FORMAT_BC4_SNORM_BLOCK);
    // Enum values with no mapping give VK_FORMAT_UNDEFINED, and layouts with no mapping give
    // VK_IMAGE_LAYOUT_UNDEFINED.
    EXPECT_EQ(toVk(RenderFormat(75)), VK_FORMAT_UNDEFINED);
    EXPECT_EQ(toVk(RenderTextureLayout::RESOLVE_SOURCE), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    EXPECT_EQ(toVk(RenderTextureLayout(11)), VK_IMAGE_LAYOUT_UNDEFINED);
    // A cube view over more than six layers becomes a cube array, and a 2D view over two layers
    // becomes a 2D array.
    EXPECT_EQ(toImageViewType(RenderTextureViewDimension::TEXTURE_CUBE, 12), VK_IMAGE_VIEW_TYPE_CUBE_ARRAY);
    EXPECT_EQ(toImageViewType(RenderTextureViewDimension::TEXTURE_CUBE, 6), VK_IMAGE_VIEW_TYPE_CUBE);
    EXPECT_EQ(toImageViewType(RenderTextureViewDimension::TEXTURE_2D, 2), VK_IMAGE_VIEW_TYPE_2D_ARRAY);
    // An unmapped blend value returns VulkanInvalidValue rather than a real Vulkan factor, while
    // an unmapped front face falls back to clockwise.
    EXPECT_EQ(uint32_t(toVk(RenderBlend(18))), VulkanInvalidValue);
    EXPECT_EQ(toVk(RenderBlend::INV_SRC1_ALPHA), VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA);
    EXPECT_EQ(toVk(RenderLogicOperation::OR_INVERTED), VK_LOGIC_OP_OR_INVERTED);
    EXPECT_EQ(toVk(RenderFrontFace(7)), VK_FRONT_FACE_CLOCKWISE);
    EXPECT_EQ(toIndexType(RenderFormat::R16_UINT), VK_INDEX_TYPE_UINT16);
    EXPECT_EQ(toVkShaderStages(RenderShaderStageFlag::PIXEL | RenderShaderStageFlag::CALLABLE),
              VkShaderStageFlags(VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_CALLABLE_BIT_KHR));
}

TEST(BufferUsageTest, FlagsGiveUsages) {
    // STORAGE together with FORMATTED adds both texel-buffer usages beside the storage usage.
    const VkBufferUsageFlags storageFormatted =
        toBufferUsage(RenderBufferFlag::STORAGE | RenderBufferFlag::FORMATTED, true);
    EXPECT_EQ(storageFormatted, VkBufferUsageFlags(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                                                   VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT |
                                                   VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT));
    // The boolean argument adds the device-address usage for constant buffers, but a vertex buffer
    // never gets it.
    EXPECT_FALSE(toBufferUsage(RenderBufferFlag::CONSTANT, false) & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    EXPECT_TRUE(toBufferUsage(RenderBufferFlag::CONSTANT, true) & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
    EXPECT_FALSE(toBufferUsage(RenderBufferFlag::VERTEX, true) & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT);
}

// A wait semaphore holds back every kind of work the queue runs, never the host stage.
TEST(BarrierStageTest, SemaphoreWaitsCoverTheQueuesWork) {
    const VkPipelineStageFlags direct = semaphoreWaitStages(RenderCommandListType::DIRECT, false, false);
    const VkPipelineStageFlags graphics = VK_PIPELINE_STAGE_VERTEX_INPUT_BIT | VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT |
                                          VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    EXPECT_EQ(direct & graphics, graphics);
    EXPECT_NE(direct & VK_PIPELINE_STAGE_TRANSFER_BIT, 0u);
    EXPECT_NE(direct & VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0u);
    // Compute queues wait at compute and transfer only. Copy queues wait at transfer only,
    // whatever the two booleans are.
    EXPECT_EQ(semaphoreWaitStages(RenderCommandListType::COMPUTE, false, false),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT | VK_PIPELINE_STAGE_TRANSFER_BIT));
    EXPECT_EQ(semaphoreWaitStages(RenderCommandListType::COPY, true, true),
              VkPipelineStageFlags(VK_PIPELINE_STAGE_TRANSFER_BIT));
    // No queue type adds the host stage, with both booleans set.
    for (auto type : {RenderCommandListType::DIRECT, RenderCommandListType::COMPUTE, RenderCommandListType::COPY}) {
        EXPECT_EQ(semaphoreWaitStages(type, true, true) & VK_PIPELINE_STAGE_HOST_BIT, 0u);
    }
}

TEST(BarrierStageTest, StagesDependOnCapabilities) {
    // The expected masks are compared as raw stage bits. The second argument adds one bit to the
    // graphics stages, and the third adds bits to compute.
    EXPECT_EQ(toPipelineStages(RenderBarrierStage::GRAPHICS, false, false), 0x78Eu);
    EXPECT_EQ(toPipelineStages(RenderBarrierStage::GRAPHICS, true, false), 0x78Eu | 0x40u);
    EXPECT_EQ(toPipelineStages(RenderBarrierStage::COMPUTE, false, true), 0x800u | 0x200000u | 0x2000000u);
    EXPECT_EQ(toPipelineStages(RenderBarrierStage::COPY, false, false), 0x5000u);
    // A depth target with a stencil format gets both aspects.
    EXPECT_EQ(textureAspect(RenderTextureFlag::DEPTH_TARGET, RenderFormat::D32_FLOAT_S8_UINT),
              VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT));
}

// choosePhysicalDevice returns an index or -1. Among equal types the first device wins, and an
// integrated GPU beats a CPU. A preferred name that matches wins even over a discrete GPU or an
// unknown type value; a name that matches nothing falls back to scoring. A lone OTHER device is
// rejected unless it is named.
TEST(DeviceChoiceTest, ScoresAndPreferredNames) {
    using C = VulkanDeviceCandidate;
    struct Case {
        std::vector<C> devices;
        std::string preferred;
        int expected;
    };
    const Case cases[] = {
        {{{"a", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {"b", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}}, "", 0},
        {{{"cpu", VK_PHYSICAL_DEVICE_TYPE_CPU}, {"igpu", VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}}, "", 1},
        {{{"d", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {"v", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU}}, "v", 1},
        {{{"d", VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU}, {"v", VK_PHYSICAL_DEVICE_TYPE_VIRTUAL_GPU}}, "nope", 0},
        {{{"o", VK_PHYSICAL_DEVICE_TYPE_OTHER}}, "", -1},
        {{{"o", VK_PHYSICAL_DEVICE_TYPE_OTHER}}, "o", 0},
        {{{"x", VkPhysicalDeviceType(9)}, {"c", VK_PHYSICAL_DEVICE_TYPE_CPU}}, "x", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(choosePhysicalDevice(c.devices, c.preferred), c.expected) << "preferred '" << c.preferred << "'";
    }
}

TEST(QueueFamilyTest, PicksPreferNarrowFamiliesAndSpreadOnTies) {
    const VkQueueFlags gct = VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    const VkQueueFlags ct = VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT;
    auto family = [](VkQueueFlags flags, uint32_t count) {
        VkQueueFamilyProperties p{};
        p.queueFlags = flags;
        p.queueCount = count;
        return p;
    };
    // A single family that can do everything serves all three picks.
    EXPECT_EQ(chooseQueueFamilies({family(gct | VK_QUEUE_SPARSE_BINDING_BIT, 1)}), (std::array<uint32_t, 3>{0, 0, 0}));
    // Each pick takes the narrowest family with the needed bits: graphics from 0, compute from the
    // compute-transfer family 1, and copy from the transfer-only family 2.
    EXPECT_EQ(chooseQueueFamilies({family(gct, 16), family(ct, 2), family(VK_QUEUE_TRANSFER_BIT, 1)}),
              (std::array<uint32_t, 3>{0, 1, 2}));
    // Two identical compute families: the copy pick moves to the one not used yet.
    EXPECT_EQ(chooseQueueFamilies({family(gct, 1), family(ct, 2), family(ct, 2)}),
              (std::array<uint32_t, 3>{0, 1, 2}));
}

// The cases show the second argument raising the count to its value and the third capping it, with
// 0 meaning no cap: (3,2,0) gives 3, (3,2,2) gives 2, (1,2,0) gives 2.
TEST(SwapChainRuleTest, TextureCountIsClampedToTheSurface) {
    EXPECT_EQ(clampSwapChainTextureCount(3, 2, 0), 3u);
    EXPECT_EQ(clampSwapChainTextureCount(3, 2, 2), 2u);
    EXPECT_EQ(clampSwapChainTextureCount(1, 2, 0), 2u);
}

TEST(TimestampTest, PeriodHasSixteenFractionalBits) {
    EXPECT_EQ(timestampToNanoseconds(1001, 1.0f), 1001u);
    // Ticks times period, truncated: 1001 × 0.5 = 500.5 gives 500. The 2^60 case shows that large
    // tick counts double without overflow or loss.
    EXPECT_EQ(timestampToNanoseconds(1001, 0.5f), 500u);
    EXPECT_EQ(timestampToNanoseconds(1ull << 60, 2.0f), 1ull << 61);
}

// Positions in sixteenths from -8 to 7 map linearly onto the given range, so -8 gives its lower
// end and 7 its upper end.
TEST(SampleLocationTest, SixteenthsMapOntoTheDeviceRange) {
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(-8, 0.0f, 0.9375f), 0.0f);
    EXPECT_FLOAT_EQ(sampleLocationCoordinate(7, 0.0f, 0.9375f), 0.9375f);
}

TEST(ShaderBindingTableTest, RegionsFollowEachOtherAtAlignedStride) {
    const uint32_t counts[4] = {1, 2, 1, 0};
    // Each region's stride here is 64. Ray generation holds 1 entry at offset 0, miss holds 2
    // entries (128 bytes) at 64, and the single hit group starts at 192. The empty callable region
    // has size and stride 0, and the table ends at 256.
    const ShaderBindingTableLayout layout = layoutShaderBindingTable(32, 32, 64, counts);
    EXPECT_EQ(layout.groups.rayGen.stride, 64u);
    EXPECT_EQ(layout.groups.rayGen.offset, 0u);
    EXPECT_EQ(layout.groups.miss.offset, 64u);
    EXPECT_EQ(layout.groups.miss.size, 128u);
    EXPECT_EQ(layout.groups.hitGroup.offset, 192u);
    EXPECT_EQ(layout.groups.callable.size, 0u);
    EXPECT_EQ(layout.groups.callable.stride, 0u);
    EXPECT_EQ(alignUp(layout.tableSize, 256), 256u);
}

// Mapped memory is never flushed or invalidated, so upload and readback memory must be coherent,
// even where a cached but incoherent type would suit readback better.
TEST(MemoryTypeTest, HostAccessTakesOnlyCoherentMemory) {
    // Type 0 is device-local, type 1 is host-visible but cached without coherence, and type 2 is
    // host-visible and coherent.
    VkPhysicalDeviceMemoryProperties memory{};
    memory.memoryTypeCount = 3;
    memory.memoryTypes[0].propertyFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    memory.memoryTypes[1].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    memory.memoryTypes[2].propertyFlags = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VulkanAllocationCreateInfo upload;
    upload.hostSequentialWrite = true;
    VulkanAllocationCreateInfo readback;
    readback.hostRandomAccess = true;
    VulkanAllocationCreateInfo device;
    device.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    uint32_t chosen = 99;
    ASSERT_EQ(chooseMemoryType(memory, 0x7, upload, &chosen), VK_SUCCESS);
    EXPECT_EQ(chosen, 2u);
    // Readback also lands on coherent type 2, not the cached type 1.
    ASSERT_EQ(chooseMemoryType(memory, 0x7, readback, &chosen), VK_SUCCESS);
    EXPECT_EQ(chosen, 2u);
    ASSERT_EQ(chooseMemoryType(memory, 0x7, device, &chosen), VK_SUCCESS);
    EXPECT_EQ(chosen, 0u);
    // The mask 0x3 allows only types 0 and 1, and neither is host-coherent, so the choice fails
    // instead of falling back.
    EXPECT_EQ(chooseMemoryType(memory, 0x3, readback, &chosen), VK_ERROR_FEATURE_NOT_PRESENT)
        << "only incoherent host memory is allowed for this resource";
}

} // namespace
} // namespace lattice
