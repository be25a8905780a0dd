/*
 * Draws into offscreen Vulkan targets and checks the pixels read back; the define makes this file
 * compile stb's PNG writer. build creates a 64x64 RGBA8 target (plus a D32 depth target on
 * request), a framebuffer, a pipeline and a readback buffer. The pipeline reads two attributes
 * from one interleaved vertex slot and takes a 16-byte pixel-stage push constant. bindAndDraw sets
 * all draw state, and copyOut moves the target into the readback buffer. Each test records inside
 * ctx.submit, so the readback is finished when readBuffer maps it. The last test only brackets a
 * large buffer copy with two timestamps.
 */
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

// Target side in pixels. The readback is Size * Size * 4 = 16384 bytes, with rows packed at 256
// bytes.
constexpr uint32_t Size = 64;

// Interleaved 24-byte vertex: position at offset 0 and colour at offset 12, matching the input
// elements and the slot stride.
struct Vertex {
    float x, y, z;
    float r, g, b;
};

struct Pixel {
    uint8_t r, g, b, a;
};

// Allows ±1 for rounding. For example, 0.5 in UNORM is 127.5 and may come back as 127 or 128.
bool near(uint8_t value, int expected) { return std::abs(int(value) - expected) <= 1; }

// A 64x64 colour target (with an optional D32 depth target), its framebuffer, and a pipeline
// drawing coloured triangles from a vertex buffer with a push-constant tint.
class VulkanRenderTest : public VulkanTest {
protected:
    void build(bool withDepth) {
        RenderDevice &device = *ctx.device;
        target = device.createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM,
                                                                   RenderTextureFlag::RENDER_TARGET));
        ASSERT_NE(target, nullptr);
        const RenderTexture *attachments[] = {target.get()};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        if (withDepth) {
            depth = device.createTexture(
                RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
            ASSERT_NE(depth, nullptr);
            fbDesc.depthAttachment = depth.get();
        }
        framebuffer = device.createFramebuffer(fbDesc);
        ASSERT_NE(framebuffer, nullptr);
        EXPECT_EQ(framebuffer->getWidth(), Size);
        EXPECT_EQ(framebuffer->getHeight(), Size);

        vs = device.createShader(triangle_vert_spirv, sizeof(triangle_vert_spirv), "main", RenderShaderFormat::SPIRV);
        ps = device.createShader(triangle_frag_spirv, sizeof(triangle_frag_spirv), "main", RenderShaderFormat::SPIRV);
        ASSERT_TRUE(vs && ps);
        RenderPushConstantRange tintRange;
        // 16 bytes for the four tint floats, visible to the pixel stage only.
        tintRange.size = 16;
        tintRange.stageFlags = RenderShaderStageFlag::PIXEL;
        RenderPipelineLayoutDesc layoutDesc;
        layoutDesc.pushConstantRanges = &tintRange;
        layoutDesc.pushConstantRangesCount = 1;
        // Needed because the pipeline takes vertex attributes from a vertex buffer.
        layoutDesc.allowInputLayout = true;
        layout = device.createPipelineLayout(layoutDesc);
        ASSERT_NE(layout, nullptr);

        const RenderInputElement elements[] = {{"POSITION", 0, 0, RenderFormat::R32G32B32_FLOAT, 0, 0},
                                               {"COLOR", 0, 1, RenderFormat::R32G32B32_FLOAT, 0, 12}};
        // POSITION and COLOR both come from slot 0, at offsets 0 and 12.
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
        // LESS against a depth cleared to 1.0 lets the first surface in and rejects anything
        // farther behind it.
        if (withDepth) {
            pipelineDesc.depthTargetFormat = RenderFormat::D32_FLOAT;
            pipelineDesc.depthEnabled = true;
            pipelineDesc.depthWriteEnabled = true;
            pipelineDesc.depthFunction = RenderComparisonFunction::LESS;
            pipelineDesc.depthClipEnabled = true;
        }
        pipeline = device.createGraphicsPipeline(pipelineDesc);
        ASSERT_NE(pipeline, nullptr);
        // A graphics pipeline is expected to map any name to program 0.
        EXPECT_EQ(pipeline->getProgram("anything").programIndex, 0u);

        readback = device.createBuffer(RenderBufferDesc::Make(Size * Size * 4, RenderHeapType::READBACK));
        ASSERT_NE(readback, nullptr);
    }

    void bindAndDraw(RenderCommandList &list, const RenderBuffer *vertices, uint32_t vertexCount, const float tint[4]) {
        list.setPipeline(pipeline.get());
        list.setGraphicsPipelineLayout(layout.get());
        // Sends the four tint floats for the layout's one push-constant range.
        list.setGraphicsPushConstants(0, tint);
        // Viewport and scissor cover the whole 64x64 target, with depth range 0 to 1.
        const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
        const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
        list.setViewports(&viewport, 1);
        list.setScissors(&scissor, 1);
        // The view spans vertexCount * 24 bytes; for 3 vertices that is 72.
        const RenderVertexBufferView view{{vertices, 0}, uint32_t(vertexCount * sizeof(Vertex))};
        // The same slot as the pipeline's, so the stride agrees.
        list.setVertexBuffers(0, &view, 1, &slot);
        list.drawInstanced(vertexCount, 1, 0, 0);
    }

    void copyOut(RenderCommandList &list) {
        // Every caller last left the target in a colour-write or resolve-destination layout; the
        // copy needs COPY_SOURCE.
        const RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
        // Copies the whole single subresource into the readback with tightly packed rows, the
        // layout pixel() assumes.
        list.copyTextureRegion(
            RenderTextureCopyLocation::PlacedFootprint(readback.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size),
            RenderTextureCopyLocation::Subresource(target.get()));
    }

    // Reads the 4 bytes at (y * Size + x) * 4. For (32, 40) that is (40 * 64 + 32) * 4 = 10368.
    Pixel pixel(const std::vector<uint8_t> &bytes, uint32_t x, uint32_t y) {
        Pixel p;
        std::memcpy(&p, &bytes[(y * Size + x) * 4], 4);
        return p;
    }

    // GPU objects go before the device that made them.
    void TearDown() override {
        // VulkanTest::TearDown runs last, so the device outlives these objects and errors from
        // their release are still counted.
        readback.reset();
        pipeline.reset();
        layout.reset();
        vs.reset();
        ps.reset();
        framebuffer.reset();
        depth.reset();
        target.reset();
        VulkanTest::TearDown();
    }

    // Slot 0, stride 24, per vertex. Both the pipeline and setVertexBuffers use it, so they agree.
    const RenderInputSlot slot{0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    std::unique_ptr<RenderTexture> target, depth;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<RenderShader> vs, ps;
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderPipeline> pipeline;
    std::unique_ptr<RenderBuffer> readback;
};

// Clears the target, draws one triangle after a barrier that splits the render pass, reads the
// target back and keeps it as a PNG beside the test output.
TEST_F(VulkanRenderTest, TriangleIsDrawnIntoOffscreenTargetAndReadBack) {
    // No depth target; the triangle is the only geometry.
    build(false);
    // Every vertex carries colour (1, 0.5, 0). With the tint (0.5, 1, 1), component products of
    // 0.5 and 0.5 would give red and green near 128, as checked below.
    const Vertex vertices[] = {{-0.75f, 0.75f, 0.5f, 1.0f, 0.5f, 0.0f},
                               {0.75f, 0.75f, 0.5f, 1.0f, 0.5f, 0.0f},
                               {0.0f, -0.75f, 0.5f, 1.0f, 0.5f, 0.0f}};
    auto vertexBuffer = ctx.uploadBuffer(vertices, sizeof(vertices), RenderBufferFlag::VERTEX);
    ASSERT_NE(vertexBuffer, nullptr);

    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
        // The target must be in COLOR_WRITE before the framebuffer is bound and cleared.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setFramebuffer(framebuffer.get());
        // Blue 0.25 * 255 = 63.75, which is why the outside pixels expect blue near 64.
        list.clearColor(0, RenderColor{0.0f, 0.0f, 0.25f, 1.0f});
        // Ends the pass the clear opened; the draw must load the cleared pixels, not lose them.
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        const float tint[4] = {0.5f, 1.0f, 1.0f, 1.0f};
        bindAndDraw(list, vertexBuffer.get(), 3, tint);
        copyOut(list);
    });

    const std::vector<uint8_t> bytes = ctx.readBuffer(*readback, Size * Size * 4);
    // LATTICE_TEST_OUTPUT_DIR comes from the build.
    const std::string path = std::string(LATTICE_TEST_OUTPUT_DIR) + "/triangle.png";
    // The row stride is Size * 4 = 256 bytes; stbi_write_png returns 0 on failure.
    EXPECT_NE(stbi_write_png(path.c_str(), Size, Size, 4, bytes.data(), Size * 4), 0) << path;

    // The triangle spans NDC y from -0.75 to 0.75, pixel rows 8 to 56. (32, 40) lies inside it
    // whichever way y runs.
    const Pixel inside = pixel(bytes, 32, 40);
    EXPECT_TRUE(near(inside.r, 128) && near(inside.g, 128) && inside.b == 0 && inside.a == 255)
        << int(inside.r) << " " << int(inside.g) << " " << int(inside.b) << " " << int(inside.a);
    // The four corners and (32, 2) lie outside those rows or columns, so they must keep the clear
    // colour.
    for (auto [x, y] : {std::pair{1u, 1u}, {62u, 1u}, {1u, 62u}, {62u, 62u}, {32u, 2u}}) {
        const Pixel outside = pixel(bytes, x, y);
        EXPECT_TRUE(outside.r == 0 && outside.g == 0 && near(outside.b, 64) && outside.a == 255)
            << "pixel " << x << "," << y << " = " << int(outside.r) << " " << int(outside.g) << " " << int(outside.b);
    }
}

// A far red quad drawn after a near green one loses the depth test wherever they overlap.
TEST_F(VulkanRenderTest, DepthTargetKeepsTheNearerSurface) {
    build(true);
    // Two triangles covering x0 to x1 across the full height, at one depth and colour.
    auto quad = [](float x0, float x1, float z, float r, float g) {
        return std::vector<Vertex>{{x0, -1, z, r, g, 0}, {x1, -1, z, r, g, 0}, {x0, 1, z, r, g, 0},
                                   {x1, -1, z, r, g, 0}, {x1, 1, z, r, g, 0},  {x0, 1, z, r, g, 0}};
    };
    // Green spans NDC x from -1 to 0.5 at z 0.25, and red from -0.5 to 1 at z 0.75.
    const std::vector<Vertex> nearGreen = quad(-1.0f, 0.5f, 0.25f, 0, 1);
    const std::vector<Vertex> farRed = quad(-0.5f, 1.0f, 0.75f, 1, 0);
    auto nearBuffer = ctx.uploadBuffer(nearGreen.data(), nearGreen.size() * sizeof(Vertex), RenderBufferFlag::VERTEX);
    auto farBuffer = ctx.uploadBuffer(farRed.data(), farRed.size() * sizeof(Vertex), RenderBufferFlag::VERTEX);
    ASSERT_TRUE(nearBuffer && farBuffer);

    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier barriers[] = {{target.get(), RenderTextureLayout::COLOR_WRITE},
                                                 {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, barriers, 2);
        list.setFramebuffer(framebuffer.get());
        list.clearColor(0, RenderColor{0, 0, 0, 1});
        // Depth is cleared to 1.0 so that both quads can pass where they do not overlap.
        list.clearDepth(true, false, 1.0f, 0);
        const float tint[4] = {1, 1, 1, 1};
        bindAndDraw(list, nearBuffer.get(), 6, tint);
        // Drawn second, so only the depth test keeps the red from covering the overlap.
        bindAndDraw(list, farBuffer.get(), 6, tint);
        copyOut(list);
    });

    const std::vector<uint8_t> bytes = ctx.readBuffer(*readback, Size * Size * 4);
    struct Expect {
        uint32_t x;
        Pixel colour;
    };
    // Columns: near quad alone, both (near wins), far quad alone.
    for (const Expect &e : {Expect{4, {0, 255, 0, 255}}, Expect{32, {0, 255, 0, 255}}, Expect{60, {255, 0, 0, 255}}}) {
        const Pixel p = pixel(bytes, e.x, 32);
        EXPECT_TRUE(p.r == e.colour.r && p.g == e.colour.g && p.b == 0)
            << "column " << e.x << " = " << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
}

// A 4x multisampled target cleared in two halves resolves into the single-sample target.
TEST_F(VulkanRenderTest, MultisampledTargetResolves) {
    // 0x4 is the 4-sample bit that the message names.
    ASSERT_TRUE(ctx.device->getSampleCountsSupported(RenderFormat::R8G8B8A8_UNORM) & 0x4) << "no 4x multisampling";
    // Supplies the single-sample target and the readback; the pipeline goes unused here.
    build(false);
    auto msDesc = RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
    msDesc.multisampling.sampleCount = 4;
    auto multisampled = ctx.device->createTexture(msDesc);
    ASSERT_NE(multisampled, nullptr);
    const RenderTexture *attachments[] = {multisampled.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    auto msFramebuffer = ctx.device->createFramebuffer(fbDesc);
    ASSERT_NE(msFramebuffer, nullptr);

    ctx.submit([&](RenderCommandList &list) {
        const RenderTextureBarrier toColor{multisampled.get(), RenderTextureLayout::COLOR_WRITE};
        list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
        list.setFramebuffer(msFramebuffer.get());
        const RenderRect left{0, 0, int32_t(Size / 2), int32_t(Size)};
        const RenderRect right{int32_t(Size / 2), 0, int32_t(Size), int32_t(Size)};
        // Each half gets one colour, red on the left and blue on the right, through a
        // rectangle-limited clear.
        list.clearColor(0, RenderColor{1, 0, 0, 1}, &left, 1);
        list.clearColor(0, RenderColor{0, 0, 1, 1}, &right, 1);
        const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {target.get(), RenderTextureLayout::RESOLVE_DEST}};
        // Resolve needs the source in RESOLVE_SOURCE and the target in RESOLVE_DEST.
        list.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 2);
        // All samples within a pixel share one colour, so the resolved values are exact and the
        // checks use ==.
        list.resolveTexture(target.get(), multisampled.get());
        // copyOut moves the target from RESOLVE_DEST to COPY_SOURCE.
        copyOut(list);
    });

    const std::vector<uint8_t> bytes = ctx.readBuffer(*readback, Size * Size * 4);
    // (10, 10) falls in the left half and (50, 50) in the right.
    const Pixel l = pixel(bytes, 10, 10);
    const Pixel r = pixel(bytes, 50, 50);
    EXPECT_TRUE(l.r == 255 && l.b == 0) << int(l.r) << " " << int(l.b);
    EXPECT_TRUE(r.r == 0 && r.b == 255) << int(r.r) << " " << int(r.b);
}

TEST_F(VulkanRenderTest, TimestampsRiseAcrossRecordedWork) {
    // Needs only the fixture's device and queue, not build.
    auto queries = ctx.device->createQueryPool(2);
    ASSERT_NE(queries, nullptr);
    EXPECT_EQ(queries->getCount(), 2u);
    // 8 << 20 = 8388608 bytes, enough copy work that the second timestamp is expected to be
    // larger.
    const uint64_t size = 8 << 20;
    auto src = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT));
    auto dst = ctx.device->createBuffer(RenderBufferDesc::Make(size, RenderHeapType::DEFAULT));
    ASSERT_TRUE(src && dst);
    ctx.submit([&](RenderCommandList &list) {
        // Both queries are reset in the same list before being written.
        list.resetQueryPool(queries.get(), 0, 2);
        list.writeTimestamp(queries.get(), 0);
        list.copyBuffer(dst.get(), src.get());
        list.writeTimestamp(queries.get(), 1);
    });
    // Runs only after submit has waited, so both timestamps have been written; getResults then
    // gives one value per query.
    queries->queryResults();
    const uint64_t *results = queries->getResults();
    EXPECT_GT(results[0], 0u);
    EXPECT_GT(results[1], results[0]);
}

} // namespace
} // namespace lattice::test
