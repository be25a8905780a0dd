// Draws on the Direct3D 12 back end over vkd3d with a hand-assembled DXBC vertex and pixel
// shader: quads blended over each other or hidden by a cleared depth rectangle, each written as a
// PNG and compared with the picture the CPU draws from the same rectangles; depth clears and
// multisample resolves read back.
#include <stb/stb_image_write.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "d3d12_context.h"
#include "dxbc_writer.h"

namespace lattice::test {
namespace {

// Every target is 64 x 64 pixels. RowPitch is 64 * 4 = 256 bytes, one 4-byte pixel per column, for
// both the R8G8B8A8 colour reads and the D32 depth reads.
constexpr uint32_t Size = 64;
constexpr uint32_t RowPitch = Size * 4;
// The clear colour is in the 0..1 range; in 8 bits each grey channel is lround(0.25 * 255) =
// lround(63.75) = 64.
constexpr float Background[4] = {0.25f, 0.25f, 0.25f, 1.0f};

// A rectangle in pixel coordinates with right and bottom exclusive, a straight RGBA colour, and a
// depth that matters only when the pipeline tests depth.
struct Quad {
    int32_t left, top, right, bottom;
    std::array<float, 4> color;
    float depth = 0.0f;
};

// Matches the two input elements: the position at byte 0 and the colour at byte 16, 32 bytes per
// vertex.
struct Vertex {
    float position[4];
    float color[4];
};

// Two triangles over the pixels [left, right) x [top, bottom); edges on pixel borders, so which
// pixels a quad covers does not depend on the rasteriser's rounding.
void appendQuad(std::vector<Vertex> &vertices, const Quad &quad) {
    // Maps a pixel border to clip space across the 64-pixel viewport: px 8 gives 8 / 32 - 1 =
    // -0.75 and px 40 gives 0.25. y is flipped, so py 8 gives 0.75.
    const auto x = [](int32_t px) { return float(px) / (Size / 2) - 1.0f; };
    const auto y = [](int32_t py) { return 1.0f - float(py) / (Size / 2); };
    // The corners run top-left, top-right, bottom-left, then top-right, bottom-right, bottom-left:
    // two triangles that share the diagonal from top-right to bottom-left.
    const float corners[6][2] = {{x(quad.left), y(quad.top)},     {x(quad.right), y(quad.top)},
                                 {x(quad.left), y(quad.bottom)},  {x(quad.right), y(quad.top)},
                                 {x(quad.right), y(quad.bottom)}, {x(quad.left), y(quad.bottom)}};
    for (const auto &corner : corners) {
        // w is 1, so clip space equals normalised device coordinates and the quad's depth reaches
        // the depth test unchanged.
        vertices.push_back({{corner[0], corner[1], quad.depth, 1.0f},
                            {quad.color[0], quad.color[1], quad.color[2], quad.color[3]}});
    }
}

// Source-alpha blending over the background, as the pipeline is set up to do.
std::vector<uint8_t> cpuPicture(const std::vector<Quad> &quads) {
    std::vector<uint8_t> pixels(RowPitch * Size);
    for (uint32_t py = 0; py < Size; py++) {
        for (uint32_t px = 0; px < Size; px++) {
            // Each pixel starts from the background and is blended with every quad that covers it,
            // in list order. This matches the draw, because Direct3D 12 blends triangles in
            // submission order.
            std::array<float, 4> dst = {Background[0], Background[1], Background[2], Background[3]};
            for (const Quad &quad : quads) {
                // This is the same half-open test as the quad's geometry: a pixel belongs to a
                // quad when left <= px < right and top <= py < bottom.
                if (int32_t(px) < quad.left || int32_t(px) >= quad.right || int32_t(py) < quad.top ||
                    int32_t(py) >= quad.bottom) {
                    continue;
                }
                const float a = quad.color[3];
                for (int c = 0; c < 3; c++) {
                    // Where the test's opaque red quad is overlapped by the green quad at alpha
                    // 0.5, this gives red 1 * 0.5 = 0.5 and green 0.5, stored as lround(127.5) =
                    // 128.
                    dst[c] = quad.color[c] * a + dst[c] * (1.0f - a);
                }
                // The expected alpha is the last covering quad's alpha, 0.5 in that overlap; where
                // no quad covers, it keeps the background's 1.
                dst[3] = a;
            }
            for (int c = 0; c < 4; c++) {
                // Bytes are stored R, G, B, A per pixel, the same order as the R8G8B8A8 target's
                // readback.
                pixels[py * RowPitch + px * 4 + c] = uint8_t(std::lround(dst[c] * 255.0f));
            }
        }
    }
    return pixels;
}

class D3D12DrawTest : public D3D12Test {
protected:
    void SetUp() override {
        D3D12Test::SetUp();
        // If the base SetUp stopped on an assertion, the device may be missing, and creating the
        // layout and shaders would dereference it.
        if (HasFatalFailure()) {
            return;
        }
        // Uses the same trailing flags as the root-signature test's layout, which reads back with
        // the input-assembler flag that vertex inputs need. It has no push constants, sets or root
        // descriptors.
        layout = device->createPipelineLayout({nullptr, 0, nullptr, 0, nullptr, 0, false, true});
        ASSERT_NE(layout, nullptr);
        const std::vector<uint8_t> vsCode = passThroughVertexShader();
        const std::vector<uint8_t> psCode = colorPixelShader();
        vs = device->createShader(vsCode.data(), vsCode.size(), "main", RenderShaderFormat::DXBC);
        ps = device->createShader(psCode.data(), psCode.size(), "main", RenderShaderFormat::DXBC);
        ASSERT_NE(vs, nullptr);
        ASSERT_NE(ps, nullptr);
    }

    // Source-alpha blending into one R8G8B8A8 target, with a depth test when a depth format is
    // given.
    std::unique_ptr<RenderPipeline> pipeline(RenderFormat depthFormat, uint32_t sampleCount = 1) {
        RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vs.get();
        desc.pixelShader = ps.get();
        desc.renderTargetFormat[0] = RenderFormat::R8G8B8A8_UNORM;
        desc.renderTargetBlend[0].blendEnabled = true;
        desc.renderTargetBlend[0].srcBlend = RenderBlend::SRC_ALPHA;
        desc.renderTargetBlend[0].dstBlend = RenderBlend::INV_SRC_ALPHA;
        desc.renderTargetCount = 1;
        desc.depthTargetFormat = depthFormat;
        // With UNKNOWN the pipeline has no depth format, so depth testing and writing are both
        // off. With D32_FLOAT a fragment passes only when its depth is less than the stored value:
        // 0.5 passes over a cleared 1 but not over 0.25.
        desc.depthEnabled = depthFormat != RenderFormat::UNKNOWN;
        desc.depthWriteEnabled = desc.depthEnabled;
        desc.depthFunction = RenderComparisonFunction::LESS;
        // The sample count has to match the target the pipeline draws into, which is why the
        // resolve test passes 4 for its 4-sample target.
        desc.multisampling.sampleCount = sampleCount;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = elements;
        desc.inputElementsCount = 2;
        return device->createGraphicsPipeline(desc);
    }

    // Records the quads' draw with `pipeline` into the bound framebuffer.
    void draw(RenderCommandList &commands, const RenderPipeline &drawPipeline, const RenderBuffer &vertexBuffer,
              uint32_t vertexCount) {
        // The layout is bound separately from the pipeline, and both are set before the draw.
        commands.setPipeline(&drawPipeline);
        commands.setGraphicsPipelineLayout(layout.get());
        // The viewport covers the whole 64 x 64 target with a depth range of 0..1. Clip space
        // therefore maps back onto pixel borders exactly as appendQuad computed them, and depth
        // passes through unscaled.
        const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
        const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
        commands.setViewports(&viewport, 1);
        commands.setScissors(&scissor, 1);
        // The view spans only the vertices drawn: two quads give 12 vertices and 12 * 32 = 384
        // bytes.
        const RenderVertexBufferView view{{&vertexBuffer, 0}, uint32_t(vertexCount * sizeof(Vertex))};
        commands.setVertexBuffers(0, &view, 1, &slot);
        commands.drawInstanced(vertexCount, 1, 0, 0);
    }

    // Each quad adds six vertices; vertexCount is written back for the draw, for example 12 for
    // two quads.
    std::unique_ptr<RenderBuffer> vertexBuffer(const std::vector<Quad> &quads, uint32_t &vertexCount) {
        std::vector<Vertex> vertices;
        for (const Quad &quad : quads) {
            appendQuad(vertices, quad);
        }
        vertexCount = uint32_t(vertices.size());
        // The buffer from uploadBuffer is bound directly as the vertex buffer by draw.
        return uploadBuffer(vertices.data(), vertices.size() * sizeof(Vertex));
    }

    // Copies subresource 0 of `texture`, already in the copy-source layout, as rows of
    // `bytesPerPixel` x Size bytes.
    std::vector<uint8_t> read(const RenderTexture &texture, RenderFormat format, uint32_t bytesPerPixel) {
        const uint32_t rowPitch = bytesPerPixel * Size;
        // The readback buffer holds exactly rowPitch * Size bytes, 256 * 64 = 16384 here, matching
        // the footprint rows with no padding.
        auto readback = device->createBuffer(RenderBufferDesc::Make(rowPitch * Size, RenderHeapType::READBACK));
        // On failure the empty result makes expectPicture's size assertion fail, instead of
        // reading through a null buffer.
        if (readback == nullptr) {
            return {};
        }
        // submit waits for completion, so the copy has landed before the buffer is mapped below.
        submit([&](RenderCommandList &commands) {
            RenderTextureCopyLocation dst;
            dst.buffer = readback.get();
            dst.type = RenderTextureCopyType::PLACED_FOOTPRINT;
            dst.placedFootprint = {format, Size, Size, 1, Size, 0};
            RenderTextureCopyLocation src;
            src.texture = &texture;
            src.type = RenderTextureCopyType::SUBRESOURCE;
            commands.copyTextureRegion(dst, src);
        });
        std::vector<uint8_t> bytes(rowPitch * Size);
        // The bytes are copied out before unmap, so the result outlives the mapping.
        std::memcpy(bytes.data(), readback->map(), bytes.size());
        readback->unmap();
        return bytes;
    }

    void expectPicture(const std::vector<uint8_t> &pixels, const std::vector<uint8_t> &expected, const char *name) {
        // The picture is written before the comparison, so it can be inspected when the test
        // fails.
        const std::string path = std::string(LATTICE_TEST_OUTPUT_DIR) + "/" + name;
        EXPECT_NE(stbi_write_png(path.c_str(), Size, Size, 4, pixels.data(), RowPitch), 0) << path;
        // This ASSERT returns only from expectPicture. A size mismatch, such as an empty read,
        // stops the byte loop that would otherwise index past the end of pixels.
        ASSERT_EQ(pixels.size(), expected.size());
        size_t differing = 0;
        for (size_t i = 0; i < expected.size(); i++) {
            // Blending in 8 bits may round the halves either way.
            differing += std::abs(int(pixels[i]) - int(expected[i])) > 1;
        }
        // A single byte off by 2 or more fails the picture, and the message points to the written
        // PNG.
        EXPECT_EQ(differing, 0u) << "see " << path;
    }

    std::unique_ptr<RenderTexture> colorTarget(uint32_t sampleCount = 1) {
        RenderTextureDesc desc =
            RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        // Only the multisample resolve test asks for 4 samples; every other target is
        // single-sample and is copied out directly.
        desc.multisampling.sampleCount = sampleCount;
        return device->createTexture(desc);
    }

    // One per-vertex slot with a 32-byte stride; it is passed both to the pipeline and to
    // setVertexBuffers.
    const RenderInputSlot slot{0, sizeof(Vertex), RenderInputSlotClassification::PER_VERTEX_DATA};
    // Offsets 0 and 16 match the position and colour arrays of Vertex, each four floats.
    const RenderInputElement elements[2] = {{"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
                                            {"COLOR", 0, 1, RenderFormat::R32G32B32A32_FLOAT, 0, 16}};
    std::unique_ptr<RenderPipelineLayout> layout;
    std::unique_ptr<RenderShader> vs;
    std::unique_ptr<RenderShader> ps;
};

TEST_F(D3D12DrawTest, DxbcShadersDrawBlendedQuadsThatMatchTheCpuPicture) {
    // An opaque red quad lies under a half-transparent green one. They overlap on pixels 24..39 x
    // 20..31, where the CPU picture gives (128, 128, 0, 128).
    const std::vector<Quad> quads = {{8, 8, 40, 32, {1.0f, 0.0f, 0.0f, 1.0f}},
                                     {24, 20, 56, 56, {0.0f, 1.0f, 0.0f, 0.5f}}};
    uint32_t vertexCount = 0;
    auto vertices = vertexBuffer(quads, vertexCount);
    // No depth attachment is used, so the pipeline is built without a depth format.
    auto drawPipeline = pipeline(RenderFormat::UNKNOWN);
    ASSERT_NE(drawPipeline, nullptr) << "vkd3d refused the DXBC vertex and pixel shaders";
    auto target = colorTarget();
    ASSERT_NE(target, nullptr);
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    submit([&](RenderCommandList &commands) {
        // The target goes to COLOR_WRITE before it is cleared and drawn into, and afterwards to
        // COPY_SOURCE, the layout that read requires.
        const RenderTextureBarrier toTarget{target.get(), RenderTextureLayout::COLOR_WRITE};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toTarget, 1);
        commands.setFramebuffer(framebuffer.get());
        // The clear must come before the draw, because blending reads the cleared colour as its
        // destination.
        commands.clearColor(0, {Background[0], Background[1], Background[2], Background[3]});
        draw(commands, *drawPipeline, *vertices, vertexCount);
        const RenderTextureBarrier toSource{target.get(), RenderTextureLayout::COPY_SOURCE};
        commands.barriers(RenderBarrierStage::COPY, nullptr, 0, &toSource, 1);
    });
    expectPicture(read(*target, RenderFormat::R8G8B8A8_UNORM, 4), cpuPicture(quads), "d3d12_draw.png");
}

TEST_F(D3D12DrawTest, DepthClearedNearerInARectangleHidesThePartOfAQuadBehindIt) {
    // Depth is cleared to 1 everywhere, then to 0.25 in `near`: the quad at depth 0.5 is drawn
    // only outside it.
    const RenderRect near{16, 16, 48, 40};
    const std::vector<Quad> quads = {{8, 8, 56, 56, {0.0f, 0.0f, 1.0f, 1.0f}, 0.5f}};
    uint32_t vertexCount = 0;
    auto vertices = vertexBuffer(quads, vertexCount);
    auto drawPipeline = pipeline(RenderFormat::D32_FLOAT);
    ASSERT_NE(drawPipeline, nullptr);
    auto target = colorTarget();
    auto depth = device->createTexture(
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    ASSERT_NE(target, nullptr);
    ASSERT_NE(depth, nullptr);
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    framebufferDesc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    // The framebuffer is inspected as the back end's type, expecting one colour handle and an
    // allocated depth handle slot.
    const auto *d3dFramebuffer = static_cast<const D3D12Framebuffer *>(framebuffer.get());
    EXPECT_EQ(d3dFramebuffer->colorHandles.size(), 1u);
    EXPECT_NE(d3dFramebuffer->depthHandleAllocatorIndex, D3D12InvalidSlot);
    EXPECT_EQ(framebuffer->getWidth(), Size);
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toTargets[] = {{target.get(), RenderTextureLayout::COLOR_WRITE},
                                                  {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTargets, 2);
        commands.setFramebuffer(framebuffer.get());
        commands.clearColor(0, {Background[0], Background[1], Background[2], Background[3]});
        // The whole-target clear to 1 comes first. In the reverse order it would overwrite the
        // 0.25 rectangle.
        commands.clearDepth(true, false, 1.0f, 0);
        // The rectangle spans pixels 16..47 x 16..39, all inside the quad's 8..55.
        commands.clearDepth(true, false, 0.25f, 0, &near, 1);
        draw(commands, *drawPipeline, *vertices, vertexCount);
        const RenderTextureBarrier toSources[] = {{target.get(), RenderTextureLayout::COPY_SOURCE},
                                                  {depth.get(), RenderTextureLayout::COPY_SOURCE}};
        commands.barriers(RenderBarrierStage::COPY, nullptr, 0, toSources, 2);
    });

    std::vector<uint8_t> expected = cpuPicture(quads);
    // Inside `near` the quad fails the depth test, so the expected bytes there are the
    // background's 64, 64, 64, 255.
    for (int32_t y = near.top; y < near.bottom; y++) {
        for (int32_t x = near.left; x < near.right; x++) {
            for (int c = 0; c < 4; c++) {
                expected[y * RowPitch + x * 4 + c] = uint8_t(std::lround(Background[c] * 255.0f));
            }
        }
    }
    expectPicture(read(*target, RenderFormat::R8G8B8A8_UNORM, 4), expected, "d3d12_depth.png");

    // The depth the draw left: 0.5 where the quad passed, 0.25 in the rectangle, 1 elsewhere.
    const std::vector<uint8_t> depthBytes = read(*depth, RenderFormat::D32_FLOAT, 4);
    // D32_FLOAT is 4 bytes per pixel, so the depth readback has the same 256-byte rows as the
    // colour readback.
    ASSERT_EQ(depthBytes.size(), size_t(RowPitch * Size));
    const auto depthAt = [&](uint32_t x, uint32_t y) {
        float value;
        // memcpy reads the float out of the byte vector without a pointer cast and so without
        // alignment or aliasing concerns.
        std::memcpy(&value, &depthBytes[y * RowPitch + x * 4], 4);
        return value;
    };
    // (20,20) lies in `near`; (10,10) lies in the quad but outside `near`; (2,60) lies outside the
    // quad.
    EXPECT_FLOAT_EQ(depthAt(20, 20), 0.25f);
    EXPECT_FLOAT_EQ(depthAt(10, 10), 0.5f);
    EXPECT_FLOAT_EQ(depthAt(2, 60), 1.0f);
}

TEST_F(D3D12DrawTest, MultisampledDrawsResolveWholeAndARegionResolveIsRefused) {
    // A quad whose edges lie on pixel borders covers every sample of its pixels, so the resolve
    // of the four samples equals the single-sample picture.
    const std::vector<Quad> quads = {{8, 8, 40, 32, {1.0f, 0.0f, 0.0f, 1.0f}}};
    uint32_t vertexCount = 0;
    auto vertices = vertexBuffer(quads, vertexCount);
    // Four samples, to match the multisampled target.
    auto drawPipeline = pipeline(RenderFormat::UNKNOWN, 4);
    ASSERT_NE(drawPipeline, nullptr);
    auto multisampled = colorTarget(4);
    auto resolved = colorTarget();
    // `region` receives the region resolves. It is cleared first, so a partial resolve would leave
    // background around the resolved part.
    auto region = colorTarget();
    ASSERT_NE(multisampled, nullptr);
    ASSERT_NE(resolved, nullptr);
    ASSERT_NE(region, nullptr);
    const RenderTexture *attachments[] = {multisampled.get()};
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.colorAttachments = attachments;
    framebufferDesc.colorAttachmentsCount = 1;
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    const RenderTexture *regionAttachments[] = {region.get()};
    framebufferDesc.colorAttachments = regionAttachments;
    auto regionFramebuffer = device->createFramebuffer(framebufferDesc);
    // A 32 x 32 source rectangle. Placed at (8, 4), it would shift the red quad within `region` if
    // the partial resolve were carried out.
    const RenderRect source{0, 0, 32, 32};
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toTargets[] = {{multisampled.get(), RenderTextureLayout::COLOR_WRITE},
                                                  {region.get(), RenderTextureLayout::COLOR_WRITE}};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toTargets, 2);
        // The region target is cleared through its own framebuffer before the multisampled
        // framebuffer is bound for the draw.
        commands.setFramebuffer(regionFramebuffer.get());
        commands.clearColor(0, {Background[0], Background[1], Background[2], Background[3]});
        commands.setFramebuffer(framebuffer.get());
        commands.clearColor(0, {Background[0], Background[1], Background[2], Background[3]});
        draw(commands, *drawPipeline, *vertices, vertexCount);
        const RenderTextureBarrier toResolve[] = {{multisampled.get(), RenderTextureLayout::RESOLVE_SOURCE},
                                                  {resolved.get(), RenderTextureLayout::RESOLVE_DEST},
                                                  {region.get(), RenderTextureLayout::RESOLVE_DEST}};
        // All three textures change together: the 4-sample target becomes the resolve source and
        // both single-sample targets become destinations.
        commands.barriers(RenderBarrierStage::COPY, nullptr, 0, toResolve, 3);
        commands.resolveTexture(resolved.get(), multisampled.get());
        // A null source rectangle at offset 0, 0 resolves the whole texture, the same as
        // resolveTexture.
        commands.resolveTextureRegion(region.get(), 0, 0, multisampled.get(), nullptr, RenderResolveMode::AVERAGE);
        // vkd3d cannot resolve part of a texture: the call is refused and leaves the whole resolve.
        commands.resolveTextureRegion(region.get(), 8, 4, multisampled.get(), &source, RenderResolveMode::AVERAGE);
        const RenderTextureBarrier toSources[] = {{resolved.get(), RenderTextureLayout::COPY_SOURCE},
                                                  {region.get(), RenderTextureLayout::COPY_SOURCE}};
        commands.barriers(RenderBarrierStage::COPY, nullptr, 0, toSources, 2);
    });
    // Both targets must equal the single-sample picture; the region target does so because only
    // its whole resolve took effect.
    expectPicture(read(*resolved, RenderFormat::R8G8B8A8_UNORM, 4), cpuPicture(quads), "d3d12_resolve.png");
    expectPicture(read(*region, RenderFormat::R8G8B8A8_UNORM, 4), cpuPicture(quads), "d3d12_resolve_region.png");
}

TEST_F(D3D12DrawTest, SamplePositionsFollowAMultisampledDepthTargetAndAreRestored) {
    // vkd3d 1.2 records sample positions as a stub and reports no programmable positions, so the
    // device says it has no sample locations; the list still keeps their order for drivers that do.
    EXPECT_FALSE(device->getCapabilities().sampleLocations);
    RenderTextureDesc depthDesc =
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
    depthDesc.multisampling.sampleCount = 4;
    depthDesc.multisampling.sampleLocationsEnabled = true;
    // One position per sample, four for a sample count of 4.
    const int8_t positions[4][2] = {{-4, -4}, {4, -4}, {-4, 4}, {4, 4}};
    for (int i = 0; i < 4; i++) {
        depthDesc.multisampling.sampleLocations[i] = {positions[i][0], positions[i][1]};
    }
    auto depth = device->createTexture(depthDesc);
    ASSERT_NE(depth, nullptr);
    RenderFramebufferDesc framebufferDesc;
    framebufferDesc.depthAttachment = depth.get();
    auto framebuffer = device->createFramebuffer(framebufferDesc);
    EXPECT_EQ(framebuffer->getWidth(), Size) << "without colour targets the depth target gives the size";
    // The fixture's list is inspected as the back end's type to read its sample-position state
    // while commands are recorded.
    auto *d3dList = static_cast<D3D12CommandList *>(list.get());
    submit([&](RenderCommandList &commands) {
        const RenderTextureBarrier toDepth{depth.get(), RenderTextureLayout::DEPTH_WRITE};
        commands.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
        // Transitioning the depth target does not leave its positions active.
        EXPECT_FALSE(d3dList->activeSamplePositions) << "restored after the depth transition";
        commands.setFramebuffer(framebuffer.get());
        commands.clearDepth(true, false, 0.5f, 0);
        // Binding the framebuffer with this depth target and clearing it is expected to apply the
        // target's positions.
        EXPECT_TRUE(d3dList->activeSamplePositions) << "the depth target's positions hold for its clear";
        EXPECT_TRUE(d3dList->targetFramebufferSamplePositionsSet);
    });
    // After submit the state is back off, so later recordings start from the default positions.
    EXPECT_FALSE(d3dList->activeSamplePositions) << "the list ends with the default positions";
}

} // namespace
} // namespace lattice::test
