// The Direct3D 12 back end's bookkeeping rules, checked without a device, and the test-side DXBC
// writer, checked against vkd3d's own shader compiler.
#include <gtest/gtest.h>

#include <vkd3d_shader.h>

#include "d3d12_rules.h"
#include "dxbc_writer.h"

namespace lattice {
namespace {

using Blocks = std::vector<std::pair<uint32_t, uint32_t>>;

// Sixteen slots are filled exactly by runs of 5, 2, 3 and 6 at offsets 0, 5, 7 and 10. Freeing the
// runs at 0 and 7 leaves two free blocks that do not touch, because the run at 5 is still held. A
// request for 3 then takes the 3-block at 7 whole instead of splitting the 5-block, so only {0, 5}
// stays free.
TEST(D3D12DescriptorBlocksTest, BestFitTakesTheSmallestBlockThatFits) {
    DescriptorBlockAllocator allocator(16);
    ASSERT_EQ(allocator.allocate(5), 0u);
    ASSERT_EQ(allocator.allocate(2), 5u);
    ASSERT_EQ(allocator.allocate(3), 7u);
    ASSERT_EQ(allocator.allocate(6), 10u);
    allocator.free(0, 5); // size 5, freed first
    allocator.free(7, 3); // size 3
    EXPECT_EQ(allocator.allocate(3), 7u);
    EXPECT_EQ(allocator.freeBlocks(), (Blocks{{0, 5}}));
    // Among equal sizes the block freed earliest wins.
    allocator.free(10, 6);
    // Freeing 5..7 joins {0, 5} and the returned run into {0, 7}. The block at 10 stays apart
    // because 7..10 was handed out again by the allocation above.
    allocator.free(5, 2);
    EXPECT_EQ(allocator.freeBlocks(), (Blocks{{0, 7}, {10, 6}}));
    // The 7-block at 0 would also fit a request for 6, but the 6-block at 10 is the smaller fit
    // and is used up whole, which leaves the 7 free slots at 0.
    EXPECT_EQ(allocator.allocate(6), 10u);
    EXPECT_EQ(allocator.freeSize(), 7u);
}

// Three runs of 4 fill a 12-slot heap. Returning the outer two leaves 8 free slots in two separate
// runs, and returning the middle one then merges all three into a single block.
TEST(D3D12DescriptorBlocksTest, ReturnedBlocksMergeWithBothNeighbours) {
    DescriptorBlockAllocator allocator(12);
    ASSERT_EQ(allocator.allocate(4), 0u);
    ASSERT_EQ(allocator.allocate(4), 4u);
    ASSERT_EQ(allocator.allocate(4), 8u);
    // With every slot taken, even a single slot is refused with D3D12InvalidSlot rather than a
    // wrapped or out-of-range offset.
    EXPECT_EQ(allocator.allocate(1), D3D12InvalidSlot);
    allocator.free(0, 4);
    allocator.free(8, 4);
    EXPECT_EQ(allocator.allocate(5), D3D12InvalidSlot) << "8 slots free, but no run of 5";
    // The middle run touches free blocks on both sides, so one free brings the free list back to a
    // single block covering the whole heap, and a request for all 12 slots then succeeds at 0.
    allocator.free(4, 4);
    EXPECT_EQ(allocator.freeBlocks(), (Blocks{{0, 12}}));
    EXPECT_EQ(allocator.allocate(12), 0u);
}

// Only the run 0..4 is handed out, so the slots 4..8 are free from the start. Each bad free below
// must leave the free list exactly as it was.
TEST(D3D12DescriptorBlocksTest, BlocksNeverHandedOutAreIgnored) {
    DescriptorBlockAllocator allocator(8);
    ASSERT_EQ(allocator.allocate(4), 0u);
    allocator.free(6, 1);  // already free
    allocator.free(2, 4);  // overlaps the free tail
    allocator.free(7, 4);  // runs past the end
    allocator.free(0, 0);
    // None of the four frees above changed anything: the free count is still the untouched tail of
    // 4 slots, and the held run at 0 was not returned by the overlapping free of 2..6.
    EXPECT_EQ(allocator.freeSize(), 4u);
    EXPECT_EQ(allocator.freeBlocks(), (Blocks{{4, 4}}));
    // A heap that could not be made has no slots at all.
    DescriptorBlockAllocator empty(0);
    // A zero-slot heap refuses any request, and a request for zero slots is refused even from a
    // heap that has room.
    EXPECT_EQ(empty.allocate(1), D3D12InvalidSlot);
    EXPECT_EQ(allocator.allocate(0), D3D12InvalidSlot);
}

// Each case gives the stages, the access bits and the buffer's flags, and the state the back end
// must choose. Rows are ordered so that an earlier rule taking precedence shows up as a mismatch.
TEST(D3D12BarrierStateTest, BufferStatesFollowTheRulesInOrder) {
    using namespace RenderBarrierStage;
    using namespace RenderBufferAccessBit;
    namespace F = RenderBufferFlag;
    const D3D12_RESOURCE_STATES bothShader =
        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    struct Case {
        RenderBarrierStages stages;
        RenderBufferAccess access;
        RenderBufferFlags flags;
        D3D12_RESOURCE_STATES state;
    };
    // Worked rules from the table: the acceleration-structure flag wins even for a copy read. Copy
    // read and copy write give COPY_SOURCE and COPY_DEST, but both at once fall back to COMMON. A
    // compute write is UNORDERED_ACCESS only with READ_WRITE. A vertex read in graphics and
    // compute together gives both shader-resource states instead of the vertex state. A storage
    // read gives the pixel-shader state only when the stages are graphics alone.
    const Case cases[] = {
        {COPY, READ, F::ACCELERATION_STRUCTURE, D3D12StateAccelerationStructure},
        {COPY, READ, F::READ_WRITE, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {COPY, WRITE, F::READ_WRITE, D3D12_RESOURCE_STATE_COPY_DEST},
        {COPY, READ | WRITE, F::NONE, D3D12_RESOURCE_STATE_COMMON},
        {COMPUTE, WRITE, F::READ_WRITE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {COMPUTE, WRITE, F::STORAGE, D3D12_RESOURCE_STATE_COMMON},
        {GRAPHICS | COMPUTE, READ, F::VERTEX, bothShader},
        {GRAPHICS, READ, F::VERTEX | F::INDEX, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {GRAPHICS, READ, F::CONSTANT, D3D12_RESOURCE_STATE_VERTEX_AND_CONSTANT_BUFFER},
        {GRAPHICS, READ, F::INDEX, D3D12_RESOURCE_STATE_INDEX_BUFFER},
        {GRAPHICS, READ, F::STORAGE, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {GRAPHICS | COPY, READ, F::STORAGE, D3D12_RESOURCE_STATE_COMMON},
        {COMPUTE, READ, F::STORAGE, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const Case &c : cases) {
        // On a failure the row's inputs are printed, because the loop itself gives no row number.
        EXPECT_EQ(bufferBarrierState(c.stages, c.access, c.flags), c.state)
            << "stages " << c.stages << " access " << c.access << " flags " << c.flags;
    }
}

// Each row maps a layout, the texture's flags and the stages to one state. Worked rules from the
// rows: GENERAL is UNORDERED_ACCESS only for a texture with the UNORDERED_ACCESS flag and COMMON
// otherwise. SHADER_READ depends on the stages: GRAPHICS gives the pixel-shader state, COMPUTE the
// non-pixel one, and GRAPHICS with COPY gives both. DEPTH_READ always adds both shader states to
// DEPTH_READ.
TEST(D3D12BarrierStateTest, TextureStatesFollowTheLayoutTable) {
    using L = RenderTextureLayout;
    using namespace RenderBarrierStage;
    const D3D12_RESOURCE_STATES bothShader =
        D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE | D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE;
    struct Case {
        L layout;
        RenderTextureFlags flags;
        RenderBarrierStages stages;
        D3D12_RESOURCE_STATES state;
    };
    // The last row casts 11 to a layout that no named row uses, and expects COMMON rather than a
    // state from a neighbouring entry.
    const Case cases[] = {
        {L::UNKNOWN, 0, ALL, D3D12_RESOURCE_STATE_COMMON},
        {L::GENERAL, RenderTextureFlag::UNORDERED_ACCESS, COMPUTE, D3D12_RESOURCE_STATE_UNORDERED_ACCESS},
        {L::GENERAL, RenderTextureFlag::RENDER_TARGET, COMPUTE, D3D12_RESOURCE_STATE_COMMON},
        {L::SHADER_READ, 0, GRAPHICS, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE},
        {L::SHADER_READ, 0, COMPUTE, D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE},
        {L::SHADER_READ, 0, GRAPHICS | COPY, bothShader},
        {L::COLOR_WRITE, 0, GRAPHICS, D3D12_RESOURCE_STATE_RENDER_TARGET},
        {L::DEPTH_WRITE, 0, GRAPHICS, D3D12_RESOURCE_STATE_DEPTH_WRITE},
        {L::DEPTH_READ, 0, GRAPHICS, D3D12_RESOURCE_STATE_DEPTH_READ | bothShader},
        {L::COPY_SOURCE, 0, COPY, D3D12_RESOURCE_STATE_COPY_SOURCE},
        {L::COPY_DEST, 0, COPY, D3D12_RESOURCE_STATE_COPY_DEST},
        {L::RESOLVE_SOURCE, 0, COPY, D3D12_RESOURCE_STATE_RESOLVE_SOURCE},
        {L::RESOLVE_DEST, 0, COPY, D3D12_RESOURCE_STATE_RESOLVE_DEST},
        {L::PRESENT, 0, ALL, D3D12_RESOURCE_STATE_PRESENT},
        {L(11), 0, ALL, D3D12_RESOURCE_STATE_COMMON},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(textureBarrierState(c.layout, c.flags, c.stages), c.state) << "layout " << uint32_t(c.layout);
    }
}

TEST(D3D12BarrierStateTest, RepeatedWritesNeedAnUnorderedAccessBarrier) {
    // Two write barriers in a row on a READ_WRITE buffer: a transition, then a UAV barrier.
    const D3D12_RESOURCE_STATES write =
        bufferBarrierState(RenderBarrierStage::COMPUTE, RenderBufferAccessBit::WRITE, RenderBufferFlag::READ_WRITE);
    // Moving from COMMON into the compute write state changes the state, so a transition is
    // needed.
    EXPECT_EQ(barrierKind(D3D12_RESOURCE_STATE_COMMON, write, true), D3D12BarrierKind::TRANSITION);
    // When the state does not change, the third argument decides the result. Set, it gives a UAV
    // barrier so the second write waits for the first. Clear, no barrier is recorded at all.
    EXPECT_EQ(barrierKind(write, write, true), D3D12BarrierKind::UNORDERED_ACCESS);
    EXPECT_EQ(barrierKind(write, write, false), D3D12BarrierKind::NONE);
}

// Root parameters are numbered in order: the two push-constant ranges take 0 and 1, the set's view
// table 2, its sampler table 3 and the root descriptor 4, so five in all. The texture range
// becomes an SRV range of 3 descriptors. The sampler range goes into the separate sampler table
// and keeps its binding 3.
TEST(D3D12RootPlanTest, PushConstantsThenTablesThenRootDescriptors) {
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::TEXTURE, 3, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 3, nullptr},
    };
    const RenderDescriptorSetDesc set{ranges, 2, false, 0};
    const RenderPushConstantRange pushConstants[] = {{0, 0, 0, 16, 0}, {1, 0, 16, 8, 0}};
    const RenderRootDescriptorDesc rootDescriptor{2, 0, RenderRootDescriptorType::UNORDERED_ACCESS};
    const D3D12RootPlan plan = planRootParameters({pushConstants, 2, &set, 1, &rootDescriptor, 1, false, false});
    EXPECT_EQ(plan.rootCount, 5u);
    EXPECT_EQ(plan.setViewRootIndices, std::vector<uint32_t>{2});
    EXPECT_EQ(plan.setSamplerRootIndices, std::vector<uint32_t>{3});
    ASSERT_EQ(plan.rootDescriptorIndices.size(), 1u);
    EXPECT_EQ(plan.rootDescriptorIndices[0].first, 4u);
    ASSERT_EQ(plan.setViewRanges[0].size(), 1u);
    EXPECT_EQ(plan.setViewRanges[0][0].type, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(plan.setViewRanges[0][0].count, 3u);
    ASSERT_EQ(plan.setSamplerRanges[0].size(), 1u);
    EXPECT_EQ(plan.setSamplerRanges[0][0].binding, 3u);
}

TEST(D3D12RootPlanTest, ImmutableSamplersAndBoundlessRanges) {
    const RenderSampler *samplers[] = {nullptr};
    const RenderDescriptorRange immutableOnly[] = {{RenderDescriptorRangeType::SAMPLER, 1, 5, samplers}};
    const RenderDescriptorRange boundless[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 2, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 8, 2, nullptr},
    };
    const RenderDescriptorSetDesc sets[] = {{immutableOnly, 1, false, 0}, {boundless, 2, true, 1024}};
    // The first set holds only an immutable sampler. The second is boundless with 1024 descriptors
    // and has no sampler range, so it needs a single view table at root 0.
    const D3D12RootPlan plan = planRootParameters({nullptr, 0, sets, 2, nullptr, 0, false, false});
    // The immutable-sampler set adds a static sampler and no table: both indices name the next one.
    EXPECT_EQ(plan.setViewRootIndices, (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(plan.setSamplerRootIndices, (std::vector<uint32_t>{0, 1}));
    ASSERT_EQ(plan.staticSamplers.size(), 1u);
    EXPECT_EQ(plan.staticSamplers[0].binding, 5u);
    EXPECT_EQ(plan.staticSamplers[0].space, 0u);
    ASSERT_EQ(plan.setViewRanges[1].size(), 2u);
    // The boundless set's last range gets an unbounded count (UINT32_MAX). Its offset 2 follows
    // the two constant buffers ahead of it, and its space 1 is the second set's.
    EXPECT_EQ(plan.setViewRanges[1][1].count, UINT32_MAX);
    EXPECT_EQ(plan.setViewRanges[1][1].offset, 2u);
    EXPECT_EQ(plan.setViewRanges[1][1].space, 1u);
    EXPECT_EQ(plan.rootCount, 1u);

    // Two samplers of one range would share a register; the second takes the next one.
    const RenderSampler *pair[] = {nullptr, nullptr};
    const RenderDescriptorRange twoSamplers[] = {{RenderDescriptorRangeType::SAMPLER, 2, 3, pair}};
    const RenderDescriptorSetDesc pairSet[] = {{twoSamplers, 1, false, 0}};
    const D3D12RootPlan pairPlan = planRootParameters({nullptr, 0, pairSet, 1, nullptr, 0, false, false});
    // The range starts at binding 3 and holds two samplers, so the static samplers take registers
    // 3 and 4.
    ASSERT_EQ(pairPlan.staticSamplers.size(), 2u);
    EXPECT_EQ(pairPlan.staticSamplers[0].binding, 3u);
    EXPECT_EQ(pairPlan.staticSamplers[1].binding, 4u);
}

// Slots are counted separately for views and for samplers. In the mixed set, the texture at
// binding 0 takes view slot 0 and the samplers at bindings 1 and 2 take sampler slots 0 and 1. The
// constant buffer at binding 3 then takes view slot 1. That is why bindings 3 and 2 both report
// slot 1.
TEST(D3D12DescriptorSlotsTest, SlotsByKindWithImmutableAndBoundlessRanges) {
    const RenderDescriptorRange mixed[] = {
        {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 2, 1, nullptr},
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 3, nullptr},
    };
    const D3D12DescriptorSlots a = mapDescriptorSlots({mixed, 3, false, 0});
    EXPECT_EQ(a.viewCount, 2u);
    EXPECT_EQ(a.samplerCount, 2u);
    EXPECT_EQ(a.slotOf(3), 1u);
    EXPECT_EQ(a.slotOf(2), 1u);
    EXPECT_EQ(a.typeOf(2), RenderDescriptorRangeType::SAMPLER);

    const RenderSampler *samplers[] = {nullptr};
    const RenderDescriptorRange immutableFirst[] = {
        {RenderDescriptorRangeType::SAMPLER, 1, 0, samplers}, {RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 2, nullptr}, {RenderDescriptorRangeType::TEXTURE, 1, 3, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 4, nullptr}, {RenderDescriptorRangeType::TEXTURE, 1, 5, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 6, nullptr}, {RenderDescriptorRangeType::TEXTURE, 1, 7, nullptr},
    };
    // The immutable sampler takes no slot, so samplerCount is 0. The seven textures at bindings 1
    // to 7 take view slots 0 to 6, which puts binding 1 at slot 0.
    const D3D12DescriptorSlots b = mapDescriptorSlots({immutableFirst, 8, false, 0});
    EXPECT_EQ(b.viewCount, 7u);
    EXPECT_EQ(b.samplerCount, 0u);
    EXPECT_EQ(b.slotOf(1), 0u);

    const RenderDescriptorRange boundless[] = {
        {RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0, nullptr},
        {RenderDescriptorRangeType::TEXTURE, 1, 1, nullptr},
    };
    // The constant buffer takes slot 0. The boundless texture range starts at slot 1 and spans the
    // 1024 descriptors given, so viewCount is 1 + 1024 = 1025. Binding 500 lies 499 past the
    // range's first binding and so lands at slot 1 + 499 = 500, typed as a texture.
    const D3D12DescriptorSlots c = mapDescriptorSlots({boundless, 2, true, 1024});
    EXPECT_EQ(c.viewCount, 1025u);
    EXPECT_EQ(c.slotOf(1), 1u);
    EXPECT_EQ(c.slotOf(500), 500u);
    EXPECT_EQ(c.typeOf(500), RenderDescriptorRangeType::TEXTURE);
    // A default-constructed mapping knows no bindings and answers any lookup with
    // D3D12InvalidSlot.
    EXPECT_EQ(D3D12DescriptorSlots{}.slotOf(0), D3D12InvalidSlot);
}

// Block-compressed sizes round up to whole 4x4 blocks and pitch by block, other formats by texel.
// BC1 6x6 rounds up to 8x8, and its row width 6 is 2 blocks of 8 bytes, a pitch of 16. BC7 4x1
// gets height 4, and its row width 9 is 3 blocks of 16 bytes, a pitch of 48. RGBA8 row width 64
// times 4 bytes gives 256, and R16 one texel gives 2. The pitch of 16 shows no 256-byte alignment
// is applied here.
TEST(D3D12FootprintTest, BlockCompressedFootprintsCountWholeBlocks) {
    struct Case {
        RenderFormat format;
        uint32_t width, height, rowWidth;
        D3D12FootprintSize size;
    };
    const Case cases[] = {
        {RenderFormat::BC1_UNORM, 6, 6, 6, {8, 8, 16}},
        {RenderFormat::BC7_UNORM, 4, 1, 9, {4, 4, 48}},
        {RenderFormat::R8G8B8A8_UNORM, 6, 3, 64, {6, 3, 256}},
        {RenderFormat::R16_UINT, 1, 1, 1, {1, 1, 2}},
    };
    for (const Case &c : cases) {
        const D3D12FootprintSize size = placedFootprintSize(c.format, c.width, c.height, c.rowWidth);
        EXPECT_EQ(size.width, c.size.width) << uint32_t(c.format);
        EXPECT_EQ(size.height, c.size.height) << uint32_t(c.format);
        EXPECT_EQ(size.rowPitch, c.size.rowPitch) << uint32_t(c.format);
    }
}

TEST(D3D12FormatTest, FormatsTakeTheirDxgiValues) {
    // D32_FLOAT_S8_UINT maps to the typeless R32G8X24 format, and the view test below picks a
    // typed format for each kind of view. RenderFormat(75) lies past the named entries and must
    // map to UNKNOWN.
    const std::pair<RenderFormat, DXGI_FORMAT> cases[] = {
        {RenderFormat::UNKNOWN, DXGI_FORMAT_UNKNOWN},
        {RenderFormat::R32G32B32A32_TYPELESS, DXGI_FORMAT_R32G32B32A32_TYPELESS},
        {RenderFormat::R32G32_SINT, DXGI_FORMAT_R32G32_SINT},
        {RenderFormat::R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM},
        {RenderFormat::R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_UINT},
        {RenderFormat::R8G8B8A8_SINT, DXGI_FORMAT_R8G8B8A8_SINT},
        {RenderFormat::B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_UNORM},
        {RenderFormat::R16G16_SINT, DXGI_FORMAT_R16G16_SINT},
        {RenderFormat::D32_FLOAT, DXGI_FORMAT_D32_FLOAT},
        {RenderFormat::D32_FLOAT_S8_UINT, DXGI_FORMAT_R32G8X24_TYPELESS},
        {RenderFormat::R32_SINT, DXGI_FORMAT_R32_SINT},
        {RenderFormat::D16_UNORM, DXGI_FORMAT_D16_UNORM},
        {RenderFormat::R8_SINT, DXGI_FORMAT_R8_SINT},
        {RenderFormat::BC1_TYPELESS, DXGI_FORMAT_BC1_TYPELESS},
        {RenderFormat::BC5_SNORM, DXGI_FORMAT_BC5_SNORM},
        {RenderFormat::BC6H_TYPELESS, DXGI_FORMAT_BC6H_TYPELESS},
        {RenderFormat::BC7_UNORM_SRGB, DXGI_FORMAT_BC7_UNORM_SRGB},
        {RenderFormat(75), DXGI_FORMAT_UNKNOWN},
    };
    for (auto [format, dxgi] : cases) {
        EXPECT_EQ(toDXGI(format), dxgi) << "format " << uint32_t(format);
    }
}

// vkd3d checks the container's checksum, so an accepted shader shows the writer's checksum right.
TEST(D3D12ViewTest, ComponentMappingsPackThreeBitsPerComponent) {
    using S = RenderSwizzle;
    struct Case {
        RenderComponentMapping mapping;
        uint32_t expected;
    };
    // Each component takes 3 bits in Direct3D 12's encoding: 0 to 3 choose a source channel, 4
    // forces zero and 5 forces one. An empty mapping and R, G, B, A both give the default.
    // IDENTITY in the alpha position encodes as 3, alpha's own channel.
    const Case cases[] = {
        {{}, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING},
        {{S::R, S::G, S::B, S::A}, D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING},
        {{S::B, S::G, S::R, S::A}, D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(2, 1, 0, 3)},
        {{S::R, S::ZERO, S::ONE, S::IDENTITY}, D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(0, 4, 5, 3)},
        {{S::A, S::A, S::A, S::R}, D3D12_ENCODE_SHADER_4_COMPONENT_MAPPING(3, 3, 3, 0)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toShader4ComponentMapping(c.mapping), c.expected)
            << int(c.mapping.r) << int(c.mapping.g) << int(c.mapping.b) << int(c.mapping.a);
    }
}

TEST(D3D12ViewTest, DepthFormatsReadAsFloatAndViewWithStencil) {
    // Depth formats read in shaders through their float channel. The stencil format's depth view
    // takes the typed D32_FLOAT_S8X24_UINT, and colour formats pass through unchanged.
    EXPECT_EQ(toShaderViewDXGI(RenderFormat::D32_FLOAT), DXGI_FORMAT_R32_FLOAT);
    EXPECT_EQ(toShaderViewDXGI(RenderFormat::D32_FLOAT_S8_UINT), DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS);
    EXPECT_EQ(toShaderViewDXGI(RenderFormat::R8G8B8A8_UNORM), DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_EQ(toDepthViewDXGI(RenderFormat::D32_FLOAT_S8_UINT), DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
    EXPECT_EQ(toDepthViewDXGI(RenderFormat::D32_FLOAT), DXGI_FORMAT_D32_FLOAT);
}

TEST(D3D12SamplerTest, FiltersAddressModesAndBorders) {
    struct Case {
        RenderFilter min, mag;
        RenderMipmapMode mip;
        bool anisotropy, comparison;
        D3D12_FILTER expected;
    };
    using F = RenderFilter;
    using M = RenderMipmapMode;
    // The filter is built from the minification, magnification and mip choices, with a COMPARISON_
    // prefix when comparison is on. Anisotropy replaces all three choices, as the last two rows
    // show with point filters as input.
    const Case cases[] = {
        {F::NEAREST, F::NEAREST, M::NEAREST, false, false, D3D12_FILTER_MIN_MAG_MIP_POINT},
        {F::LINEAR, F::LINEAR, M::LINEAR, false, false, D3D12_FILTER_MIN_MAG_MIP_LINEAR},
        {F::LINEAR, F::NEAREST, M::NEAREST, false, false, D3D12_FILTER_MIN_LINEAR_MAG_MIP_POINT},
        {F::NEAREST, F::LINEAR, M::NEAREST, false, true, D3D12_FILTER_COMPARISON_MIN_POINT_MAG_LINEAR_MIP_POINT},
        {F::NEAREST, F::NEAREST, M::LINEAR, false, false, D3D12_FILTER_MIN_MAG_POINT_MIP_LINEAR},
        {F::NEAREST, F::NEAREST, M::NEAREST, true, false, D3D12_FILTER_ANISOTROPIC},
        {F::NEAREST, F::NEAREST, M::NEAREST, true, true, D3D12_FILTER_COMPARISON_ANISOTROPIC},
    };
    for (const Case &c : cases) {
        RenderSamplerDesc desc;
        desc.minFilter = c.min;
        desc.magFilter = c.mag;
        desc.mipmapMode = c.mip;
        desc.anisotropyEnabled = c.anisotropy;
        desc.comparisonEnabled = c.comparison;
        const D3D12_SAMPLER_DESC sampler = toSamplerDesc(desc);
        EXPECT_EQ(sampler.Filter, c.expected);
        // Anisotropy uses a maximum of 16 and is otherwise 1, and comparison uses LESS_EQUAL and
        // is otherwise NEVER.
        EXPECT_EQ(sampler.MaxAnisotropy, c.anisotropy ? 16u : 1u);
        EXPECT_EQ(sampler.ComparisonFunc, c.comparison ? D3D12_COMPARISON_FUNC_LESS_EQUAL : D3D12_COMPARISON_FUNC_NEVER);
    }

    RenderSamplerDesc desc;
    desc.addressU = RenderTextureAddressMode::MIRROR_ONCE;
    desc.addressV = RenderTextureAddressMode::UNKNOWN;
    desc.addressW = RenderTextureAddressMode::BORDER;
    desc.borderColor = RenderBorderColor::OPAQUE_WHITE;
    desc.shaderVisibility = RenderShaderVisibility::PIXEL;
    const D3D12_SAMPLER_DESC sampler = toSamplerDesc(desc);
    EXPECT_EQ(sampler.AddressU, D3D12_TEXTURE_ADDRESS_MODE_MIRROR_ONCE);
    // An UNKNOWN address mode becomes WRAP.
    EXPECT_EQ(sampler.AddressV, D3D12_TEXTURE_ADDRESS_MODE_WRAP);
    EXPECT_EQ(sampler.AddressW, D3D12_TEXTURE_ADDRESS_MODE_BORDER);
    EXPECT_EQ(std::vector<float>(sampler.BorderColor, sampler.BorderColor + 4), (std::vector<float>{1, 1, 1, 1}));
    // The static form keeps the border as a named Direct3D 12 colour rather than four floats, and
    // takes register 7 and space 2 as given.
    const D3D12_STATIC_SAMPLER_DESC baked =
        toStaticSamplerDesc(sampler, desc.borderColor, desc.shaderVisibility, 7, 2);
    EXPECT_EQ(baked.BorderColor, D3D12_STATIC_BORDER_COLOR_OPAQUE_WHITE);
    EXPECT_EQ(baked.ShaderVisibility, D3D12_SHADER_VISIBILITY_PIXEL);
    EXPECT_EQ(baked.ShaderRegister, 7u);
    EXPECT_EQ(baked.RegisterSpace, 2u);

    desc.borderColor = RenderBorderColor::TRANSPARENT_BLACK;
    const D3D12_SAMPLER_DESC transparent = toSamplerDesc(desc);
    EXPECT_EQ(std::vector<float>(transparent.BorderColor, transparent.BorderColor + 4),
              (std::vector<float>{0, 0, 0, 0}));
}

TEST(D3D12PipelineStateTest, TopologiesStripCutsAndBlendValues) {
    using T = RenderPrimitiveTopology;
    struct Case {
        T topology;
        D3D_PRIMITIVE_TOPOLOGY drawn;
        D3D12_PRIMITIVE_TOPOLOGY_TYPE type;
        D3D12_INDEX_BUFFER_STRIP_CUT_VALUE cut;
    };
    // Strip topologies cut strips at index 0xFFFF, and list topologies disable the cut value.
    const Case cases[] = {
        {T::POINT_LIST, D3D_PRIMITIVE_TOPOLOGY_POINTLIST, D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED},
        {T::LINE_STRIP, D3D_PRIMITIVE_TOPOLOGY_LINESTRIP, D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF},
        {T::TRIANGLE_LIST, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED},
        {T::TRIANGLE_STRIP, D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF},
        // Direct3D 12 draws no fans.
        {T::TRIANGLE_FAN, D3D_PRIMITIVE_TOPOLOGY_UNDEFINED, D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE,
         D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toD3D12Topology(c.topology), c.drawn) << int(c.topology);
        EXPECT_EQ(toD3D12TopologyType(c.topology), c.type) << int(c.topology);
        EXPECT_EQ(toD3D12StripCut(c.topology), c.cut) << int(c.topology);
    }
    EXPECT_EQ(toD3D12Blend(RenderBlend::SRC_ALPHA_SAT), D3D12_BLEND_SRC_ALPHA_SAT);
    EXPECT_EQ(toD3D12Blend(RenderBlend::BLEND_FACTOR), D3D12_BLEND_BLEND_FACTOR);
    EXPECT_EQ(toD3D12Blend(RenderBlend::INV_SRC1_ALPHA), D3D12_BLEND_INV_SRC1_ALPHA);
    EXPECT_EQ(toD3D12LogicOp(RenderLogicOperation::CLEAR), D3D12_LOGIC_OP_CLEAR);
    EXPECT_EQ(toD3D12LogicOp(RenderLogicOperation::NOOP), D3D12_LOGIC_OP_NOOP);
    // vkd3d's header names the first five; or-inverted is Direct3D 12's last, 15.
    EXPECT_EQ(toD3D12LogicOp(RenderLogicOperation::OR_INVERTED), D3D12_LOGIC_OP(15));
    EXPECT_EQ(toD3D12StencilOp(RenderStencilOp::DECREMENT), D3D12_STENCIL_OP_DECR);
    EXPECT_EQ(toD3D12Comparison(RenderComparisonFunction::GREATER_EQUAL), D3D12_COMPARISON_FUNC_GREATER_EQUAL);
    EXPECT_EQ(toD3D12BlendOp(RenderBlendOperation::MAX), D3D12_BLEND_OP_MAX);
}

TEST(DxbcWriterTest, Vkd3dCompilesTheWrittenShaderAndRefusesABadChecksum) {
    // Builds DXBC TPF into SPIR-V with vkd3d. The result counts only if the call returns 0 and
    // produces code. Both the message text and the shader code are freed on every path, and the
    // messages are copied out first so they can be printed.
    auto compile = [](const std::vector<uint8_t> &dxbc, std::string &messages) {
        vkd3d_shader_compile_info info{};
        info.type = VKD3D_SHADER_STRUCTURE_TYPE_COMPILE_INFO;
        info.source = {dxbc.data(), dxbc.size()};
        info.source_type = VKD3D_SHADER_SOURCE_DXBC_TPF;
        info.target_type = VKD3D_SHADER_TARGET_SPIRV_BINARY;
        info.log_level = VKD3D_SHADER_LOG_INFO;
        vkd3d_shader_code spirv{};
        char *text = nullptr;
        const int result = vkd3d_shader_compile(&info, &spirv, &text);
        messages = text ? text : "";
        vkd3d_shader_free_messages(text);
        const bool compiled = result == 0 && spirv.size > 0;
        vkd3d_shader_free_shader_code(&spirv);
        return compiled;
    };
    std::vector<uint8_t> dxbc = test::computeStoreShader(42);
    std::string messages;
    EXPECT_TRUE(compile(dxbc, messages)) << messages;
    // A DXBC container starts with its four-byte magic, and its checksum begins at byte 4.
    // Flipping one bit there must make vkd3d refuse the shader and name the checksum in its
    // messages.
    dxbc[4] ^= 1;
    EXPECT_FALSE(compile(dxbc, messages));
    EXPECT_NE(messages.find("checksum"), std::string::npos) << messages;
}

} // namespace
} // namespace lattice
