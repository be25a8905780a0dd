/*
 * Builds a one-triangle ray-tracing scene on the Vulkan back end and checks every ray's result
 * against the same triangle test done on the CPU. Vertices feed a bottom-level structure, which
 * one instance references from a top-level structure. Both builds share one scratch buffer,
 * ordered by a barrier. A pipeline of ray-gen, miss and closest-hit shaders, reached through a
 * shader binding table, traces an 8x8 grid into a storage buffer. That buffer is copied into a
 * readback buffer and compared ray by ray.
 */
#include <cstdint>

#include "hit_rchit.h"
#include "miss_rmiss.h"
#include "raygen_rgen.h"
#include "vulkan_context.h"

namespace lattice::test {
namespace {

class VulkanRaytracingTest : public VulkanTest {};

// An 8x8 grid of rays against one triangle in a bottom-level structure under a one-instance
// top-level structure: rays through the triangle report the closest-hit value with the
// instance id, the others the miss value.
TEST_F(VulkanRaytracingTest, RaysHitOneTriangleAccelerationStructure) {
    RenderDevice &device = *ctx.device;
    // Fails rather than skips on a device without ray tracing; the test also requires buffer
    // device addresses.
    ASSERT_TRUE(device.getCapabilities().raytracing) << "the device offers no ray-tracing pipelines";
    ASSERT_TRUE(device.getCapabilities().bufferDeviceAddress);

    // Covers x + y < 0.1 of the [-1, 1] square at z = -1; no ray passes along its long edge.
    const float vertices[] = {-1.0f, -1.0f, -1.0f, 1.1f, -1.0f, -1.0f, -1.0f, 1.1f, -1.0f};
    // Buffers that the builds read as input, the vertices and later the instances, carry this
    // flag.
    const RenderBufferFlags inputFlags = RenderBufferFlag::ACCELERATION_STRUCTURE_INPUT;
    auto vertexBuffer = ctx.uploadBuffer(vertices, sizeof(vertices), inputFlags);
    ASSERT_NE(vertexBuffer, nullptr);

    RenderBottomLevelASMesh mesh;
    mesh.vertexBuffer = {vertexBuffer.get(), 0};
    mesh.vertexFormat = RenderFormat::R32G32B32_FLOAT;
    mesh.vertexCount = 3;
    // Stride 12 is three packed floats, matching R32G32B32_FLOAT.
    mesh.vertexStride = 12;
    mesh.isOpaque = true;
    RenderBottomLevelASBuildInfo blasInfo;
    device.setBottomLevelASBuildInfo(blasInfo, &mesh, 1, false, true);
    EXPECT_EQ(blasInfo.primitiveCount, 1u);
    // Both reported sizes must come back as multiples of 256.
    EXPECT_EQ(blasInfo.accelerationStructureSize % 256, 0u);
    EXPECT_EQ(blasInfo.scratchSize % 256, 0u);

    const RenderBufferFlags asFlags = RenderBufferFlag::ACCELERATION_STRUCTURE;
    // The structure sits at offset 0 of its own DEFAULT-heap buffer, sized exactly as reported.
    auto blasBuffer = device.createBuffer(RenderBufferDesc::Make(blasInfo.accelerationStructureSize,
                                                                 RenderHeapType::DEFAULT, asFlags));
    ASSERT_NE(blasBuffer, nullptr);
    RenderAccelerationStructureDesc blasDesc{RenderAccelerationStructureType::BOTTOM_LEVEL, {blasBuffer.get(), 0},
                                             blasInfo.accelerationStructureSize};
    auto blas = device.createAccelerationStructure(blasDesc);
    ASSERT_NE(blas, nullptr);

    RenderTopLevelASInstance instance;
    // The instance names the bottom-level structure by its backing buffer and offset, not by the
    // structure object.
    instance.bottomLevelAS = {blasBuffer.get(), 0};
    // The expected hit value below is 2 + 5, where 5 is this id.
    instance.instanceID = 5;
    RenderTopLevelASBuildInfo tlasInfo;
    device.setTopLevelASBuildInfo(tlasInfo, &instance, 1, false, true);
    // One instance must produce 256 bytes of instance data. That data is uploaded as the top-level
    // build's input.
    ASSERT_EQ(tlasInfo.instancesBufferData.size(), 256u);
    auto instances = ctx.uploadBuffer(tlasInfo.instancesBufferData.data(), tlasInfo.instancesBufferData.size(),
                                      inputFlags);
    auto tlasBuffer = device.createBuffer(RenderBufferDesc::Make(tlasInfo.accelerationStructureSize,
                                                                 RenderHeapType::DEFAULT, asFlags));
    ASSERT_TRUE(instances && tlasBuffer);
    auto tlas = device.createAccelerationStructure(
        {RenderAccelerationStructureType::TOP_LEVEL, {tlasBuffer.get(), 0}, tlasInfo.accelerationStructureSize});
    ASSERT_NE(tlas, nullptr);

    // One scratch buffer serves both builds, so it is sized for the larger of the two. The barrier
    // between the builds stops the second build from reusing it while the first still writes.
    const uint64_t scratchSize = std::max(blasInfo.scratchSize, tlasInfo.scratchSize);
    auto scratch = device.createBuffer(RenderBufferDesc::Make(
        scratchSize, RenderHeapType::DEFAULT, RenderBufferFlag::UNORDERED_ACCESS));
    ASSERT_NE(scratch, nullptr);

    // Pipeline: set 0 holds the scene and the output buffer.
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::ACCELERATION_STRUCTURE, 1, 0},
                                            {RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 1}};
    // Binding 0 takes the top-level structure and binding 1 the output buffer, matching
    // setAccelerationStructure(0) and setBuffer(1) below. The same desc builds both the layout and
    // the set.
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 2;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto layout = device.createPipelineLayout(layoutDesc);
    auto set = device.createDescriptorSet(setDesc);
    ASSERT_TRUE(layout && set);

    auto raygen = device.createShader(raygen_rgen_spirv, sizeof(raygen_rgen_spirv), nullptr, RenderShaderFormat::SPIRV);
    auto miss = device.createShader(miss_rmiss_spirv, sizeof(miss_rmiss_spirv), nullptr, RenderShaderFormat::SPIRV);
    auto hit = device.createShader(hit_rchit_spirv, sizeof(hit_rchit_spirv), nullptr, RenderShaderFormat::SPIRV);
    ASSERT_TRUE(raygen && miss && hit);
    using Symbol = RenderRaytracingPipelineLibrarySymbolType;
    // Each library exports its shader's main under a distinct name. The hit group then refers to
    // the exported ClosestHit name.
    const RenderRaytracingPipelineLibrarySymbol raygenSymbol{"main", Symbol::RAYGEN, "RayGen"};
    const RenderRaytracingPipelineLibrarySymbol missSymbol{"main", Symbol::MISS, "Miss"};
    const RenderRaytracingPipelineLibrarySymbol hitSymbol{"main", Symbol::CLOSEST_HIT, "ClosestHit"};
    const RenderRaytracingPipelineLibrary libraries[] = {
        {raygen.get(), &raygenSymbol, 1}, {miss.get(), &missSymbol, 1}, {hit.get(), &hitSymbol, 1}};
    const RenderRaytracingPipelineHitGroup hitGroup{"HitGroup", "ClosestHit", nullptr, nullptr};
    RenderRaytracingPipelineDesc pipelineDesc;
    pipelineDesc.libraries = libraries;
    pipelineDesc.librariesCount = 3;
    pipelineDesc.hitGroups = &hitGroup;
    pipelineDesc.hitGroupsCount = 1;
    pipelineDesc.pipelineLayout = layout.get();
    // A 4-byte payload holds one 32-bit value; the recursion depth allows a single level of
    // tracing.
    pipelineDesc.maxPayloadSize = 4;
    pipelineDesc.maxRecursionDepth = 1;
    auto pipeline = device.createRaytracingPipeline(pipelineDesc, nullptr);
    ASSERT_NE(pipeline, nullptr);
    // Program indices follow the order of libraries, then hit groups: 0, 1 and 2.
    EXPECT_EQ(pipeline->getProgram("RayGen").programIndex, 0u);
    EXPECT_EQ(pipeline->getProgram("Miss").programIndex, 1u);
    EXPECT_EQ(pipeline->getProgram("HitGroup").programIndex, 2u);

    const RenderPipelineProgram rayGenProgram = pipeline->getProgram("RayGen");
    const RenderPipelineProgram missProgram = pipeline->getProgram("Miss");
    const RenderPipelineProgram hitProgram = pipeline->getProgram("HitGroup");
    RenderShaderBindingGroups groups;
    groups.rayGen = {&rayGenProgram, 1};
    groups.miss = {&missProgram, 1};
    groups.hitGroup = {&hitProgram, 1};
    RenderShaderBindingTableInfo sbtInfo;
    RenderDescriptorSet *sets[] = {set.get()};
    // Lays out one record each for ray-gen, miss and the hit group. traceRays later takes
    // sbtInfo.groups as the regions within the uploaded table.
    device.setShaderBindingTableInfo(sbtInfo, groups, pipeline.get(), sets);
    ASSERT_FALSE(sbtInfo.tableBufferData.empty());
    auto sbt = ctx.uploadBuffer(sbtInfo.tableBufferData.data(), sbtInfo.tableBufferData.size(),
                                RenderBufferFlag::SHADER_BINDING_TABLE);
    ASSERT_NE(sbt, nullptr);

    constexpr uint32_t Grid = 8;
    // Grid * Grid * 4 = 256 bytes: one uint32 per ray, indexed y * Grid + x.
    auto output = device.createBuffer(RenderBufferDesc::Make(
        Grid * Grid * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    auto readback = device.createBuffer(RenderBufferDesc::Make(Grid * Grid * 4, RenderHeapType::READBACK));
    ASSERT_TRUE(output && readback);
    set->setAccelerationStructure(0, tlas.get());
    set->setBuffer(1, output.get());

    ctx.submit([&](RenderCommandList &list) {
        list.buildBottomLevelAS(blas.get(), {scratch.get(), 0}, blasInfo);
        // Makes the bottom-level structure readable and the scratch writable again before the
        // top-level build, which reads one and reuses the other.
        RenderBufferBarrier built[] = {{blasBuffer.get(), RenderBufferAccessBit::READ},
                                       {scratch.get(), RenderBufferAccessBit::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, built, 2, nullptr, 0);
        list.buildTopLevelAS(tlas.get(), {scratch.get(), 0}, {instances.get(), 0}, tlasInfo);
        // The top-level structure must be readable and the output writable before traceRays.
        RenderBufferBarrier ready[] = {{tlasBuffer.get(), RenderBufferAccessBit::READ},
                                       {output.get(), RenderBufferAccessBit::WRITE}};
        list.barriers(RenderBarrierStage::COMPUTE, ready, 2, nullptr, 0);
        list.setPipeline(pipeline.get());
        list.setRaytracingPipelineLayout(layout.get());
        list.setRaytracingDescriptorSet(set.get(), 0);
        list.traceRays(Grid, Grid, 1, {sbt.get(), 0}, sbtInfo.groups);
        // The shaders' writes must be visible to the copy that follows.
        const RenderBufferBarrier done{output.get(), RenderBufferAccessBit::READ};
        list.barriers(RenderBarrierStage::COPY, &done, 1, nullptr, 0);
        list.copyBuffer(readback.get(), output.get());
    });

    const std::vector<uint8_t> bytes = ctx.readBuffer(*readback, Grid * Grid * 4);
    // The readback holds 64 uint32 values, read in place.
    const auto *hits = reinterpret_cast<const uint32_t *>(bytes.data());
    int hitCount = 0;
    for (uint32_t y = 0; y < Grid; y++) {
        for (uint32_t x = 0; x < Grid; x++) {
            // Maps each ray to its pixel centre in [-1, 1]. For x = 0: 0.5 / 8 * 2 - 1 = -0.875.
            // Sums px + py step by 0.25 and never equal 0.1.
            const float px = (x + 0.5f) / Grid * 2 - 1;
            const float py = (y + 0.5f) / Grid * 2 - 1;
            // Example: x = 3, y = 4 gives -0.125 + 0.125 = 0, a hit, so 7. x = 4, y = 4 gives
            // 0.25, a miss, so 1.
            const uint32_t expected = (px + py < 0.1f) ? 2u + 5u : 1u;
            EXPECT_EQ(hits[y * Grid + x], expected) << "ray " << x << "," << y;
            hitCount += hits[y * Grid + x] == 7u;
        }
    }
    // At least one ray must have reported the hit value 7.
    EXPECT_GT(hitCount, 0);
}

} // namespace
} // namespace lattice::test
