// A draw on the Direct3D 12 back end over vkd3d with a hand-assembled DXBC vertex and pixel
// shader: two quads, the second blended over the first, written as a PNG and compared with the
// picture the CPU draws from the same rectangles.
#include <stb/stb_image_write.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "d3d12_context.h"
#include "dxbc_writer.h"

namespace lattice::test {
namespace {

constexpr uint32_t Size = 64;
constexpr uint32_t RowPitch = Size * 4;
constexpr float Background[4] = {0.25f, 0.25f, 0.25f, 1.0f};

struct Quad {
    int32_t left, top, right, bottom;
    std::array<float, 4> color;
};

struct Vertex {
    float position[4];
    float color[4];
};

// Two triangles over the pixels [left, right) x [top, bottom); edges on pixel borders, so which
// pixels a quad covers does not depend on the rasteriser's rounding.
void appendQuad(std::vector<Vertex> &vertices, const Quad &quad) {
    const auto x = [](int32_t px) { return float(px) / (Size / 2) - 1.0f; };
    const auto y = [](int32_t py) { return 1.0f - float(py) / (Size / 2); };
    const float corners[6][2] = {{x(quad.left), y(quad.top)},     {x(quad.right), y(quad.top)},
                                 {x(quad.left), y(quad.bottom)},  {x(quad.right), y(quad.top)},
                                 {x(quad.right), y(quad.bottom)}, {x(quad.left), y(quad.bottom)}};
    for (const auto &corner : corners) {
        vertices.push_back({{corner[0], corner[1], 0.0f, 1.0f},
                            {quad.color[0], quad.color[1], quad.color[2], quad.color[3]}});
    }
}

// Source-alpha blending over the background, as the pipeline is set up to do.
std::vector<uint8_t> cpuPicture(const std::vector<Quad> &quads) {
    std::vector<uint8_t> pixels(RowPitch * Size);
    for (uint32_t py = 0; py < Size; py++) {
        for (uint32_t px = 0; px < Size; px++) {
            std::array<float, 4> dst = {Background[0], Background[1], Background[2], Background[3]};
            for (const Quad &quad : quads) {
                if (int32_t(px) < quad.left || int32_t(px) >= quad.right || int32_t(py) < quad.top ||
                    int32_t(py) >= quad.bottom) {
                    continue;
                }
                const float a = quad.color[3];
                for (int c = 0; c < 3; c++) {
                    dst[c] = quad.color[c] * a + dst[c] * (1.0f - a);
                }
                dst[3] = a;
            }
            for (int c = 0; c < 4; c++) {
                pixels[py * RowPitch + px * 4 + c] = uint8_t(std::lround(dst[c] * 255.0f));
            }
        }
    }
    return pixels;
}

class D3D12DrawTest : public D3D12Test {};

TEST_F(D3D12DrawTest, DxbcShadersDrawBlendedQuadsThatMatchTheCpuPicture) {
    const std::vector<Quad> quads = {{8, 8, 40, 32, {1.0f, 0.0f, 0.0f, 1.0f}},
                                     {24, 20, 56, 56, {0.0f, 1.0f, 0.0f, 0.5f}}};
    std::vector<Vertex> vertices;
    for (const Quad &quad : quads) {
        appendQuad(vertices, quad);
    }
    const uint32_t vertexBytes = uint32_t(vertices.size() * sizeof(Vertex));
    auto vertexBuffer = uploadBuffer(vertices.data(), vertexBytes);
    ASSERT_NE(vertexBuffer, nullptr);

    auto layout = device->createPipelineLayout({nullptr, 0, nullptr, 0, nullptr, 0, false, true});
    ASSERT_NE(layout, nullptr);
    const std::vector<uint8_t> vsCode = passThroughVertexShader();
    const std::vector<uint8_t> psCode = colorPixelShader();
    auto vs = device->createShader(vsCode.data(), vsCode.size(), "main", RenderShaderFormat::DXBC);
    auto ps = device->createShader(psCode.data(), psCode.size(), "main", RenderShaderFormat::DXBC);
    const RenderInputSlot slot{0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
                                           {"COLOR", 0, 1, RenderFormat::R32G32B32A32_FLOAT, 0, 16}};
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vs.get();
    pipelineDesc.pixelShader = ps.get();
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.renderTargetBlend[0].blendEnabled = true;
    pipelineDesc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
    pipelineDesc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.inputSlots = &slot;
    pipelineDesc.inputSlotsCount = 1;
    pipelineDesc.inputElements = elements;
    pipelineDesc.inputElementsCount = 2;
    auto pipeline = device->createGraphicsPipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr) << "vkd3d refused the DXBC vertex and pixel shaders";

    auto target = device->createTexture(
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    ASSERT_NE(target, nullptr);
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    auto readback = device->createBuffer(RenderBufferDesc::Make(RowPitch * Size, RenderHeapType::READBACK));
    ASSERT_NE(readback, nullptr);
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toTarget{target.get(), RenderTextureLayout::COLOR_WRITE};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        commands.setFramebuffer(framebuffer.get());
        commands.clearColor(0, {Background[0], Background[1], Background[2], Background[3]});
        commands.setPipeline(pipeline.get());
        commands.setGraphicsPipelineLayout(layout.get());
        const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
        const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
        commands.setViewports(&viewport, 1);
        commands.setScissors(&scissor, 1);
        const RenderVertexBufferView view{{vertexBuffer.get(), 0}, vertexBytes};
        commands.setVertexBuffers(0, &view, 1, &slot);
        commands.drawInstanced(uint32_t(vertices.size()), 1, 0, 0);
        const RenderTextureBarrier toSource{target.get(), RenderTextureLayout::COPY_SOURCE};
        commands.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
        RenderTextureCopyLocation dst;
        dst.buffer = readback.get();
        dst.type = RenderTextureCopyType::PLACED_FOOTPRINT;
        dst.placedFootprint = {RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size, 0};
        RenderTextureCopyLocation src;
        src.texture = target.get();
        src.type = RenderTextureCopyType::SUBRESOURCE;
        commands.copyTextureRegion(dst, src);
    });
    std::vector<uint8_t> pixels(RowPitch * Size);
    std::memcpy(pixels.data(), readback->map(), pixels.size());
    readback->unmap();
    const std::string path = std::string(LATTICE_TEST_OUTPUT_DIR) + "/d3d12_draw.png";
    EXPECT_NE(stbi_write_png(path.c_str(), Size, Size, 4, pixels.data(), RowPitch), 0) << path;

    const std::vector<uint8_t> expected = cpuPicture(quads);
    size_t differing = 0;
    for (size_t i = 0; i < expected.size(); i++) {
        // Blending in 8 bits may round the halves either way.
        differing += std::abs(int(pixels[i]) - int(expected[i])) > 1;
    }
    EXPECT_EQ(differing, 0u) << "see " << path;
}

} // namespace
} // namespace lattice::test
