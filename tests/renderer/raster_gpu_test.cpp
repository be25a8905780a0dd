// The raster pipelines on the software driver under validation: a table of combiner and other-mode
// cases, each drawn as one quad into a 64x64 target through the uber pipeline and through the
// specialised pipeline, compared with the CPU model and with each other, and written side by side
// as a contact sheet (uber, specialised, model per row).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "gpu_fixture.h"
#include "prism/descriptor_sets.h"
#include "prism/raster_records.h"
#include "prism/raster_shader.h"
#include "prism/spirv_constant_folder.h"
#include "prism/uber_raster_pipelines.h"
#include "cpu_model.h"
#include "raster_model.h"

namespace {

using namespace lattice;
using prism_test::Color;
using prism_test::Float4;

// Side of the square target in pixels; it also scales the vertex colour gradients and the sheet
// layout.
constexpr uint32_t Size = 64;
// The target is cleared to this colour before every draw. The model gets it, quantised to 8 bits,
// as the memory colour for blending.
const Color Memory = {0.2f, 0.4f, 0.6f, 1.0f};

// A combiner cycle in the console's input numbering.
struct Cycle {
    // Colour inputs a, b, c, d and alpha inputs aa, ab, ac, ad of one cycle.
    uint32_t a, b, c, d, aa, ab, ac, ad;
};
// Packs two cycles into the ccL and ccH words by fixed shifts with no masking, so each field must
// fit below the next field's shift. Shade in both cycles gives ccL = 0xF00000 | 0xF8000 | 0x7000 |
// 0xE00 | 0x1E0 | 0x1F = 0xFFFFFF.
void combinerWords(const Cycle &c0, const Cycle &c1, uint32_t &ccL, uint32_t &ccH) {
    // In ccL, c0.a takes bits 20-23, c0.c bits 15-19, c0.aa 12-14, c0.ac 9-11, c1.a 5-8, and c1.c
    // bits 0-4; five bits hold c values up to 31.
    ccL = (c0.a << 20) | (c0.c << 15) | (c0.aa << 12) | (c0.ac << 9) | (c1.a << 5) | c1.c;
    // In ccH, the b fields take 4 bits at 28 and 24; c0.d and c1.d take 3 bits at 15 and 6; the
    // remaining alpha fields take 3 bits each.
    ccH = (c0.b << 28) | (c1.b << 24) | (c1.aa << 21) | (c1.ac << 18) | (c0.d << 15) | (c0.ab << 12) | (c0.ad << 9) |
          (c1.d << 6) | (c1.ab << 3) | c1.ad;
}

// The cycle most cases reuse, either alone or as the cycle that one-cycle mode ignores.
constexpr Cycle Shade{15, 15, 31, 4, 7, 7, 7, 4};
// OneCycle, TwoCycle and Copy are values of the two-bit field at bit 20 of omH; Bilinear is also
// an omH bit, while Smooth and NoThreePoint are flag bits.
constexpr uint32_t OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20, Bilinear = 2u << 12;
constexpr uint32_t Smooth = 0x8, NoThreePoint = 0x10;

struct Case {
    const char *name;
    Cycle first, second;
    uint32_t omL, omH, flags;
    bool textured;
};

// Each row is drawn once per pipeline and becomes one strip of the contact sheet, in table order.
const Case cases[] = {
    {"one-cycle shade", Shade, Shade, 0, OneCycle, Smooth, false},
    {"one-cycle prim x shade + env, env alpha", Shade, {3, 8, 4, 5, 7, 7, 7, 5}, 0, OneCycle, Smooth, false},
    {"one-cycle ignores the first cycle", {3, 8, 6, 5, 3, 7, 6, 3}, Shade, 0, OneCycle, Smooth, false},
    {"flat shade", Shade, Shade, 0, OneCycle, 0, false},
    {"two-cycle wrap, C combined", {3, 8, 6, 5, 7, 7, 7, 6}, {6, 3, 0, 7, 7, 7, 7, 6}, 0, TwoCycle, Smooth, false},
    {"two-cycle wrap, C 16", {3, 8, 6, 5, 7, 7, 7, 6}, {6, 3, 16, 0, 7, 7, 7, 6}, 0, TwoCycle, Smooth, false},
    {"C field 16 yields D", Shade, {3, 5, 16, 4, 3, 5, 7, 4}, 0, OneCycle, Smooth, false},
    {"alpha compare 1", Shade, Shade, 1, OneCycle, Smooth, false},
    {"alpha compare 3 (noise)", Shade, Shade, 3, OneCycle, Smooth, false},
    {"noise input", Shade, {7, 8, 4, 7, 7, 7, 7, 6}, 0, OneCycle, Smooth, false},
    {"texel point, mirror and mask", Shade, {1, 8, 4, 7, 7, 7, 7, 1}, 0, OneCycle, Smooth, true},
    {"texel bilinear", Shade, {15, 15, 31, 1, 7, 7, 7, 1}, 0, OneCycle | Bilinear, Smooth | NoThreePoint, true},
    {"texel three-point", Shade, {15, 15, 31, 1, 7, 7, 7, 1}, 0, OneCycle | Bilinear, Smooth, true},
    {"two-cycle texel swap", {15, 15, 31, 2, 7, 7, 7, 2}, {15, 15, 16, 1, 7, 7, 7, 1}, 0, TwoCycle, Smooth, true},
    {"copy", Shade, Shade, 0, Copy, Smooth, true},
    // Blender: fog through force blend (P fog, A shade alpha, M pixel, B 1 - A) in one cycle.
    {"fog through the blender", Shade, {3, 8, 4, 7, 7, 7, 7, 6}, 0x4000 | (3u << 30) | (2u << 26), OneCycle, Smooth,
     false},
    // Memory blend: P pixel, A combined alpha, M memory, B 1 - A, force blend.
    {"memory blend", Shade, Shade, 0x4000 | (1u << 22), OneCycle, Smooth, false},
};

struct Vertex {
    float position[4];
    float uv[2];
    Color color;
};

// Every vertex attribute is affine over the quad, so both triangles interpolate the same field.
Vertex corner(float x, float y) {
    Vertex v{};
    v.position[0] = x;
    v.position[1] = y;
    v.position[2] = 0.5f;
    v.position[3] = 1.0f;
    v.uv[0] = x / 4.0f;
    v.uv[1] = y / 4.0f;
    // Red rises with x, green with y, blue falls with x, and alpha goes from 0.1 to 0.9:
    // corner(64, 0) is (1, 0, 0, 0.9).
    v.color = {x / Size, y / Size, 1.0f - x / Size, 0.1f + 0.8f * x / Size};
    return v;
}

// Builds the draw state for a case: combiner and other-mode words, fixed prim, env, fog and blend
// colours, key values, and an 8x8 texel grid. Tiles are set up only for textured cases, so
// untextured draws keep tileCount 0.
prism_test::RasterDraw drawFor(const Case &c) {
    prism_test::RasterDraw draw{};
    combinerWords(c.first, c.second, draw.words.ccL, draw.words.ccH);
    draw.words.omL = c.omL;
    draw.words.omH = c.omH;
    draw.words.flags = c.flags;
    Prism::RDPParams &rdp = draw.rdp;
    const float prim[4] = {0.9f, 0.3f, 0.7f, 0.6f}, env[4] = {0.3f, 0.95f, 0.2f, 0.5f};
    // Blend colour alpha 0.5.
    const float fog[4] = {0.1f, 0.8f, 0.5f, 0.5f}, blend[4] = {0, 0, 0, 0.5f};
    std::memcpy(rdp.primColor, prim, sizeof prim);
    std::memcpy(rdp.envColor, env, sizeof env);
    std::memcpy(rdp.fogColor, fog, sizeof fog);
    std::memcpy(rdp.blendColor, blend, sizeof blend);
    rdp.primLOD[0] = 0.25f;
    for (int i = 0; i < 3; i++) {
        rdp.keyCenter[i] = 0.5f;
        rdp.keyScale[i] = 1.0f;
    }
    rdp.convertK[4] = 128;
    rdp.convertK[5] = 64;
    // frameCount is copied into FrameParams for each case.
    draw.frameCount = 7;
    draw.instanceIndex = 0;
    draw.textureWidth = 8;
    draw.textureHeight = 8;
    for (uint32_t y = 0; y < 8; y++) {
        for (uint32_t x = 0; x < 8; x++) {
            // Each texel gets x/7 in red, y/7 in green, 1 or 0.25 in blue by parity, and (x+y)/14
            // in alpha; texel (7, 0) is (1, 0, 1, 0.5).
            draw.texels.push_back({x / 7.0f, y / 7.0f, ((x ^ y) & 1) ? 1.0f : 0.25f, (x + y) / 14.0f});
        }
    }
    if (c.textured) {
        draw.tileCount = 2;
        for (int t = 0; t < 2; t++) {
            Prism::RDPTile &tile = draw.tiles[t];
            tile = {};
            // Tile 0 samples at shift 1 and mirrors in S; tile 1 samples at shift 0.5 and does
            // not. Both span 0-7 with mask 8, so the two-cycle swap case reads visibly different
            // tiles.
            tile.shifts = tile.shiftt = t == 0 ? 1.0f : 0.5f;
            tile.lrs = tile.lrt = 7.0f;
            tile.masks = tile.maskt = 8;
            tile.cms = t == 0 ? 1 : 0; // mirror in S on the first tile
        }
    }
    return draw;
}

class RasterGpuTest : public prism_test::ProgramTest {};

// Quantised as the 8-bit target stores it.
float quantised(float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255.0f) / 255.0f; }

// Draws each table case through the uber pipeline and a specialised pipeline, checks both against
// the CPU model and against each other, and writes the contact sheet. It then checks the
// dither-noise passes against the model's generator.
TEST_F(RasterGpuTest, QuadsMatchTheModelThroughUberAndSpecialisedPipelines) {
    RenderDevice &device = *ctx.device;
    const RenderMultisampling oneSample;
    // The uber pipelines are created asynchronously, so the wait must come before getPipeline or
    // pipelines[slot] are used.
    Prism::UberRasterPipelines uber(&device, RenderShaderFormat::SPIRV, oneSample, *library, 2);
    uber.waitForPipelineCreation();
    Prism::SpirvShader spirv[Prism::RasterSpirvSlotCount];
    // The specialised shaders below are built from these registered SPIR-V blobs.
    ASSERT_TRUE(Prism::registerRasterShaderBlobs(spirv));

    // Resources every draw shares.
    const Vertex corners[4] = {corner(0, 0), corner(Size, 0), corner(0, Size), corner(Size, Size)};
    // Two triangles (0, 1, 2) and (2, 1, 3) share the diagonal from corner 1 to corner 2. Their
    // first vertices are corners 0 and 2, which the flat-colour expectation below relies on.
    const Vertex quad[6] = {corners[0], corners[1], corners[2], corners[2], corners[1], corners[3]};
    // Positions, uvs and colours go to three separate vertex buffers, matching the three slots of
    // the raster vertex layout.
    float positions[6][4], uvs[6][2], colors[6][4];
    for (int i = 0; i < 6; i++) {
        std::memcpy(positions[i], quad[i].position, 16);
        std::memcpy(uvs[i], quad[i].uv, 8);
        std::memcpy(colors[i], quad[i].color.data(), 16);
    }
    auto positionBuffer = ctx.uploadBuffer(positions, sizeof positions, RenderBufferFlag::VERTEX);
    auto uvBuffer = ctx.uploadBuffer(uvs, sizeof uvs, RenderBufferFlag::VERTEX);
    auto colorBuffer = ctx.uploadBuffer(colors, sizeof colors, RenderBufferFlag::VERTEX);
    const Prism::FramebufferParams fb{{float(Size), float(Size)}, {1, 1}, 0};
    auto fbBuffer = ctx.uploadBuffer(&fb, 256, RenderBufferFlag::CONSTANT);
    const Prism::RenderIndices indices{0, 0, 0, 2, 0};
    auto indexBuffer = ctx.uploadBuffer(&indices, sizeof indices, RenderBufferFlag::STORAGE);

    // Every case builds the same texel grid, so the texture comes from case 0 and is shared by all
    // draws.
    const prism_test::RasterDraw texelSource = drawFor(cases[0]);
    std::vector<uint8_t> texelBytes;
    for (const Color &t : texelSource.texels) {
        // lround maps each float channel to its nearest UNORM8 byte.
        for (float c : t) texelBytes.push_back(uint8_t(std::lround(c * 255.0f)));
    }
    auto texture = uploadTexture(RenderTextureDimension::TEXTURE_2D, 8, 8, RenderFormat::R8G8B8A8_UNORM,
                                 texelBytes.data());
    // Texture set 1 and TMEM set 2 both bind the same 8x8 texture.
    Prism::RasterTextureDescriptorSet textureSet(&device, 1);
    Prism::RasterTextureDescriptorSet tmemSet(&device, 1);
    ASSERT_NE(textureSet.descriptorSet, nullptr);
    textureSet.descriptorSet->setTexture(textureSet.gTextures, texture.get(), RenderTextureLayout::SHADER_READ);
    tmemSet.descriptorSet->setTexture(tmemSet.gTextures, texture.get(), RenderTextureLayout::SHADER_READ);
    Prism::RasterFramebufferDescriptorSet framebufferSet(&device);
    framebufferSet.descriptorSet->setBuffer(framebufferSet.FbParams, fbBuffer.get(), 256);

    // An 8-bit UNORM target, which is why the model output is quantised before comparison.
    auto target = device.createTexture(RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::R8G8B8A8_UNORM,
                                                                    RenderTextureFlag::RENDER_TARGET));
    auto depth = device.createTexture(
        RenderTextureDesc::Texture2D(Size, Size, 1, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET));
    const RenderTexture *attachments[] = {target.get()};
    RenderFramebufferDesc fbDesc;
    fbDesc.colorAttachments = attachments;
    fbDesc.colorAttachmentsCount = 1;
    fbDesc.depthAttachment = depth.get();
    auto framebuffer = device.createFramebuffer(fbDesc);
    ASSERT_NE(framebuffer, nullptr);
    // 64*64*4 = 16384 bytes, one RGBA8 image per readback.
    auto readback = device.createBuffer(RenderBufferDesc::Make(Size * Size * 4, RenderHeapType::READBACK));

    const uint32_t rows = uint32_t(std::size(cases));
    // The sheet has three 64-pixel columns (uber, specialised, model) and one 64-pixel strip per
    // case.
    std::vector<Float4> sheet(size_t(Size) * 3 * Size * rows);
    for (uint32_t row = 0; row < rows; row++) {
        const Case &c = cases[row];
        SCOPED_TRACE(c.name);
        const prism_test::RasterDraw draw = drawFor(c);
        // Frame number 7 with a third field of 1.0; the noise part uses that field as its
        // strength.
        const Prism::FrameParams frame{draw.frameCount, 0, 1.0f};
        auto frameBuffer = ctx.uploadBuffer(&frame, 256, RenderBufferFlag::CONSTANT);
        auto rdpBuffer = ctx.uploadBuffer(&draw.rdp, sizeof draw.rdp, RenderBufferFlag::STORAGE);
        auto tileBuffer = ctx.uploadBuffer(draw.tiles, sizeof draw.tiles, RenderBufferFlag::STORAGE);
        // Both GPU tiles point at texture index 0 with dimensions 8x8x1, whether or not the case
        // samples textures.
        Prism::GPUTile gpuTiles[2]{};
        for (auto &g : gpuTiles) {
            g.textureIndex = 0;
            g.textureDimensions[0] = 8;
            g.textureDimensions[1] = 8;
            g.textureDimensions[2] = 1;
        }
        auto gpuTileBuffer = ctx.uploadBuffer(gpuTiles, sizeof gpuTiles, RenderBufferFlag::STORAGE);
        Prism::RenderIndices drawIndices = indices;
        // Only the tile count differs from the shared indices: 2 for textured cases, 0 otherwise.
        drawIndices.rdpTileCount = draw.tileCount;
        auto drawIndexBuffer = ctx.uploadBuffer(&drawIndices, sizeof drawIndices, RenderBufferFlag::STORAGE);
        auto paramsBuffer = ctx.uploadBuffer(&draw.words, sizeof draw.words, RenderBufferFlag::STORAGE);
        Prism::RasterCommonDescriptorSet common(*library, device.getCapabilities().raytracing, &device);
        ASSERT_NE(common.descriptorSet, nullptr);
        const RenderBufferStructuredView rdpView{128, 0}, tileView{64, 0}, gpuTileView{52, 0}, indexView{20, 0};
        common.descriptorSet->setBuffer(common.FrParams, frameBuffer.get(), 256);
        common.descriptorSet->setBuffer(common.instanceRDPParams, rdpBuffer.get(), sizeof draw.rdp, &rdpView);
        common.descriptorSet->setBuffer(common.RDPTiles, tileBuffer.get(), sizeof draw.tiles, &tileView);
        common.descriptorSet->setBuffer(common.GPUTiles, gpuTileBuffer.get(), sizeof gpuTiles, &gpuTileView);
        common.descriptorSet->setBuffer(common.instanceRenderIndices, drawIndexBuffer.get(), sizeof drawIndices,
                                        &indexView);
        common.descriptorSet->setBuffer(common.DynamicRenderParams, paramsBuffer.get(), sizeof draw.words,
                                        &indexView);

        // The options pick the uber variant for this case's depth test, depth write and coverage
        // wrap, and also tell the checks below whether memory blending is on.
        const Prism::RasterPipelineOptions options = Prism::rasterPipelineOptions(draw.words);
        Prism::SpecializedRasterShader specialised(&device, draw.words, uber.pipelineLayout.get(),
                                                   RenderShaderFormat::SPIRV, oneSample, spirv);
        ASSERT_NE(specialised.pipeline, nullptr);
        RenderPipeline *pipelines[2] = {uber.getPipeline(options.depthTest, options.depthWrite, options.coverageWrap),
                                        specialised.pipeline.get()};
        std::vector<uint8_t> images[2];
        // The same target and depth buffer serve both pipelines, so each submit clears and copies
        // out before the next draw.
        for (int which = 0; which < 2; which++) {
            ctx.submit([&](RenderCommandList &list) {
                const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
                const RenderTextureBarrier toDepth{depth.get(), RenderTextureLayout::DEPTH_WRITE};
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
                list.setFramebuffer(framebuffer.get());
                list.clearColor(0, RenderColor{Memory[0], Memory[1], Memory[2], Memory[3]});
                // Depth is cleared to 1.0 on every pass.
                list.clearDepth(true, false, 1.0f, 0);
                // After the clear, the target is moved back to COLOR_WRITE before drawing.
                list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
                list.setPipeline(pipelines[which]);
                list.setGraphicsPipelineLayout(uber.pipelineLayout.get());
                list.setGraphicsDescriptorSet(common.descriptorSet.get(), 0);
                list.setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
                list.setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
                list.setGraphicsDescriptorSet(framebufferSet.descriptorSet.get(), 3);
                Prism::RasterParams constants{};
                constants.screenScale[0] = constants.screenScale[1] = 1.0f;
                list.setGraphicsPushConstants(0, &constants);
                const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
                const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
                list.setViewports(&viewport, 1);
                list.setScissors(&scissor, 1);
                const Prism::RasterVertexLayout &layout = Prism::rasterVertexLayout();
                const RenderVertexBufferView views[3] = {{{positionBuffer.get(), 0}, uint32_t(sizeof positions)},
                                                         {{uvBuffer.get(), 0}, uint32_t(sizeof uvs)},
                                                         {{colorBuffer.get(), 0}, uint32_t(sizeof colors)}};
                list.setVertexBuffers(0, views, 3, layout.slots);
                list.drawInstanced(6, 1, 0, 0);
                const RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
                list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
                list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(
                                           readback.get(), RenderFormat::R8G8B8A8_UNORM, Size, Size, 1, Size),
                                       RenderTextureCopyLocation::Subresource(target.get()));
            });
            // Reading into its own vector keeps the first image intact when the second draw reuses
            // the readback buffer.
            images[which] = ctx.readBuffer(*readback, Size * Size * 4);
        }

        // Exact between the two roads where neither filtering nor blending can round apart.
        const bool exact = (c.omH & Bilinear) == 0 && !options.memoryBlend && (c.omL & 0x4000) == 0;
        int modelMisses = 0, roadMisses = 0;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                // The model is sampled at pixel centres, where rasterisation evaluates the
                // interpolated attributes.
                const float px = x + 0.5f, py = y + 0.5f;
                const float uv[2] = {px / 4.0f, py / 4.0f};
                // The same affine colour formula as corner(), evaluated at the pixel centre.
                const Color smooth = {px / Size, py / Size, 1.0f - px / Size, 0.1f + 0.8f * px / Size};
                // The provoking vertex of the quad's triangles carries the flat colour; the shared
                // edge belongs to the second triangle.
                const bool secondTriangle = px + py >= Size;
                const Color flat = secondTriangle ? corners[2].color : corners[0].color;
                prism_test::RasterPixel pixel = prism_test::rasterPixel(draw, x, y, uv, smooth, flat);
                // An 8-bit target blends 8-bit sources.
                for (float &k : pixel.color) k = quantised(k);
                pixel.weight = quantised(pixel.weight);
                // The model blends against the quantised clear colour, which is what the target
                // holds before the draw.
                const Color model = prism_test::blendedPixel(
                    draw, pixel, {quantised(Memory[0]), quantised(Memory[1]), quantised(Memory[2]), 1});
                const size_t at = (size_t(y) * Size + x) * 4;
                for (int k = 0; k < 4; k++) {
                    const float u = images[0][at + k] / 255.0f, s = images[1][at + k] / 255.0f;
                    const float m = std::clamp(model[k], 0.0f, 1.0f);
                    // A channel passes if both pipelines lie within one 8-bit step (plus 1e-4 of
                    // float slack) of the clamped model value.
                    if (std::fabs(u - m) > 1.0f / 255.0f + 1e-4f || std::fabs(s - m) > 1.0f / 255.0f + 1e-4f) {
                        // Only the first three misses per case are printed, but the counter keeps
                        // counting, so the totals below still report the case.
                        if (modelMisses++ < 3) {
                            ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": uber " << u
                                          << ", specialised " << s << ", model " << m;
                        }
                    }
                    const int apart = std::abs(int(images[0][at + k]) - int(images[1][at + k]));
                    if (apart > (exact ? 0 : 1) && roadMisses++ < 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << k << ": the roads differ by "
                                      << apart;
                    }
                }
                // Row y of case `row` is sheet row row*64 + y; each sheet row is 192 pixels wide.
                const size_t sheetRow = size_t(row) * Size + y;
                for (int k = 0; k < 4; k++) {
                    sheet[sheetRow * Size * 3 + x][k] = images[0][at + k] / 255.0f;
                    sheet[sheetRow * Size * 3 + Size + x][k] = images[1][at + k] / 255.0f;
                    // The unclamped model value goes into the sheet, while the comparison above
                    // uses the clamped one.
                    sheet[sheetRow * Size * 3 + 2 * Size + x][k] = model[k];
                }
            }
        }
        EXPECT_EQ(modelMisses, 0);
        EXPECT_EQ(roadMisses, 0);
    }
    // Alpha makes the sheet hard to read; the channels are compared above.
    for (Float4 &p : sheet) p[3] = 1.0f;
    prism_test::writePng("raster_quads.png", sheet, Size * 3, Size * rows);

    // The dither-noise passes over a grey target: additive then first subtractive, and the second
    // subtractive alone, against the TEA and congruential generator of the CPU model.
    const uint32_t renderIndex = 3, frameCount = 11;
    const float strength = 8.0f;
    const Prism::FrameParams frame{frameCount, 0, strength};
    auto frameBuffer = ctx.uploadBuffer(&frame, 256, RenderBufferFlag::CONSTANT);
    const prism_test::RasterDraw plain = drawFor(cases[0]);
    auto rdpBuffer = ctx.uploadBuffer(&plain.rdp, sizeof plain.rdp, RenderBufferFlag::STORAGE);
    // renderIndex + 1 copies of the shared indices, so index 3 exists in the structured buffer.
    std::vector<Prism::RenderIndices> noiseIndices(renderIndex + 1, indices);
    auto noiseIndexBuffer = ctx.uploadBuffer(noiseIndices.data(), noiseIndices.size() * sizeof(Prism::RenderIndices),
                                             RenderBufferFlag::STORAGE);
    auto paramsBuffer = ctx.uploadBuffer(&plain.words, sizeof plain.words, RenderBufferFlag::STORAGE);
    Prism::RasterCommonDescriptorSet common(*library, device.getCapabilities().raytracing, &device);
    const RenderBufferStructuredView rdpView{128, 0}, indexView{20, 0};
    common.descriptorSet->setBuffer(common.FrParams, frameBuffer.get(), 256);
    common.descriptorSet->setBuffer(common.instanceRDPParams, rdpBuffer.get(), sizeof plain.rdp, &rdpView);
    common.descriptorSet->setBuffer(common.instanceRenderIndices, noiseIndexBuffer.get(),
                                    noiseIndices.size() * sizeof(Prism::RenderIndices), &indexView);
    common.descriptorSet->setBuffer(common.DynamicRenderParams, paramsBuffer.get(), sizeof plain.words, &indexView);
    const RenderBufferStructuredView tileView{64, 0}, gpuTileView{52, 0};
    common.descriptorSet->setBuffer(common.RDPTiles, rdpBuffer.get(), 64, &tileView);
    common.descriptorSet->setBuffer(common.GPUTiles, rdpBuffer.get(), 52, &gpuTileView);
    // The 0.5 clear stores 128, so the model starts from 128/255.
    const float grey = quantised(0.5f);
    // The first pass draws the additive slot then the subtractive slot over one clear; the second
    // pass draws only the full subtractive slot.
    const std::vector<std::vector<uint32_t>> passes = {
        {Prism::UberRasterPipelines::AdditiveSlot, Prism::UberRasterPipelines::SubtractiveSlot},
        {Prism::UberRasterPipelines::SubtractiveFullSlot}};
    // Each noise strip is two 64-pixel columns, GPU then model.
    std::vector<Float4> noiseSheet(size_t(Size) * 2 * Size * passes.size());
    for (size_t n = 0; n < passes.size(); n++) {
        SCOPED_TRACE(n);
        ctx.submit([&](RenderCommandList &list) {
            const RenderTextureBarrier toColor{target.get(), RenderTextureLayout::COLOR_WRITE};
            const RenderTextureBarrier toDepth{depth.get(), RenderTextureLayout::DEPTH_WRITE};
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toDepth, 1);
            list.setFramebuffer(framebuffer.get());
            list.clearColor(0, RenderColor{0.5f, 0.5f, 0.5f, 1.0f});
            list.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toColor, 1);
            // Each slot draws the full quad over the previous result, so in the first pass the
            // subtraction applies to the already-noised image.
            for (uint32_t slot : passes[n]) {
                list.setPipeline(uber.pipelines[slot].get());
                list.setGraphicsPipelineLayout(uber.pipelineLayout.get());
                list.setGraphicsDescriptorSet(common.descriptorSet.get(), 0);
                list.setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
                list.setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
                list.setGraphicsDescriptorSet(framebufferSet.descriptorSet.get(), 3);
                Prism::RasterParams constants{};
                // The render index pushed here must match the one used for the model seed below.
                constants.renderIndex = renderIndex;
                constants.screenScale[0] = constants.screenScale[1] = 1.0f;
                list.setGraphicsPushConstants(0, &constants);
                const RenderViewport viewport{0, 0, float(Size), float(Size), 0, 1};
                const RenderRect scissor{0, 0, int32_t(Size), int32_t(Size)};
                list.setViewports(&viewport, 1);
                list.setScissors(&scissor, 1);
                const RenderVertexBufferView views[3] = {{{positionBuffer.get(), 0}, uint32_t(sizeof positions)},
                                                         {{uvBuffer.get(), 0}, uint32_t(sizeof uvs)},
                                                         {{colorBuffer.get(), 0}, uint32_t(sizeof colors)}};
                list.setVertexBuffers(0, views, 3, Prism::rasterVertexLayout().slots);
                list.drawInstanced(6, 1, 0, 0);
            }
            const RenderTextureBarrier toCopy{target.get(), RenderTextureLayout::COPY_SOURCE};
            list.barriers(RenderBarrierStage::COPY, nullptr, 0, &toCopy, 1);
            list.copyTextureRegion(RenderTextureCopyLocation::PlacedFootprint(readback.get(),
                                                                              RenderFormat::R8G8B8A8_UNORM, Size,
                                                                              Size, 1, Size),
                                   RenderTextureCopyLocation::Subresource(target.get()));
        });
        const std::vector<uint8_t> image = ctx.readBuffer(*readback, Size * Size * 4);
        int misses = 0;
        for (uint32_t y = 0; y < Size; y++) {
            for (uint32_t x = 0; x < Size; x++) {
                // Each pixel gets its own seed from the frame and renderIndex*(y*65536 + x); pixel
                // (1, 0) uses 3.
                uint32_t seed = prism_model::initRand(frameCount, renderIndex * (y * 65536u + x), 16);
                // With strength 8, m is 0.219608 and h is half of it, 0.109804.
                const float m = strength * 0.027451f, h = strength * 0.0137255f;
                for (int c = 0; c < 3; c++) {
                    // One linear congruential step per channel, wrapping modulo 2^32. The steps
                    // run in R, G, B order, so each channel sees a different draw.
                    seed = 0x0019660Du * seed + 0x3C6EF35Fu;
                    // The low 24 bits give u in [0, 1) in steps of 1/16777216.
                    const float u = float(seed & 0xFFFFFFu) / 16777216.0f;
                    float value = grey;
                    if (n == 0) {
                        // At most one of the two terms is nonzero. For example, u 0.75 gives u*m
                        // 0.164706, minus h is 0.054902, which adds 14 steps: 128 becomes 142 and
                        // the subtraction adds nothing.
                        value = quantised(value + quantised(std::max(u * m - h, 0.0f)));
                        value = quantised(value - quantised(std::max(h - u * m, 0.0f)));
                    } else {
                        // m(1 - u) is never negative for u below 1, so this pass only darkens; u 0
                        // removes 0.219608, that is 56 steps.
                        value = quantised(value - quantised(std::max(m - u * m, 0.0f)));
                    }
                    const float got = image[(size_t(y) * Size + x) * 4 + c] / 255.0f;
                    // One 8-bit step of tolerance, as in the quad checks.
                    if (std::fabs(got - value) > 1.0f / 255.0f + 1e-4f && misses++ < 3) {
                        ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got << ", model "
                                      << value;
                    }
                    // Strip n holds rows n*64 to n*64+63; GPU values go in the left half and the
                    // model in the right.
                    const size_t at = (size_t(n) * Size + y) * Size * 2;
                    noiseSheet[at + x][c] = got;
                    noiseSheet[at + Size + x][c] = value;
                }
                // Alpha is set to 1 for both halves because the loop above fills only the colour
                // channels.
                noiseSheet[(size_t(n) * Size + y) * Size * 2 + x][3] = 1.0f;
                noiseSheet[(size_t(n) * Size + y) * Size * 2 + Size + x][3] = 1.0f;
            }
        }
        EXPECT_EQ(misses, 0);
    }
    prism_test::writePng("raster_noise.png", noiseSheet, Size * 2, Size * uint32_t(passes.size()));
}

} // namespace
