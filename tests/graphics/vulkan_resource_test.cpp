/*
 * Exercises the Vulkan backend's resources through the shared context that VulkanTest sets up as
 * ctx. Data goes into an upload buffer, is moved by command lists recorded inside ctx.submit, and
 * is then read back with ctx.readBuffer and compared byte for byte. Several tests cast the render
 * interfaces to their Vulkan types to inspect recorded state: layouts and stages left by barriers,
 * sub-allocation ranges within shared device memory, and the flat-index tables of descriptor set
 * layouts. Other tests create buffers from several threads, index a boundless texture array from a
 * compute shader, and check that failed creations return null and print to standard error.
 */
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "lattice/vulkan_backend.h"
#include "texture_array_comp.h"
#include "vulkan_context.h"

namespace lattice::test {
namespace {

// Adds nothing to VulkanTest; every test here uses only the inherited ctx.
class VulkanResourceTest : public VulkanTest {};

TEST_F(VulkanResourceTest, BufferRoundTripKeepsBytesAtOffsets) {
    std::vector<uint32_t> words(4096);
    // The words run from 1000 to 5095, so each word differs and any shifted range shows in the
    // comparison.
    std::iota(words.begin(), words.end(), 1000u);
    // 4096 words of 4 bytes give 16384 bytes.
    const uint64_t bytes = words.size() * 4;
    auto upload = ctx.uploadBuffer(words.data(), bytes);
    // The GPU buffer is twice the data size, and the data is placed in its upper half at offset
    // 16384. A copy that ignored offsets would then read the wrong half and fail the comparison.
    auto gpu = ctx.device->createBuffer(RenderBufferDesc::Make(bytes * 2, RenderHeapType::DEFAULT));
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(bytes, RenderHeapType::READBACK));
    ASSERT_TRUE(upload && gpu && readback);
    ctx.submit([&](RenderCommandList &list) {
        list.copyBufferRegion({gpu.get(), bytes}, {upload.get(), 0}, bytes);
        // Makes the first copy's writes to gpu visible to the second copy, which reads them.
        // Without it, the two copies touching gpu would be unordered.
        const RenderBufferBarrier barrier{gpu.get(), RenderBufferAccessBit::READ};
        list.barriers(RenderBarrierStage::COPY, &barrier, 1, nullptr, 0);
        // Reads from offset 16384 back to offset 0, so a match shows that both the destination and
        // the source offsets were honoured.
        list.copyBufferRegion({readback.get(), 0}, {gpu.get(), bytes}, bytes);
    });
    const std::vector<uint8_t> out = ctx.readBuffer(*readback, bytes);
    EXPECT_EQ(std::memcmp(out.data(), words.data(), bytes), 0);
}

TEST_F(VulkanResourceTest, TextureRoundTripCopiesEveryMipLevel) {
    // Mip 0 is 8x8 and mip 1 is 4x4; the upload buffer holds both, one after the other.
    std::vector<uint32_t> texels(8 * 8 + 4 * 4);
    for (size_t i = 0; i < texels.size(); i++) texels[i] = 0x01020304u * uint32_t(i + 1);
    auto upload = ctx.uploadBuffer(texels.data(), texels.size() * 4);
    // RGBA8 takes 4 bytes per texel, so mip 0 fills 8 * 8 * 4 = 256 bytes. That is why mip 1's
    // footprint starts at byte 256.
    auto desc = RenderTextureDesc::Texture2D(8, 8, 2, RenderFormat::R8G8B8A8_UNORM);
    auto first = ctx.device->createTexture(desc);
    auto second = ctx.device->createTexture(desc);
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(texels.size() * 4, RenderHeapType::READBACK));
    ASSERT_TRUE(upload && first && second && readback);
    ctx.submit([&](RenderCommandList &list) {
        RenderTextureBarrier toDest[] = {{first.get(), RenderTextureLayout::COPY_DEST},
                                         {second.get(), RenderTextureLayout::COPY_DEST}};
        // Both textures go to COPY_DEST: first takes the uploads and second takes the
        // whole-texture copy.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toDest, 2);
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(first.get(), 0),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), desc.format, 8, 8, 1, 8, 0));
        list.copyTextureRegion(RenderTextureCopyLocation::Subresource(first.get(), 1),
                               RenderTextureCopyLocation::PlacedFootprint(upload.get(), desc.format, 4, 4, 1, 4, 256));
        // first must become a copy source only after its two uploads, so that copyTexture reads
        // finished data.
        const RenderTextureBarrier toSource{first.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        // Copies the whole texture with no subresource named. Only second is read back, so the
        // check covers both mips passing through this call.
        list.copyTexture(second.get(), first.get());
        const RenderTextureBarrier secondToSource{second.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &secondToSource, 1);
        // Reading back to the same offsets (0 and 256) rebuilds the upload layout, so one memcmp
        // over the whole buffer checks both levels.
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), desc.format, 8, 8, 1, 8, 0),
                               RenderTextureCopyLocation::Subresource(second.get(), 0));
        list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(), desc.format, 4, 4, 1, 4, 256),
                               RenderTextureCopyLocation::Subresource(second.get(), 1));
    });
    const std::vector<uint8_t> out = ctx.readBuffer(*readback, texels.size() * 4);
    EXPECT_EQ(std::memcmp(out.data(), texels.data(), out.size()), 0);
}

TEST_F(VulkanResourceTest, BarriersRememberLayoutAndStages) {
    auto texture = ctx.device->createTexture(RenderTextureDesc::Texture2D(4, 4, 1, RenderFormat::R8G8B8A8_UNORM));
    ASSERT_NE(texture, nullptr);
    // The cast exposes the layout and stages the Vulkan texture records. It holds only because
    // ctx.device is the Vulkan backend.
    auto &vk = static_cast<VulkanTexture &>(*texture);
    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        // Checked inside the recording callback, so the fields are updated when the barrier is
        // recorded, not when the list runs.
        EXPECT_EQ(vk.textureLayout, RenderTextureLayout::COPY_DEST);
        EXPECT_EQ(vk.barrierStages, RenderBarrierStage::COPY);
        const RenderTextureBarrier toRead{texture.get(), RenderTextureLayout::SHADER_READ};
        list.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
    });
    // The second barrier replaced both fields: the new layout and the COMPUTE stage it was
    // recorded at.
    EXPECT_EQ(vk.textureLayout, RenderTextureLayout::SHADER_READ);
    EXPECT_EQ(vk.barrierStages, RenderBarrierStage::COMPUTE);
}

TEST_F(VulkanResourceTest, PoolBuffersAreMappableWithoutOverlap) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::UPLOAD;
    // The pool keeps between one and two blocks of upload memory. Both 1024-byte buffers come from
    // it.
    poolDesc.minBlockCount = 1;
    poolDesc.maxBlockCount = 2;
    auto pool = ctx.device->createPool(poolDesc);
    ASSERT_NE(pool, nullptr);
    auto a = pool->createBuffer(RenderBufferDesc::Make(1024, RenderHeapType::UPLOAD));
    auto b = pool->createBuffer(RenderBufferDesc::Make(1024, RenderHeapType::UPLOAD));
    ASSERT_TRUE(a && b);
    auto *pa = static_cast<uint8_t *>(a->map());
    auto *pb = static_cast<uint8_t *>(b->map());
    ASSERT_TRUE(pa && pb);
    // b is written after a. If b's range covered a's last byte, pa[1023] would read 0x55 instead
    // of 0xAA.
    std::memset(pa, 0xAA, 1024);
    std::memset(pb, 0x55, 1024);
    EXPECT_EQ(pa[1023], 0xAA) << "pool allocations overlap";
    a->unmap();
    b->unmap();
}

// Buffers of one shared block made and mapped from several threads at once, as the renderer's
// uploaders do: a block's memory is bound to one buffer while another maps it, which Vulkan allows
// only one thread at a time; the validation layer's thread checks report any overlap.
TEST_F(VulkanResourceTest, BuffersOfOneBlockAreMadeAndMappedFromSeveralThreads) {
    // Four threads of 300 rounds give 1200 create, map and unmap cycles, all made through the same
    // device at once.
    constexpr int Threads = 4, Rounds = 300;
    std::vector<std::thread> threads;
    // One counter per thread. Each thread touches only its own slot, so the vector needs no lock,
    // and the join below makes the counts readable.
    std::vector<int> failures(Threads, 0);
    for (int t = 0; t < Threads; t++) {
        // t is captured by value so each thread keeps its own index. ctx and failures are shared
        // by reference and outlive the threads through the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < Rounds; i++) {
                auto buffer = ctx.device->createBuffer(RenderBufferDesc::Make(256, RenderHeapType::UPLOAD));
                // A failed creation and a failed map count alike.
                void *bytes = buffer != nullptr ? buffer->map() : nullptr;
                if (bytes == nullptr) {
                    failures[size_t(t)]++;
                    continue;
                }
                std::memset(bytes, t, 256);
                // The buffer goes out of scope at the end of each round, so frees also interleave
                // with other threads' creations.
                buffer->unmap();
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(std::accumulate(failures.begin(), failures.end(), 0), 0) << "buffers not made or not mapped";
}

// Sub-allocations of shared blocks never overlap, also after freed ranges are handed out again.
TEST_F(VulkanResourceTest, AllocationsNeverOverlapAcrossReuse) {
    std::vector<std::unique_ptr<RenderBuffer>> buffers;
    // An ASSERT inside this void lambda returns only from the lambda. The failure is still
    // recorded, but the loop that calls it continues.
    auto make = [&](uint64_t size) {
        buffers.push_back(ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT)));
        ASSERT_NE(buffers.back(), nullptr);
    };
    // 64 buffers sized 256 to 63256 bytes in steps of 1000.
    for (uint64_t i = 0; i < 64; i++) make(256 + i * 1000);
    // Frees indices 0, 2, …, 62, leaving 32 holes of assorted sizes between live buffers.
    for (size_t i = 0; i < buffers.size(); i += 2) buffers[i].reset();
    // 48 buffers of 100 to 33000 bytes can be placed into those holes. They are appended, so the
    // null entries stay in the vector.
    for (uint64_t i = 0; i < 48; i++) make(100 + i * 700);
    std::vector<const VulkanAllocationInfo *> live;
    // Gathers the 32 surviving buffers and the 48 new ones: 80 allocation records in all.
    for (auto &buffer : buffers) {
        if (buffer) live.push_back(&static_cast<VulkanBuffer &>(*buffer).allocationInfo);
    }
    for (size_t i = 0; i < live.size(); i++) {
        for (size_t j = i + 1; j < live.size(); j++) {
            // Only ranges in the same device memory block can collide, so pairs from different
            // blocks are skipped.
            if (live[i]->deviceMemory != live[j]->deviceMemory) continue;
            // Ranges are half-open, [offset, offset + size), so two allocations that merely touch
            // count as apart.
            const bool apart = live[i]->offset + live[i]->size <= live[j]->offset ||
                               live[j]->offset + live[j]->size <= live[i]->offset;
            ASSERT_TRUE(apart) << "allocations " << i << " and " << j << " overlap";
        }
    }
}

// The layout record maps flat descriptor indices onto bindings and array elements.
TEST_F(VulkanResourceTest, DescriptorIndicesAddressRangesInOrder) {
    // Each case gives the ranges, the boundless settings, a flat index to look up, the binding and
    // array element expected for it, and the expected length of the flat-index table.
    struct Case {
        std::vector<RenderDescriptorRange> ranges;
        bool boundless;
        uint32_t boundlessSize;
        uint32_t index;
        uint32_t binding;
        uint32_t element;
        uint32_t descriptorCount;
    };
    // Case one: ranges are {type, count, binding}. Textures take flat indices 0–2 and samplers
    // take 3–4, so index 4 is sampler element 4 - 3 = 1 and the table holds 5 entries. Case two:
    // the table holds 1 + 8192 = 8193 entries, sized by the declared count rather than the
    // boundless size of 500, and index 500 is texture element 500 - 1 = 499.
    const std::vector<Case> cases = {
        {{{RenderDescriptorRangeType::TEXTURE, 3, 0}, {RenderDescriptorRangeType::SAMPLER, 2, 1}}, false, 0, 4, 1, 1, 5},
        {{{RenderDescriptorRangeType::CONSTANT_BUFFER, 1, 0}, {RenderDescriptorRangeType::TEXTURE, 8192, 2}},
         true, 500, 500, 2, 499, 8193},
    };
    for (const Case &c : cases) {
        RenderDescriptorSetDesc desc;
        desc.descriptorRanges = c.ranges.data();
        desc.descriptorRangesCount = uint32_t(c.ranges.size());
        desc.lastRangeIsBoundless = c.boundless;
        desc.boundlessRangeSize = c.boundlessSize;
        auto set = ctx.device->createDescriptorSet(desc);
        ASSERT_NE(set, nullptr);
        const VulkanDescriptorSetLayout &layout = *static_cast<VulkanDescriptorSet &>(*set).setLayout;
        ASSERT_EQ(layout.descriptorBindingIndices.size(), c.descriptorCount);
        // descriptorBindingIndices maps a flat index to a position in bindings.
        // descriptorIndexBases gives the flat index of that binding's first element, so their
        // difference is the element within the binding.
        const uint32_t bindingIndex = layout.descriptorBindingIndices[c.index];
        EXPECT_EQ(layout.bindings[bindingIndex].binding, c.binding);
        EXPECT_EQ(c.index - layout.descriptorIndexBases[c.index], c.element);
    }
}

// A compute shader indexes a boundless array of 1024 textures (of an upper bound of 100000),
// each holding its own value, and writes what it reads into a storage buffer.
TEST_F(VulkanResourceTest, LargeTextureArrayIsIndexedInTheShader) {
    ASSERT_TRUE(ctx.device->getCapabilities().descriptorIndexing) << "the device lacks descriptor indexing";
    constexpr uint32_t Count = 1024;
    std::vector<uint32_t> values(Count);
    // Values 3, 10, 17, … differ per texture, so reading the wrong array slot fails the
    // comparison.
    for (uint32_t i = 0; i < Count; i++) values[i] = i * 7 + 3;
    auto upload = ctx.uploadBuffer(values.data(), Count * 4);
    ASSERT_NE(upload, nullptr);
    std::vector<std::unique_ptr<RenderTexture>> textures;
    for (uint32_t i = 0; i < Count; i++) {
        // Each 1×1 R32_UINT texture holds exactly one 4-byte value.
        textures.push_back(ctx.device->createTexture(RenderTextureDesc::Texture2D(1, 1, 1, RenderFormat::R32_UINT)));
        ASSERT_NE(textures.back(), nullptr);
    }
    auto output = ctx.device->createBuffer(
        RenderBufferDesc::Make(Count * 4, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::UNORDERED_ACCESS));
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(Count * 4, RenderHeapType::READBACK));
    auto sampler = ctx.device->createSampler(RenderSamplerDesc{});
    ASSERT_TRUE(output && readback && sampler);

    // Binding 0 is the output buffer and binding 1 the sampler. Binding 2 is the texture array,
    // declared with 100000 slots, of which the set below is created with Count.
    const RenderDescriptorRange ranges[] = {{RenderDescriptorRangeType::READ_WRITE_STRUCTURED_BUFFER, 1, 0},
                                            {RenderDescriptorRangeType::SAMPLER, 1, 1},
                                            {RenderDescriptorRangeType::TEXTURE, 100000, 2}};
    RenderDescriptorSetDesc setDesc;
    setDesc.descriptorRanges = ranges;
    setDesc.descriptorRangesCount = 3;
    setDesc.lastRangeIsBoundless = true;
    setDesc.boundlessRangeSize = Count;
    // A 4-byte push constant carries Count to the compute stage.
    RenderPushConstantRange countRange;
    countRange.size = 4;
    countRange.stageFlags = RenderShaderStageFlag::COMPUTE;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &countRange;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.descriptorSetDescs = &setDesc;
    layoutDesc.descriptorSetDescsCount = 1;
    auto layout = ctx.device->createPipelineLayout(layoutDesc);
    // The set is made from the same desc as the pipeline layout, so its layout matches the
    // layout's set 0.
    auto set = ctx.device->createDescriptorSet(setDesc);
    auto shader = ctx.device->createShader(texture_array_comp_spirv, sizeof(texture_array_comp_spirv), "main",
                                           RenderShaderFormat::SPIRV);
    ASSERT_TRUE(layout && set && shader);
    RenderComputePipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.computeShader = shader.get();
    auto pipeline = ctx.device->createComputePipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr);

    set->setBuffer(0, output.get());
    set->setSampler(1, sampler.get());
    for (uint32_t i = 0; i < Count; i++) {
        // Flat index 0 is the buffer and index 1 the sampler, so texture i sits at flat index 2 +
        // i, as the flat-index table maps it.
        set->setTexture(2 + i, textures[i].get(), RenderTextureLayout::SHADER_READ);
    }

    ctx.submit([&](RenderCommandList &list) {
        std::vector<RenderTextureBarrier> barriers;
        for (auto &texture : textures) barriers.push_back({texture.get(), RenderTextureLayout::COPY_DEST});
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, barriers.data(), Count);
        for (uint32_t i = 0; i < Count; i++) {
            // Texture i takes the 4 bytes at offset i * 4, which is values[i].
            list.copyTextureRegion(RenderTextureCopyLocation::Subresource(textures[i].get()),
                                   RenderTextureCopyLocation::PlacedFootprint(upload.get(), RenderFormat::R32_UINT, 1, 1,
                                                                              1, 1, uint64_t(i) * 4));
        }
        // The same vector is reused: every texture moves to SHADER_READ in one call, together with
        // the output buffer's write barrier at the COMPUTE stage.
        for (auto &barrier : barriers) barrier.layout = RenderTextureLayout::SHADER_READ;
        const RenderBufferBarrier outputBarrier{output.get(), RenderBufferAccessBit::WRITE};
        list.barriers(RenderBarrierStage::COMPUTE, &outputBarrier, 1, barriers.data(), Count);
        list.setPipeline(pipeline.get());
        list.setComputePipelineLayout(layout.get());
        list.setComputeDescriptorSet(set.get(), 0);
        list.setComputePushConstants(0, &Count);
        // Dispatches 1024 / 64 = 16 groups along x.
        list.dispatch(Count / 64, 1, 1);
        // A second barrier on output, now at the COPY stage, orders the shader's writes before the
        // copy to readback.
        list.barriers(RenderBarrierStage::COPY, &outputBarrier, 1, nullptr, 0);
        list.copyBuffer(readback.get(), output.get());
    });
    const std::vector<uint8_t> bytes = ctx.readBuffer(*readback, Count * 4);
    const auto *read = reinterpret_cast<const uint32_t *>(bytes.data());
    for (uint32_t i = 0; i < Count; i++) {
        ASSERT_EQ(read[i], values[i]) << "texture " << i;
    }
}

// Objects whose API object cannot be made are reported (null and a line on standard error)
// instead of coming back half-made, and nothing binds a missing object.
TEST_F(VulkanResourceTest, FailedCreationsAreReportedAndNeverBound) {
    struct Case {
        const char *what;
        std::function<bool()> create;
        const char *message;
    };
    // Eight words used as shader bytes that the driver must reject as a module.
    const uint32_t garbage[8] = {0xDEADBEEF, 1, 2, 3, 4, 5, 6, 7};
    // A 4096³ volume of 16-byte texels comes to 2^36 * 16 = 2^40 bytes.
    auto hugeTexture = RenderTextureDesc::Texture2D(4096, 4096, 1, RenderFormat::R32G32B32A32_FLOAT);
    hugeTexture.dimension = RenderTextureDimension::TEXTURE_3D;
    hugeTexture.depth = 4096;
    const std::vector<Case> cases = {
        {"buffer larger than any heap",
         [&] { return ctx.device->createBuffer(RenderBufferDesc::Make(1ull << 44, RenderHeapType::DEFAULT)) == nullptr; },
         "vmaCreateBuffer failed with error code 0x"},
        {"texture larger than any heap", [&] { return ctx.device->createTexture(hugeTexture) == nullptr; },
         "vmaCreateImage failed with error code 0x"},
        {"shader that is not SPIR-V",
         [&] { return ctx.device->createShader(garbage, sizeof(garbage), "main", RenderShaderFormat::SPIRV) == nullptr; },
         "vkCreateShaderModule failed with error code 0x"},
        {"pipeline without a shader",
         [&] { return ctx.device->createComputePipeline(RenderComputePipelineDesc{}) == nullptr; },
         "vkCreateComputePipelines failed with error code 0x"},
    };
    // Standard error is captured around each creation alone. Only the message prefix up to "0x" is
    // matched, not the error code that follows.
    for (const Case &c : cases) {
        ::testing::internal::CaptureStderr();
        const bool reported = c.create();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(reported) << c.what;
        EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ": " << err;
    }
    // Binding what a failed creation left (null) records nothing and the list stays usable.
    ctx.submit([&](RenderCommandList &list) {
        // Each bind receives null, which is what a failed creation returns.
        list.setPipeline(nullptr);
        list.setComputeDescriptorSet(nullptr, 0);
        list.setIndexBuffer(nullptr);
    });
}

// Window surfaces are optional at instance creation: without them only a swap chain fails, with the
// missing extension named, while offscreen work goes on. A window of no known system gets no
// surface either.
TEST_F(VulkanResourceTest, SwapChainAloneNeedsWindowSurfaces) {
    // The cast gives access to the flag recording whether Xlib surfaces are available, which the
    // test switches off below.
    auto &vkInterface = static_cast<VulkanInterface &>(*ctx.renderInterface);
    EXPECT_TRUE(vkInterface.xlibSurfaceSupported) << "lavapipe offers Xlib surfaces";
    // desc.window is left at its default, so with surfaces available the surface creation itself
    // fails.
    RenderSwapChainDesc desc;
    desc.format = RenderFormat::B8G8R8A8_UNORM;
    desc.textureCount = 2;

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ctx.queue->createSwapChain(desc), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "vkCreateXlibSurfaceKHR failed with error code 0xFFFFFFFD.\n");

    // With the flag cleared, creation stops before any surface call and names the missing
    // extension instead.
    vkInterface.xlibSurfaceSupported = false;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ctx.queue->createSwapChain(desc), nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Missing required extension: VK_KHR_xlib_surface.\n");
    // Restored so the interface is left as instance creation found it.
    vkInterface.xlibSurfaceSupported = true;

    const uint32_t words[4] = {1, 2, 3, 4};
    auto upload = ctx.uploadBuffer(words, sizeof(words));
    auto readback = ctx.device->createBuffer(RenderBufferDesc::Make(sizeof(words), RenderHeapType::READBACK));
    ASSERT_TRUE(upload && readback);
    ctx.submit([&](RenderCommandList &list) { list.copyBuffer(readback.get(), upload.get()); });
    // Byte 12 is the first byte of the fourth word, which holds 4 on a little-endian host.
    EXPECT_EQ(ctx.readBuffer(*readback, sizeof(words))[12], 4u);
}

} // namespace
} // namespace lattice::test
