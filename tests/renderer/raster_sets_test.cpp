// The raster pipelines' descriptor-set layouts: ranges, bindings and the descriptor index of each
// range, with and without acceleration-structure support, and the texture array's allocation.
#include <gtest/gtest.h>

#include "null_device.h"
#include "prism/descriptor_sets.h"
#include "prism/shader_library.h"

namespace {

using namespace lattice;
using T = RenderDescriptorRangeType;

// Runs the same checks for both settings of the acceleration-structure flag, and passes no device,
// so only the description is built and the set object stays null.
TEST(RasterSets, TheCommonSetHas66RangesOr67WithAccelerationStructures) {
    Prism::ShaderLibrary library(false, false);
    for (const bool accelerationStructures : {false, true}) {
        SCOPED_TRACE(accelerationStructures);
        Prism::RasterCommonDescriptorSet set(library, accelerationStructures);
        const RenderDescriptorSetDesc &desc = set.description();
        ASSERT_EQ(desc.descriptorRangesCount, accelerationStructures ? 67u : 66u);
        EXPECT_FALSE(desc.lastRangeIsBoundless);
        EXPECT_EQ(set.descriptorSet, nullptr) << "no device, no set";

        // Binding, type and index of a few ranges across the whole set.
        struct Row {
            uint32_t index;
            uint32_t binding;
            T type;
        };
        // With acceleration structures absent, every range past RtParams moves down one index to
        // fill the gap the missing range would have taken.
        const uint32_t shift = accelerationStructures ? 0 : 1;
        // Bindings start at 1, so with one descriptor per range each index is its binding minus
        // one until that gap; samplers[0] at binding 7 and samplers[17] at binding 24 show
        // eighteen consecutive sampler ranges.
        const Row rows[] = {
            {set.FrParams, 1, T::CONSTANT_BUFFER},
            {set.instanceRDPParams, 2, T::STRUCTURED_BUFFER},
            {set.DynamicRenderParams, 6, T::STRUCTURED_BUFFER},
            {set.samplers[0], 7, T::SAMPLER},
            {set.samplers[17], 24, T::SAMPLER},
            {set.RtParams, 25, T::CONSTANT_BUFFER},
            {set.byteAddressBuffers[0], 27, T::BYTE_ADDRESS_BUFFER},
            {set.structuredBuffers[4], 40, T::STRUCTURED_BUFFER},
            {set.formattedBuffers[0], 41, T::READ_WRITE_FORMATTED_BUFFER},
            {set.readWriteTextures[21], 66, T::READ_WRITE_TEXTURE},
            {set.texture67, 67, T::TEXTURE},
        };
        for (const Row &row : rows) {
            SCOPED_TRACE(row.binding);
            // One descriptor per range: the index is the range's place, one lower past binding 26
            // without acceleration structures.
            const uint32_t expectedIndex = row.binding <= 25 ? row.binding - 1 : row.binding - 1 - shift;
            EXPECT_EQ(row.index, expectedIndex);
            // Asserting the bound first stops the row before descriptorRanges is read past its
            // end.
            ASSERT_LT(row.index, desc.descriptorRangesCount);
            EXPECT_EQ(desc.descriptorRanges[row.index].binding, row.binding);
            EXPECT_EQ(desc.descriptorRanges[row.index].type, row.type);
            EXPECT_EQ(desc.descriptorRanges[row.index].count, 1u);
        }
        // With acceleration structures the member sits at index 25, between RtParams at 24 and the
        // first byte-address buffer at 26; without them it reads 0.
        EXPECT_EQ(set.accelerationStructure, accelerationStructures ? 25u : 0u);
    }
}

// Both sampler groups are created on the null device before the set is built with that device, so
// each sampler range can carry an immutable sampler; the expected order is the nine linear
// samplers and then the nine nearest ones, each group ordered wrap, mirror, clamp for the first
// address mode and then the second.
TEST(RasterSets, SamplerRangesCarryTheLibrarysSamplersLinearFirst) {
    auto log = std::make_shared<NullLog>();
    auto renderInterface = CreateNullInterface(log);
    auto device = renderInterface->createDevice("");
    Prism::ShaderLibrary library(false, false);
    Prism::ShaderLibrary::createSamplers(device.get(), library.linearSamplers, RenderFilter::LINEAR, false);
    Prism::ShaderLibrary::createSamplers(device.get(), library.nearestSamplers, RenderFilter::NEAREST, false);
    Prism::RasterCommonDescriptorSet set(library, false, device.get());
    const RenderDescriptorRange *ranges = set.description().descriptorRanges;
    const RenderSampler *expected[18] = {
        library.linearSamplers.wrapWrap.get(),    library.linearSamplers.wrapMirror.get(),
        library.linearSamplers.wrapClamp.get(),   library.linearSamplers.mirrorWrap.get(),
        library.linearSamplers.mirrorMirror.get(), library.linearSamplers.mirrorClamp.get(),
        library.linearSamplers.clampWrap.get(),   library.linearSamplers.clampMirror.get(),
        library.linearSamplers.clampClamp.get(),  library.nearestSamplers.wrapWrap.get(),
        library.nearestSamplers.wrapMirror.get(), library.nearestSamplers.wrapClamp.get(),
        library.nearestSamplers.mirrorWrap.get(), library.nearestSamplers.mirrorMirror.get(),
        library.nearestSamplers.mirrorClamp.get(), library.nearestSamplers.clampWrap.get(),
        library.nearestSamplers.clampMirror.get(), library.nearestSamplers.clampClamp.get()};
    for (uint32_t i = 0; i < 18; ++i) {
        // samplers[i] is an index into the description's ranges, not a binding.
        const RenderDescriptorRange &range = ranges[set.samplers[i]];
        ASSERT_NE(range.immutableSampler, nullptr);
        // immutableSampler points at a sampler pointer, so it is dereferenced before the
        // comparison.
        EXPECT_EQ(*range.immutableSampler, expected[i]) << i;
    }
    // Unlike the first test, a device is passed here, so the set object is created.
    EXPECT_NE(set.descriptorSet, nullptr);
}

// The single texture range declares 8192 descriptors but, being boundless, asks for only the 151
// given to the constructor, which also becomes the set's capacity; gTextures is that range's
// index, 0.
TEST(RasterSets, TheTextureArrayDeclares8192AndAllocatesItsCapacity) {
    auto log = std::make_shared<NullLog>();
    auto renderInterface = CreateNullInterface(log);
    auto device = renderInterface->createDevice("");
    Prism::RasterTextureDescriptorSet set(device.get(), 151);
    const RenderDescriptorSetDesc &desc = set.description();
    ASSERT_EQ(desc.descriptorRangesCount, 1u);
    EXPECT_EQ(desc.descriptorRanges[0].count, 8192u);
    EXPECT_EQ(desc.descriptorRanges[0].type, T::TEXTURE);
    EXPECT_TRUE(desc.lastRangeIsBoundless);
    EXPECT_EQ(desc.boundlessRangeSize, 151u);
    EXPECT_EQ(set.capacity, 151u);
    EXPECT_EQ(set.gTextures, 0u);
    EXPECT_NE(set.descriptorSet, nullptr);
}

// These sets are built with no device or library; each member's value is its range's position, and
// the range at that position carries the binding or type checked, for example index 2 of the
// test-Z set has binding 3.
TEST(RasterSets, SmallSetsNumberTheirDescriptorsInBindingOrder) {
    Prism::RasterFramebufferDescriptorSet framebuffer;
    EXPECT_EQ(framebuffer.FbParams, 0u);
    EXPECT_EQ(framebuffer.gColor, 1u);
    EXPECT_EQ(framebuffer.gBackgroundDepth, 2u);
    Prism::RSPVertexTestZDescriptorSet testZ;
    EXPECT_EQ(testZ.dstFaceIndices, 2u);
    EXPECT_EQ(testZ.description().descriptorRanges[2].binding, 3u);
    Prism::RSPSmoothNormalDescriptorSet smooth;
    EXPECT_EQ(smooth.dstWorldNorm, 3u);
    EXPECT_EQ(smooth.description().descriptorRanges[3].type, T::READ_WRITE_STRUCTURED_BUFFER);
}

} // namespace
