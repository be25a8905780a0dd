// Buffers, pools, root signatures and a DXBC dispatch on the Direct3D 12 back end over vkd3d.
#include <cstring>
#include <numeric>

#include "d3d12_context.h"
#include "dxbc_writer.h"

#include <vkd3d_utils.h>

namespace lattice::test {
namespace {

// Produces bytes 7, 8, 9, ... as uint8_t, wrapping past 255 so that index 249 holds 0; a 4096-byte
// pattern repeats every 256 bytes.
std::vector<uint8_t> pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t(7));
    return bytes;
}

TEST_F(D3D12Test, BufferRoundTripThroughDeviceMemory) {
    const std::vector<uint8_t> data = pattern(4096);
    auto upload = uploadBuffer(data.data(), data.size());
    auto local = device->createBuffer(RenderBufferDesc::Make(data.size(), RenderHeapType::DEFAULT));
    ASSERT_NE(upload, nullptr);
    ASSERT_NE(local, nullptr);
    // WRITE comes before the copy and READ after it. The READ barrier leaves the buffer in the
    // copy-source state that readBuffer needs, which the check below confirms.
    submit([&](RenderCommandList &commands) {
        const RenderBufferBarrier toDest{local.get(), RenderBufferAccessBit::WRITE};
        commands.barriers(RenderBarrierStage::COPY, &toDest, 1, nullptr, 0);
        commands.copyBuffer(local.get(), upload.get());
        const RenderBufferBarrier toSource{local.get(), RenderBufferAccessBit::READ};
        commands.barriers(RenderBarrierStage::COPY, &toSource, 1, nullptr, 0);
    });
    EXPECT_EQ(static_cast<D3D12Buffer *>(local.get())->resourceStates, D3D12_RESOURCE_STATE_COPY_SOURCE);
    EXPECT_EQ(readBuffer(*local, data.size()), data);
}

TEST_F(D3D12Test, GpuUploadBuffersArePlacedInTheCustomUploadPool) {
    ASSERT_NE(device->customUploadPool, nullptr) << "the software driver has unified memory";
    const std::vector<uint8_t> data = pattern(100000);
    auto first = device->createBuffer(RenderBufferDesc::Make(data.size(), RenderHeapType::GPU_UPLOAD));
    auto second = device->createBuffer(RenderBufferDesc::Make(16, RenderHeapType::GPU_UPLOAD));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    auto *placed = static_cast<D3D12Buffer *>(first.get());
    EXPECT_EQ(placed->pool, device->customUploadPool.get());
    // 100000 / 65536 is about 1.53, so the buffer takes two pages.
    EXPECT_EQ(placed->pageCount, 2u) << "100000 bytes take two 64 KiB pages";
    // The 16-byte second buffer takes the next free page, directly after the first buffer's two.
    EXPECT_EQ(static_cast<D3D12Buffer *>(second.get())->firstPage, placed->firstPage + 2);
    // GPU-upload buffers are mapped and written directly, with no staging copy.
    std::memcpy(first->map(), data.data(), data.size());
    first->unmap();
    EXPECT_EQ(readBuffer(*first, data.size()), data);
    // Freed pages are placed again.
    const uint32_t freedPage = placed->firstPage;
    // Destroying the buffer returns its two pages, and the 1000-byte third buffer takes the lowest
    // of them, where the first buffer started.
    first.reset();
    auto third = device->createBuffer(RenderBufferDesc::Make(1000, RenderHeapType::GPU_UPLOAD));
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(static_cast<D3D12Buffer *>(third.get())->firstPage, freedPage);
}

TEST_F(D3D12Test, RootSignatureReadsBackInTheLayoutsOrder) {
    const RenderDescriptorRange ranges[] = {
        {RenderDescriptorRangeType::TEXTURE, 3, 0, nullptr},
        {RenderDescriptorRangeType::SAMPLER, 1, 3, nullptr},
    };
    const RenderDescriptorSetDesc set{ranges, 2, false, 0};
    const RenderPushConstantRange pushConstants[] = {{0, 0, 0, 16, 0}, {1, 0, 16, 6, 0}};
    const RenderRootDescriptorDesc rootDescriptor{2, 1, RenderRootDescriptorType::UNORDERED_ACCESS};
    // Two push constants, one set and one root descriptor. The set becomes two tables because
    // Direct3D 12 keeps sampler ranges out of tables with views, giving 5 parameters in the order
    // constants, constants, views, samplers, root descriptor.
    auto layout = device->createPipelineLayout({pushConstants, 2, &set, 1, &rootDescriptor, 1, false, true});
    ASSERT_NE(layout, nullptr);
    const auto &serialized = static_cast<D3D12PipelineLayout *>(layout.get())->serialized;
    ComRef<ID3D12RootSignatureDeserializer> deserializer;
    // The serialised blob is parsed back with vkd3d's utility deserializer, independently of how
    // the back end built it.
    ASSERT_TRUE(SUCCEEDED(D3D12CreateRootSignatureDeserializer(serialized.data(), serialized.size(),
                                                               IID_ID3D12RootSignatureDeserializer,
                                                               deserializer.put())));
    const D3D12_ROOT_SIGNATURE_DESC *desc = deserializer->GetRootSignatureDesc();
    ASSERT_EQ(desc->NumParameters, 5u);
    EXPECT_EQ(desc->Flags, D3D12_ROOT_SIGNATURE_FLAG_ALLOW_INPUT_ASSEMBLER_INPUT_LAYOUT);
    const D3D12_ROOT_PARAMETER *p = desc->pParameters;
    EXPECT_EQ(p[0].ParameterType, D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS);
    // 6 bytes round up to ceil(6 / 4) = 2 values.
    EXPECT_EQ(p[1].Constants.Num32BitValues, 2u) << "6 bytes round up to two values";
    EXPECT_EQ(p[1].Constants.ShaderRegister, 1u);
    ASSERT_EQ(p[2].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    ASSERT_EQ(p[2].DescriptorTable.NumDescriptorRanges, 1u);
    EXPECT_EQ(p[2].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SRV);
    EXPECT_EQ(p[2].DescriptorTable.pDescriptorRanges[0].NumDescriptors, 3u);
    ASSERT_EQ(p[3].ParameterType, D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE);
    EXPECT_EQ(p[3].DescriptorTable.pDescriptorRanges[0].RangeType, D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER);
    EXPECT_EQ(p[3].DescriptorTable.pDescriptorRanges[0].BaseShaderRegister, 3u);
    EXPECT_EQ(p[4].ParameterType, D3D12_ROOT_PARAMETER_TYPE_UAV);
    // The register space comes from the root descriptor's second field, 1.
    EXPECT_EQ(p[4].Descriptor.RegisterSpace, 1u);
}

// Runs the DXBC shader that stores `value` into u0, with u0 from `set`.
class D3D12DispatchTest : public D3D12Test {
protected:
    // One read-write byte-address buffer at register 0, the u0 that the shader stores to.
    const RenderDescriptorRange range{RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0, nullptr};
    const RenderDescriptorSetDesc setDesc{&range, 1, false, 0};

    std::unique_ptr<RenderBuffer> storageBuffer() {
        return device->createBuffer(RenderBufferDesc::Make(
            256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::READ_WRITE));
    }

    void dispatchStore(RenderDescriptorSet &set, RenderBuffer &target, uint32_t value) {
        // A layout is built on each call. It has no push constants or root descriptors and lacks
        // the input-assembler flag, since compute has no vertex inputs.
        auto layout = device->createPipelineLayout({nullptr, 0, &setDesc, 1, nullptr, 0, false, false});
        // An ASSERT in this helper returns only from the helper; the test then goes on and fails
        // on the value it reads back.
        ASSERT_NE(layout, nullptr);
        const std::vector<uint8_t> dxbc = computeStoreShader(value);
        auto shader = device->createShader(dxbc.data(), dxbc.size(), "main", RenderShaderFormat::DXBC);
        ASSERT_NE(shader, nullptr);
        auto pipeline = device->createComputePipeline({layout.get(), shader.get(), nullptr, 0});
        ASSERT_NE(pipeline, nullptr) << "vkd3d refused the DXBC compute shader";
        submit([&](RenderCommandList &commands) {
            // WRITE comes before the dispatch and READ after it, which leaves the target in the
            // copy-source state that readBuffer needs.
            const RenderBufferBarrier toWrite{&target, RenderBufferAccessBit::WRITE};
            commands.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            commands.setPipeline(pipeline.get());
            commands.setComputePipelineLayout(layout.get());
            commands.setComputeDescriptorSet(&set, 0);
            // A single thread group is dispatched; the test checks only the first word.
            commands.dispatch(1, 1, 1);
            const RenderBufferBarrier toCopy{&target, RenderBufferAccessBit::READ};
            commands.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        });
    }

    uint32_t firstWord(RenderBuffer &buffer) {
        const std::vector<uint8_t> bytes = readBuffer(buffer, 4);
        uint32_t word = 0;
        // If the readback comes back short, 0 is returned and the test's comparison fails.
        if (bytes.size() == 4) {
            std::memcpy(&word, bytes.data(), 4);
        }
        return word;
    }
};

TEST_F(D3D12DispatchTest, DxbcComputeShaderWritesThroughADescriptorSet) {
    auto target = storageBuffer();
    ASSERT_NE(target, nullptr);
    auto set = device->createDescriptorSet(setDesc);
    // The binding covers all 256 bytes of the buffer.
    set->setBuffer(0, target.get(), 256);
    dispatchStore(*set, *target, 0xC0FFEE);
    EXPECT_EQ(firstWord(*target), 0xC0FFEEu);
}

TEST_F(D3D12DispatchTest, ASetWithoutItsBlockRefusesWrites) {
    const RenderDescriptorRange tooMany{RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0, nullptr};
    testing::internal::CaptureStderr();
    // The view heap has no room for this set's block, so creation reports this on stderr yet still
    // returns a set, as the next checks expect.
    auto failed = device->createDescriptorSet({&tooMany, 1, true, 70000});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Allocator was unable to find free space for the set.");
    ASSERT_NE(failed, nullptr);
    // The owner holds view slot 0, where a write into the failed set would land.
    auto owner = device->createDescriptorSet(setDesc);
    // The owner's block starts at slot 0 of the view heap, where a write through the failed set
    // would land.
    ASSERT_EQ(static_cast<D3D12DescriptorSet *>(owner.get())->viewAllocation.offset, 0u);
    auto ownersBuffer = storageBuffer();
    auto strayBuffer = storageBuffer();
    owner->setBuffer(0, ownersBuffer.get(), 256);
    // The write into the failed set must be refused. If it reached slot 0, the dispatch below
    // would store into strayBuffer, and ownersBuffer would not read 77.
    failed->setBuffer(0, strayBuffer.get(), 256);
    dispatchStore(*owner, *ownersBuffer, 77);
    EXPECT_EQ(firstWord(*ownersBuffer), 77u);
}

TEST_F(D3D12Test, GpuUploadIsRefusedWithoutUnifiedMemory) {
    // With the fallback flag off, creation is expected to fail and print the message below; the
    // flag is restored at the end of the test.
    device->gpuUploadHeapFallback = false;
    testing::internal::CaptureStderr();
    EXPECT_EQ(device->createBuffer(RenderBufferDesc::Make(16, RenderHeapType::GPU_UPLOAD)), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "A GPU upload buffer needs unified memory on the Direct3D 12 back end.\n");
    device->gpuUploadHeapFallback = true;
}

} // namespace
} // namespace lattice::test

namespace lattice::test {
namespace {

TEST(D3D12TimestampTest, TicksBecomeNanosecondsAtTheQueuesFrequency) {
    // Two timestamps 1,000,000 ticks apart at 10 MHz are 100 ms apart.
    EXPECT_EQ(timestampToNanoseconds(3'000'000, 10'000'000) - timestampToNanoseconds(2'000'000, 10'000'000),
              100'000'000u);
    // At 1 GHz one tick is one nanosecond.
    EXPECT_EQ(timestampToNanoseconds(5, 1'000'000'000), 5u);
}

TEST_F(D3D12Test, TimestampsRiseAcrossWork) {
    auto pool = device->createQueryPool(64);
    ASSERT_NE(pool, nullptr);
    // A 1 MiB copy between the two timestamps gives the queue work to time, so the second
    // timestamp can exceed the first.
    const std::vector<uint8_t> data(1 << 20, 3);
    auto upload = uploadBuffer(data.data(), data.size());
    auto local = device->createBuffer(RenderBufferDesc::Make(data.size(), RenderHeapType::DEFAULT));
    submit([&](RenderCommandList &commands) {
        commands.writeTimestamp(pool.get(), 0);
        const RenderBufferBarrier toDest{local.get(), RenderBufferAccessBit::WRITE};
        commands.barriers(RenderBarrierStage::COPY, &toDest, 1, nullptr, 0);
        commands.copyBuffer(local.get(), upload.get());
        commands.writeTimestamp(pool.get(), 1);
    });
    // submit has already waited for the work, so the results are ready to read.
    pool->queryResults();
    ASSERT_EQ(pool->getCount(), 64u);
    EXPECT_GT(pool->getResults()[0], 0u);
    EXPECT_GT(pool->getResults()[1], pool->getResults()[0]);
}

} // namespace
} // namespace lattice::test
