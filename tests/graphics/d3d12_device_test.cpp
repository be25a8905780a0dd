// The Direct3D 12 device over vkd3d on the software driver: what it reports and the heaps it owns.
#include "d3d12_context.h"

namespace lattice::test {
namespace {

// Calls CheckFeatureSupport on a copy of `data` and returns what the device wrote into it. The
// default `{}` zeroes the structures that need no input, while callers pass filled inputs for
// queries that read them, such as the feature-level list.
template <typename T>
T feature(D3D12Device &device, D3D12_FEATURE feature, T data = {}) {
    EXPECT_TRUE(SUCCEEDED(device.d3d->CheckFeatureSupport(feature, &data, sizeof(data)))) << "feature " << feature;
    return data;
}

TEST_F(D3D12Test, SoftwareDeviceReportsWhatVkd3dOffers) {
    EXPECT_EQ(renderInterface->getCapabilities().shaderFormat, RenderShaderFormat::DXBC);
    ASSERT_FALSE(renderInterface->getDeviceNames().empty());
    const RenderDeviceDescription &description = device->getDescription();
    // rfind at position 0 only tests that the name begins with "llvmpipe"; whatever follows is
    // accepted.
    EXPECT_EQ(description.name.rfind("llvmpipe", 0), 0u) << description.name;
    EXPECT_EQ(description.type, RenderDeviceType::CPU);
    EXPECT_EQ(description.dedicatedVideoMemory, 0u);
    EXPECT_EQ(device->shaderModel, uint32_t(D3D_SHADER_MODEL_5_1));

    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_12_0};
    // The query reads the three candidate levels and writes back the highest of them that the
    // device supports; the third field is only an initial value and is overwritten.
    D3D12_FEATURE_DATA_FEATURE_LEVELS featureLevels{3, levels, D3D_FEATURE_LEVEL_11_0};
    EXPECT_EQ(feature(*device, D3D12_FEATURE_FEATURE_LEVELS, featureLevels).MaxSupportedFeatureLevel,
              D3D_FEATURE_LEVEL_11_1);
    // vkd3d 1.2 on the software driver reports 1.0 as the highest root-signature version.
    D3D12_FEATURE_DATA_ROOT_SIGNATURE rootSignature{D3D_ROOT_SIGNATURE_VERSION_1_1};
    EXPECT_EQ(feature(*device, D3D12_FEATURE_ROOT_SIGNATURE, rootSignature).HighestVersion,
              D3D_ROOT_SIGNATURE_VERSION_1_0);
    EXPECT_EQ(feature<D3D12_FEATURE_DATA_D3D12_OPTIONS>(*device, D3D12_FEATURE_D3D12_OPTIONS).ResourceBindingTier,
              D3D12_RESOURCE_BINDING_TIER_3);

    const RenderDeviceCapabilities &caps = device->getCapabilities();
    EXPECT_FALSE(caps.raytracing);
    EXPECT_FALSE(caps.raytracingStateUpdate);
    EXPECT_FALSE(caps.sampleLocations) << "vkd3d's sample positions are a stub";
    EXPECT_TRUE(caps.uma);
    EXPECT_TRUE(caps.gpuUploadHeap);
    // Both the capability and the fallback flag are set. The resource tests create GPU-upload
    // buffers through this path, and they turn the flag off to see such a buffer refused.
    EXPECT_TRUE(device->gpuUploadHeapFallback);
    EXPECT_TRUE(caps.geometryShader);
    EXPECT_TRUE(caps.descriptorIndexing);
    EXPECT_FALSE(caps.triangleFan);
    EXPECT_EQ(caps.maxTextureSize, 16384u);
    EXPECT_FALSE(caps.preferHDR);
    EXPECT_GT(device->timestampFrequency, 1u);

    const uint32_t counts = device->getSampleCountsSupported(RenderFormat::B8G8R8A8_UNORM);
    EXPECT_EQ(counts & 0x5u, 0x5u) << "1 and 4 samples, got mask " << counts;
    EXPECT_EQ(device->getStatus(), RenderDeviceStatus::OK);
}

TEST_F(D3D12Test, DescriptorHeapsHandOutBlocksWithTheirHandles) {
    struct Heap {
        D3D12DescriptorHeapAllocator *allocator;
        bool shaderVisible;
    };
    // Only the view and sampler heaps are shader-visible. The colour and depth target heaps are
    // CPU-only, so only the first two entries expect a GPU handle.
    const Heap heaps[] = {{device->viewHeapAllocator.get(), true},
                          {device->samplerHeapAllocator.get(), true},
                          {device->colorTargetHeapAllocator.get(), false},
                          {device->depthTargetHeapAllocator.get(), false}};
    for (const Heap &heap : heaps) {
        ASSERT_TRUE(heap.allocator->heap);
        // On a fresh device each heap starts empty, so the block of 4 begins at slot 0 and the
        // block of 2 follows directly at slot 4.
        const uint32_t first = heap.allocator->allocate(4);
        const uint32_t second = heap.allocator->allocate(2);
        EXPECT_EQ(first, 0u);
        EXPECT_EQ(second, 4u);
        // Handles are linear in the slot: slot 4 lies 4 increments past slot 0, with the increment
        // the heap reports for its type.
        EXPECT_EQ(heap.allocator->getCPUHandleAt(second).ptr - heap.allocator->getCPUHandleAt(first).ptr,
                  SIZE_T(4) * heap.allocator->descriptorHandleIncrement);
        EXPECT_EQ(heap.allocator->gpuDescriptorHandle.ptr != 0, heap.shaderVisible);
        heap.allocator->free(first, 4);
        heap.allocator->free(second, 2);
        // A block of 6 can only start at 0 if the freed runs 0..4 and 4..6 were joined into one.
        EXPECT_EQ(heap.allocator->allocate(6), 0u) << "the two blocks merged";
        // Frees the 6 slots so the heap is left empty, as it was found.
        heap.allocator->free(0, 6);
    }
}

TEST_F(D3D12Test, PreferredNameChoosesThatDeviceAndAnUnknownNameStillGivesOne) {
    // Takes the first name the interface lists; the capabilities test asserts that the list is not
    // empty.
    const std::string name = renderInterface->getDeviceNames().front();
    std::unique_ptr<RenderDevice> named = renderInterface->createDevice(name);
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(named->getDescription().name, name);
    // An unmatched name does not fail creation. The device falls back to the first listed adapter,
    // which is why its name equals `name`.
    std::unique_ptr<RenderDevice> unknown = renderInterface->createDevice("no such adapter");
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(unknown->getDescription().name, name);
}

TEST_F(D3D12Test, RayTracingIsNotBuiltAndSaysSo) {
    // Stderr is captured around both calls so their messages can be checked. find is used rather
    // than equality, so other output between them does not fail the test.
    testing::internal::CaptureStderr();
    EXPECT_EQ(device->createAccelerationStructure({}), nullptr);
    EXPECT_EQ(device->createRaytracingPipeline({}, nullptr), nullptr);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("An acceleration structure is not built on the Direct3D 12 back end.\n"), std::string::npos);
    EXPECT_NE(lines.find("A ray-tracing pipeline is not built on the Direct3D 12 back end.\n"), std::string::npos);
}

} // namespace
} // namespace lattice::test
