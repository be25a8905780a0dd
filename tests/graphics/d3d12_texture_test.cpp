// Textures on the Direct3D 12 back end over vkd3d: an upload round trip through a placed
// footprint, and a render target cleared in two rectangles, written as a PNG and compared with the
// picture the CPU expects.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <array>
#include <cstring>
#include <string>

#include "d3d12_context.h"

namespace lattice::test {
namespace {

constexpr uint32_t Size = 64;
constexpr uint32_t RowPitch = Size * 4; // 256, the footprint alignment Direct3D 12 asks for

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
};

TEST_F(D3D12TextureTest, TextureUploadAndReadbackRoundTrip) {
    std::vector<uint8_t> pixels(RowPitch * Size);
    for (size_t i = 0; i < pixels.size(); i++) {
        pixels[i] = uint8_t(i * 7 + i / RowPitch);
    }
    auto upload = uploadBuffer(pixels.data(), pixels.size());
    auto texture = device->createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM));
    ASSERT_NE(texture, nullptr);
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toDest{texture.get(), RenderTextureLayout::COPY_DEST};
        commands.barriers(RenderBarrierStage::COPY, nullptr, 0, &toDest, 1);
        commands.copyTextureRegion(subresource(texture.get()), footprint(upload.get()));
    });
    EXPECT_EQ(static_cast<D3D12Texture *>(texture.get())->resourceStates, D3D12_RESOURCE_STATE_COPY_DEST);
    EXPECT_EQ(readTexture(*texture), pixels);
    EXPECT_EQ(static_cast<D3D12Texture *>(texture.get())->layout, RenderTextureLayout::COPY_SOURCE);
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
    const RenderRect corner{8, 16, 40, 48};
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toTarget{target.get(), RenderTextureLayout::COLOR_WRITE};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        commands.setFramebuffer(framebuffer.get());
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

} // namespace
} // namespace lattice::test
