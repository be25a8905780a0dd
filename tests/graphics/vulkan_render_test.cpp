#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "triangle_frag.h"
#include "triangle_vert.h"
#include "vulkan_context.h"

namespace lattice::test {
namespace {

constexpr uint32_t Size = 64;

struct Vertex {
    float x, y;
    float r, g, b;
};

struct Pixel {
    uint8_t r, g, b, a;
};

class VulkanRenderTest : public VulkanTest {};

// Clears a 64x64 target, draws one triangle with a push-constant tint after a barrier that
// splits the render pass, reads the target back and keeps it as a PNG beside the test output.
TEST_F(VulkanRenderTest, TriangleIsDrawnIntoOffscreenTargetAndReadBack) {
    RenderDevice &device = *ctx.device;
    auto target = device.createTexture(
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET));
    ASSERT_NE(target, nullptr);
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto framebuffer = device.createFramebuffer(fbDesc);
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->getWidth(), Size);
    EXPECT_EQ(framebuffer->getHeight(), Size);

    const Vertex vertices[] = {{-0.75f, 0.75f, 1.0f, 0.5f, 0.0f},
                               {0.75f, 0.75f, 1.0f, 0.5f, 0.0f},
                               {0.0f, -0.75f, 1.0f, 0.5f, 0.0f}};
    auto vertexBuffer = ctx.uploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    ASSERT_NE(vertexBuffer, nullptr);

    auto vs = device.createShader(triangle_vert_spirv, sizeof(triangle_vert_spirv), "main", RenderShaderFormat::SPIRV);
    auto ps = device.createShader(triangle_frag_spirv, sizeof(triangle_frag_spirv), "main", RenderShaderFormat::SPIRV);
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);

    RenderPushConstantRange tintRange;
    tintRange.size = 16;
    tintRange.stageFlags = RenderShaderStageFlag::PIXEL;
    RenderPipelineLayoutDesc layoutDesc;
    layoutDesc.pushConstantRanges = &tintRange;
    layoutDesc.pushConstantRangesCount = 1;
    layoutDesc.allowInputLayout = true;
    auto layout = device.createPipelineLayout(layoutDesc);
    ASSERT_NE(layout, nullptr);

    const RenderInputSlot slot{0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32_FLOAT, 0, 0},
                                           {"COLOR", 0, 1, RenderFormat::R32G32B32_FLOAT, 0, 8}};
    RenderGraphicsPipelineDesc pipelineDesc;
    pipelineDesc.pipelineLayout = layout.get();
    pipelineDesc.vertexShader = vs.get();
    pipelineDesc.pixelShader = ps.get();
    pipelineDesc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
    pipelineDesc.renderTargetCount = 1;
    pipelineDesc.inputSlots = &slot;
    pipelineDesc.inputSlotsCount = 1;
    pipelineDesc.inputElements = elements;
    pipelineDesc.inputElementsCount = 2;
    auto pipeline = device.createGraphicsPipeline(pipelineDesc);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);

    auto readback = device.createBuffer(RenderBufferDesc::Make(Size * Size * 4, RenderHeapType::READBACK));
    ASSERT_NE(readback, nullptr);

    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, RenderColor{0.0f, 0.0f, 0.25f, 1.0f});
        // Ends the pass the clear opened; the draw must load the cleared pixels, not lose them.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        const float tint[4] = {0.5f, 1.0f, 1.0f, 1.0f};
        list.setGraphicsPushConstants(0, tint);
        const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
        const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        const RenderVertexBufferView view{{vertexBuffer.get(), 0}, sizeof(vertices)};
        list.setVertexBuffers(0, &view, 1, &slot);
        list.drawInstanced(3, 1, 0, 0);
        const RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size),
            RenderTextureCopyLocation::Subresource(target.get()));
    });

    const std::vector<uint8_t> bytes = ctx.readBuffer(*readback, Size * Size * 4);
    const std::string path = std::string(LATTICE_TEST_OUTPUT_DIR) + "/triangle.png";
    EXPECT_NE(stbi_write_png(path.c_str(), Size, Size, 4, bytes.data(), Size * 4), 0) << path;

    auto pixel = [&](uint32_t x, uint32_t y) {
        Pixel p;
        std::memcpy(&p, &bytes[(y * Size + x) * 4], 4);
        return p;
    };
    auto near = [](uint8_t value, int expected) { return std::abs(int(value) - expected) <= 1; };
    const Pixel inside = pixel(32, 40);
    EXPECT_TRUE(near(inside.r, 128) && near(inside.g, 128) && inside.b == 0 && inside.a == 255)
        << int(inside.r) << " " << int(inside.g) << " " << int(inside.b) << " " << int(inside.a);
    for (auto [x, y] : {std::pair{1u, 1u}, {62u, 1u}, {1u, 62u}, {62u, 62u}, {32u, 2u}}) {
        const Pixel outside = pixel(x, y);
        EXPECT_TRUE(outside.r == 0 && outside.g == 0 && near(outside.b, 64) && outside.a == 255)
            << "pixel " << x << "," << y << " = " << int(outside.r) << " " << int(outside.g) << " " << int(outside.b);
    }
}

TEST_F(VulkanRenderTest, TimestampsRiseAcrossRecordedWork) {
    auto queries = ctx.device->createQueryPool(2);
    ASSERT_NE(queries, nullptr);
    EXPECT_EQ(queries->getCount(), 2u);
    const uint64_t size = 8 << 20;
    auto src = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT));
    auto dst = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT));
    ASSERT_TRUE(src && dst);
    ctx.submit([&](RenderCommandList &list) {
        list.resetQueryPool(queries.get(), 0, 2);
        list.writeTimestamp(queries.get(), 0);
        list.copyBuffer(dst.get(), src.get());
        list.writeTimestamp(queries.get(), 1);
    });
    queries->queryResults();
    const uint64_t *results = queries->getResults();
    EXPECT_GT(results[0], 0u);
    EXPECT_GT(results[1], results[0]);
}

} // namespace
} // namespace lattice::test
