// Textures on the Direct3D 12 back end over vkd3d: an upload round trip through a placed
// footprint, a render target cleared in two rectangles, written as a PNG and compared with the
// picture the CPU expects, and texture views and samplers read by a DXBC compute shader.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <gmock/gmock.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "d3d12_context.h"
#include "dxbc_writer.h"

namespace lattice::test {
namespace {

constexpr uint32_t Size = 64;
constexpr uint32_t RowPitch = Size * 4; // 256, the footprint alignment Direct3D 12 asks for

// Describes the whole 64x64 RGBA8 image in a buffer, from offset 0 with one row every 256 bytes.
RenderTextureCopyLocation footprint(const RenderBuffer *buffer) {
    RenderTextureCopyLocation location;
    location.buffer = buffer;
    location.type = RenderTextureCopyType::PLACED_FOOTPRINT;
    location.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size, 0};
    return location;
}

RenderTextureCopyLocation subresource(const RenderTexture *texture) {
    RenderTextureCopyLocation location;
    location.texture = texture;
    location.type = RenderTextureCopyType::SUBRESOURCE;
    location.subresource = {0, 0};
    return location;
}

class D3D12TextureTest : public D3D12Test {
protected:
    // Copies the whole texture into a new readback buffer and returns its bytes. It moves the
    // texture to COPY_SOURCE and leaves it in that layout.
    std::vector<uint8_t> readTexture(RenderTexture &texture) {
        auto readback = device->createBuffer(RenderBufferDesc::Make(RowPitch * Size, RenderHeapType::READBACK));
        submit([&](RenderCommandList &commands) {
            const RenderTextureBarrier toSource{&texture, RenderTextureLayout::COPY_SOURCE};
            commands.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
            commands.copyTextureRegion(footprint(readback.get()), subresource(&texture));
        });
        std::vector<uint8_t> pixels(RowPitch * Size);
        std::memcpy(pixels.data(), readback->map(), pixels.size());
        readback->unmap();
        return pixels;
    }

    // Uploads a pattern into `texture` and expects the same bytes back.
    void expectRoundTrip(RenderTexture &texture) {
        std::vector<uint8_t> pixels(RowPitch * Size);
        for (size_t i = 0; i < pixels.size(); i++) {
            // Multiplying by 7 alone would repeat every row, since 256 times 7 is a multiple of
            // 256. The row index breaks that. Byte 0 of row 1, with i = 256, is (1792 + 1) mod 256
            // = 1.
            pixels[i] = uint8_t(i * 7 + i / RowPitch);
        }
        auto upload = uploadBuffer(pixels.data(), pixels.size());
        submit([&](RenderCommandList &commands) {
            const RenderTextureBarrier toDest{&texture, RenderTextureLayout::COPY_DEST};
            commands.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
            commands.copyTextureRegion(subresource(&texture), footprint(upload.get()));
        });
        // After the upload the back end records the texture as being in COPY_DEST.
        EXPECT_EQ(static_cast<D3D12Texture &>(texture).resourceStates, D3D12_RESOURCE_STATE_COPY_DEST);
        EXPECT_EQ(readTexture(texture), pixels);
        EXPECT_EQ(static_cast<D3D12Texture &>(texture).layout, RenderTextureLayout::COPY_SOURCE);
    }
};

TEST_F(D3D12TextureTest, TextureUploadAndReadbackRoundTrip) {
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    ASSERT_NE(texture, nullptr);
    expectRoundTrip(*texture);
}

TEST_F(D3D12TextureTest, TexturesPlacedInAPoolRoundTripAndReturnTheirPages) {
    RenderPoolDesc poolDesc;
    poolDesc.heapType = RenderHeapType::DEFAULT;
    auto pool = device->createPool(poolDesc);
    ASSERT_NE(pool, nullptr);
    auto *d3dPool = static_cast<D3D12Pool *>(pool.get());
    auto texture = pool->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    ASSERT_NE(texture, nullptr);
    expectRoundTrip(*texture);

    // A multisampled target asks for more than a page of alignment; its start is aligned and its
    // pages, the ones skipped for alignment included, all come back.
    RenderTextureDesc multisampledDesc =
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    multisampledDesc.multisampling.sampleCount = 4;
    // Only one block has been made so far, so the page count before and after the multisampled
    // texture can be compared within it.
    ASSERT_EQ(d3dPool->blocks.size(), 1u);
    const uint32_t freeBefore = d3dPool->blocks[0]->pages.freeSize();
    auto multisampled = pool->createTexture(multisampledDesc);
    ASSERT_NE(multisampled, nullptr);
    const auto *placed = static_cast<D3D12Texture *>(multisampled.get());
    EXPECT_LT(d3dPool->blocks[0]->pages.freeSize(), freeBefore);
    EXPECT_GE(placed->pageCount, 1u);
    multisampled.reset();
    EXPECT_EQ(d3dPool->blocks[0]->pages.freeSize(), freeBefore);

    RenderPoolDesc buffersOnly = poolDesc;
    // A pool that allows only buffers must refuse a texture.
    buffersOnly.allowOnlyBuffers = true;
    auto bufferPool = device->createPool(buffersOnly);
    ASSERT_NE(bufferPool, nullptr);
    EXPECT_EQ(bufferPool->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM)),
              nullptr);
}

TEST_F(D3D12TextureTest, RenderTargetClearsAndReadsBack) {
    auto target = device->createTexture(
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    ASSERT_NE(target, nullptr);
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->getWidth(), Size);
    // The rectangle is left, top, right, bottom, with right and bottom excluded, as the loop below
    // reads it: 32x32 pixels from (8, 16).
    const RenderRect corner{8, 16, 40, 48};
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toTarget{target.get(), RenderTextureLayout::COLOR_WRITE};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        commands.setFramebuffer(framebuffer.get());
        // The first clear covers the whole target in blue. The second, limited to the rectangle,
        // paints it orange.
        commands.clearColor(0, {0.0f, 0.0f, 1.0f, 1.0f});
        commands.clearColor(0, {1.0f, 0.5f, 0.0f, 1.0f}, &corner, 1);
    });
    const std::vector<uint8_t> pixels = readTexture(*target);
    const std::string path = std::string(LATTICE_TEST_OUTPUT_DIR) + "/d3d12_clear.png";
    EXPECT_NE(stbi_write_png(path.c_str(), Size, Size, 4, pixels.data(), RowPitch), 0) << path;

    std::vector<uint8_t> expected(RowPitch * Size);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const bool inCorner = int32_t(x) >= corner.left && int32_t(x) < corner.right &&
                                  int32_t(y) >= corner.top && int32_t(y) < corner.bottom;
            const std::array<uint8_t, 4> color = inCorner ? std::array<uint8_t, 4>{255, 128, 0, 255}
                                                           : std::array<uint8_t, 4>{0, 0, 255, 255};
            std::memcpy(&expected[y * RowPitch + x * 4], color.data(), 4);
        }
    }
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); i++) {
        // 0.5 may round to 127 or 128.
        differing += std::abs(int(pixels[i]) - int(expected[i])) > 1;
    }
    EXPECT_EQ(differing, 0u) << "see " << path;
}


// A 2x2 texture sampled by a DXBC compute shader through every kind of binding the sets offer: a
// sampler descriptor, an immutable sampler in the root signature, a view with a swizzle and an
// empty slot, each read back as the four floats the shader stored.
class D3D12SamplingTest : public D3D12TextureTest {
protected:
    // Texels (0,0) red, (1,0) green, (0,1) blue, (1,1) white.
    static constexpr uint8_t Texels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};

    void SetUp() override {
        D3D12TextureTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // Each of the two rows holds 2 texels of 4 bytes, 8 bytes in all, at a pitch of 256. The
        // footprint's row width of 64 texels gives that same pitch.
        std::vector<uint8_t> rows(256 * 2);
        std::memcpy(&rows[0], Texels, 8);
        std::memcpy(&rows[256], Texels + 8, 8);
        auto upload = uploadBuffer(rows.data(), rows.size());
        texture = device->createTexture(RenderTextureDesc::Texture2D(2, 2, 1, RenderFormat::R8G8B8A8_UNORM));
        ASSERT_NE(texture, nullptr);
        // A 256-byte storage buffer that the shader writes its four floats into.
        target = device->createBuffer(RenderBufferDesc::Make(
            256, RenderHeapType::DEFAULT, RenderBufferFlag::STORAGE | RenderBufferFlag::READ_WRITE));
        ASSERT_NE(target, nullptr);
        RenderTextureCopyLocation source;
        source.buffer = upload.get();
        source.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        source.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, 2, 2, 1, 64, 0};
        submit([&](RenderCommandList &commands) {
            const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
            commands.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
            commands.copyTextureRegion(subresource(texture.get()), source);
            const RenderTextureBarrier toRead{texture.get(), RenderTextureLayout::SHADER_READ};
            // The texture ends in SHADER_READ for compute, the layout each descriptor in sample()
            // is set with.
            commands.barriers(RenderBarrierStage::COMPUTE, nullptr, 0, &toRead, 1);
        });
    }

    // Samples at (u, v) with the set's bindings: texture t0 at index 0, then either a sampler
    // descriptor s0 at index 1 or an immutable sampler, and u0 last.
    std::array<float, 4> sample(const RenderSampler *immutableSampler, const RenderSampler *sampler,
                                const RenderTextureView *view, const RenderTexture *bound, float u, float v) {
        const RenderSampler *immutable[] = {immutableSampler};
        // Each range takes register 0 in its own register class. The sampler range carries the
        // immutable sampler when one is given and is left as a plain descriptor otherwise.
        const RenderDescriptorRange ranges[] = {
            {RenderDescriptorRangeType::TEXTURE, 1, 0, nullptr},
            {RenderDescriptorRangeType::SAMPLER, 1, 0, immutableSampler != nullptr ? immutable : nullptr},
            {RenderDescriptorRangeType::READ_WRITE_BYTE_ADDRESS_BUFFER, 1, 0, nullptr},
        };
        const RenderDescriptorSetDesc setDesc{ranges, 3, false, 0};
        auto layout = device->createPipelineLayout({nullptr, 0, &setDesc, 1, nullptr, 0, false, false});
        auto set = device->createDescriptorSet(setDesc);
        const std::vector<uint8_t> dxbc = computeSampleShader(u, v);
        auto shader = device->createShader(dxbc.data(), dxbc.size(), "main", RenderShaderFormat::DXBC);
        // Failures are recorded without stopping the test, and a zero colour is returned so the
        // caller's check fails too.
        if (layout == nullptr || set == nullptr || shader == nullptr) {
            ADD_FAILURE() << "the layout, set or shader was not made";
            return {};
        }
        auto pipeline = device->createComputePipeline({layout.get(), shader.get(), nullptr, 0});
        if (pipeline == nullptr) {
            ADD_FAILURE() << "vkd3d refused the DXBC sampling shader";
            return {};
        }
        set->setTexture(0, bound, RenderTextureLayout::SHADER_READ, view);
        if (sampler != nullptr) {
            set->setSampler(1, sampler);
        }
        set->setBuffer(2, target.get(), 256);
        // The buffer goes to the write state before the dispatch and to the read state for the
        // copy out.
        submit([&](RenderCommandList &commands) {
            const RenderBufferBarrier toWrite{target.get(), RenderBufferAccessBit::WRITE};
            commands.barriers(RenderBarrierStage::COMPUTE, &toWrite, 1, nullptr, 0);
            commands.setPipeline(pipeline.get());
            commands.setComputePipelineLayout(layout.get());
            commands.setComputeDescriptorSet(set.get(), 0);
            commands.dispatch(1, 1, 1);
            const RenderBufferBarrier toCopy{target.get(), RenderBufferAccessBit::READ};
            commands.barriers(RenderBarrierStage::COPY, &toCopy, 1, nullptr, 0);
        });
        std::array<float, 4> result{};
        const std::vector<uint8_t> bytes = readBuffer(*target, 16);
        // Copies the result only when all 16 bytes came back, and otherwise leaves zeros.
        if (bytes.size() == 16) {
            std::memcpy(result.data(), bytes.data(), 16);
        }
        return result;
    }

    static RenderSamplerDesc pointClamp() {
        RenderSamplerDesc desc;
        desc.minFilter = desc.magFilter = RenderFilter::NEAREST;
        desc.mipmapMode = RenderMipmapMode::NEAREST;
        desc.addressU = desc.addressV = desc.addressW = RenderTextureAddressMode::CLAMP;
        return desc;
    }

    std::unique_ptr<RenderTexture> texture;
    std::unique_ptr<RenderBuffer> target;
};

MATCHER_P(NearColor, expected, "") {
    for (size_t i = 0; i < 4; i++) {
        // A component may differ by up to 2/255, about two steps of an 8-bit channel.
        if (std::abs(arg[i] - expected[i]) > 2.0f / 255.0f) {
            *result_listener << "component " << i << " is " << arg[i];
            return false;
        }
    }
    return true;
}

TEST_F(D3D12SamplingTest, SamplerDescriptorsAndImmutableSamplersFilterAsDescribed) {
    auto point = device->createSampler(pointClamp());
    RenderSamplerDesc linearDesc = pointClamp();
    linearDesc.minFilter = linearDesc.magFilter = RenderFilter::LINEAR;
    auto linear = device->createSampler(linearDesc);
    ASSERT_NE(point, nullptr);
    ASSERT_NE(linear, nullptr);
    using Color = std::array<float, 4>;
    // The centre of the texture: the point sampler picks texel (1,1), the linear one blends all four.
    EXPECT_THAT(sample(nullptr, point.get(), nullptr, texture.get(), 0.5f, 0.5f), NearColor(Color{1, 1, 1, 1}));
    EXPECT_THAT(sample(nullptr, linear.get(), nullptr, texture.get(), 0.5f, 0.5f),
                NearColor(Color{0.5f, 0.5f, 0.5f, 1}));
    EXPECT_THAT(sample(linear.get(), nullptr, nullptr, texture.get(), 0.5f, 0.5f),
                NearColor(Color{0.5f, 0.5f, 0.5f, 1}));
    // With clamped point sampling, (0.75, 0.25) lies in texel (1, 0), which is green.
    EXPECT_THAT(sample(point.get(), nullptr, nullptr, texture.get(), 0.75f, 0.25f), NearColor(Color{0, 1, 0, 1}));
}

TEST_F(D3D12SamplingTest, ViewsSwizzleAndAnEmptySlotReadsZeros) {
    auto point = device->createSampler(pointClamp());
    RenderTextureViewDesc viewDesc;
    viewDesc.format = RenderFormat::R8G8B8A8_UNORM;
    viewDesc.dimension = RenderTextureViewDimension::TEXTURE_2D;
    viewDesc.mipLevels = 4; // more than the texture has: the descriptor takes the one level there is
    viewDesc.arraySize = 1;
    viewDesc.componentMapping = {RenderSwizzle::B, RenderSwizzle::ONE, RenderSwizzle::R, RenderSwizzle::ZERO};
    auto view = texture->createTextureView(viewDesc);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(static_cast<D3D12TextureView *>(view.get())->mipLevels, 1u);
    using Color = std::array<float, 4>;
    // Texel (0, 0) is red (1, 0, 0, 1). The mapping B, ONE, R, ZERO gives (0, 1, 1, 0). Texel (0,
    // 1) is blue (0, 0, 1, 1) and gives (1, 1, 0, 0).
    EXPECT_THAT(sample(nullptr, point.get(), view.get(), texture.get(), 0.25f, 0.25f), NearColor(Color{0, 1, 1, 0}));
    EXPECT_THAT(sample(nullptr, point.get(), view.get(), texture.get(), 0.25f, 0.75f), NearColor(Color{1, 1, 0, 0}));
    // With no texture and no view bound, the slot is empty and every component reads as 0.
    EXPECT_THAT(sample(nullptr, point.get(), nullptr, nullptr, 0.25f, 0.25f), NearColor(Color{0, 0, 0, 0}));
}

} // namespace
} // namespace lattice::test
