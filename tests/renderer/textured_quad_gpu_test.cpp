// A textured quad on the software driver under validation, through a framebuffer renderer pass
// built by hand: a 32x32 RGBA16 image in TMEM is decoded by the texture cache's upload thread,
// the renderer's texture array takes it from a snapshot of the cache and resolveTiles points the
// quad's tile at its slot; drawn with point sampling at one texel per pixel, the quad must equal
// the CPU decode texel for texel, apart from the pixels that lie on its edges. The picture and
// the reference are written side by side as a PNG.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "cpu_model.h"
#include "gpu_fixture.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_manager.h"
#include "prism/framebuffer_renderer.h"
#include "prism/shader_cache.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"
#include "prism/workload.h"

namespace {

using namespace lattice;
using prism_test::Float4;
using Prism::FixedRect;
namespace model = prism_model;

constexpr uint32_t Width = 320, Height = 240;
constexpr uint32_t Size = 32;                   // texels on a side
constexpr int32_t QuadX = 100, QuadY = 80;      // the quad's top-left pixel
constexpr uint64_t CheckerHash = 0xC0FFEE;
const uint32_t Background = 0x204060FF;

// One cycle: colour and alpha are TEXEL0 (D inputs 1), every other input 0.
constexpr uint32_t TexelCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr uint32_t TexelCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                              (1u << 9) | (1u << 6) | (7u << 3) | 1u;
// One cycle, point sampling, colour and alpha dither off.
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);

Float4 unpack(uint32_t rgba) {
    return {((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
            (rgba & 0xFF) / 255.0f};
}

model::TextureDecode checkerParams() {
    model::TextureDecode p;
    p.width = p.height = Size;
    p.fmt = 0; // RGBA
    p.siz = 2; // 16 bits
    p.stride = Size * 2;
    return p;
}

// A checker of single texels whose red and green also count the column and the row, so that a
// texel taken from the wrong place shows.
std::vector<uint8_t> checkerTmem() {
    const model::TextureDecode p = checkerParams();
    std::vector<uint8_t> tmem(Prism::TMEMSize, 0);
    for (uint32_t y = 0; y < Size; y++) {
        for (uint32_t x = 0; x < Size; x++) {
            const uint32_t blue = ((x + y) & 1) != 0 ? 31 : 0;
            const uint32_t texel = (x << 11) | (y << 6) | (blue << 1) | 1;
            const uint32_t offset = model::texelOffset(p, x, y);
            tmem[model::tmemAddress(p, offset, y, 0)] = uint8_t(texel >> 8);
            tmem[model::tmemAddress(p, offset + 1, y, 0)] = uint8_t(texel);
        }
    }
    return tmem;
}

class TexturedQuadGpuTest : public prism_test::ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        direct = std::make_unique<Prism::CommandWorker>(ctx.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<Prism::CommandWorker>(ctx.device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<Prism::TextureCache>(direct.get(), copy.get(), 1, library.get());
    }
    void TearDown() override {
        cache.reset();
        copy.reset();
        direct.reset();
        ProgramTest::TearDown();
    }

    std::unique_ptr<Prism::CommandWorker> direct;
    std::unique_ptr<Prism::CommandWorker> copy;
    std::unique_ptr<Prism::TextureCache> cache;
};

TEST_F(TexturedQuadGpuTest, TheDecodedCheckerDrawsOneTexelPerPixel) {
    RenderDevice &device = *ctx.device;
    const std::vector<uint8_t> tmem = checkerTmem();
    Prism::TileDescriptor loadTile;
    loadTile.siz = 2;
    loadTile.line = uint16_t(Size * 2 / 8);
    cache->queueTMEMUpload(CheckerHash, 1, tmem.data(), Prism::TMEMSize, Size, Size, 0, loadTile, 1);
    cache->waitForUploads();

    const RenderMultisampling one;
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, one, false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, one, false);
    Prism::CommandWorker worker(&device, "Pass", RenderCommandListType::DIRECT);
    color.resize(worker, Width, Height);
    depth.resize(worker, Width, Height);
    Prism::RenderTargetResourceCache resources(&device);
    Prism::RenderTargetResources &entry = resources.get(
        {{color.address, Width, 3, Prism::RenderTargetColor}, {depth.address, Width, 2, Prism::RenderTargetDepth}, 0},
        &color, &depth);
    ASSERT_TRUE(entry.isUsable());
    Prism::ShaderCache shaders(1, 2);
    shaders.setup(&device, RenderShaderFormat::SPIRV, *library, one);
    shaders.uberPipelines()->waitForPipelineCreation();

    // A background fill, then the quad as two triangles of one draw call sampling tile 0.
    Prism::Workload workload;
    workload.pairs.resize(1);
    workload.pairCount = 1;
    Prism::FramebufferPair &pair = workload.pairs[0];
    pair.colorSize = 3;
    pair.scissorArea = FixedRect(0, 0, Width * 4, Height * 4);
    pair.projectionCount = pair.addProjection(0, Prism::Projection::Rectangle) + 1;
    Prism::DrawCall fill;
    fill.omH = 3u << 20;
    fill.scissor = pair.scissorArea;
    fill.rect = pair.scissorArea;
    fill.fillColor = Background;
    pair.projections[0].addDrawCall(fill);
    pair.projectionCount = pair.addProjection(1, Prism::Projection::Triangle) + 1;
    Prism::DrawCall quad;
    quad.drawCallIndex = 1;
    quad.scissor = pair.scissorArea;
    quad.rect = FixedRect(QuadX * 4, QuadY * 4, (QuadX + Size) * 4, (QuadY + Size) * 4);
    quad.omH = NoDither;
    quad.renderParams = {TexelCcL, TexelCcH, 0, NoDither, 1u << 17};
    quad.triangleCount = 2;
    quad.tileIndex = 0;
    quad.tileCount = 1;
    pair.projections[1].addDrawCall(quad);

    Prism::FramebufferRenderer renderer(&device, *library);
    renderer.prepareWorkload(worker, 1, 1.0f, one);
    cache->incrementLock();
    renderer.snapshotTextures(*cache);
    std::vector<Prism::TileRecord> records(1);
    records[0].used = 1;
    records[0].texture = CheckerHash;
    std::vector<Prism::GPUTile> gpuTiles(1);
    gpuTiles[0] = {};
    Prism::FramebufferManager framebuffers;
    renderer.resolveTiles(records.data(), records.size(), gpuTiles.data(), framebuffers, *cache, 1);
    ASSERT_FLOAT_EQ(gpuTiles[0].textureDimensions[0], float(Size));

    Prism::FramebufferPassDescription d;
    d.worker = &worker;
    d.resources = &entry;
    d.workload = &workload;
    d.width = d.scaledWidth = Width;
    d.height = d.scaledHeight = Height;
    d.shaderCache = &shaders;
    d.ubershadersOnly = true;
    renderer.buildPass(d);
    ASSERT_EQ(renderer.instructions.size(), 2u);

    Prism::RDPTile tile = {};
    tile.fmt = 0;
    tile.siz = 2;
    tile.stride = int32_t(Size * 2);
    tile.cms = tile.cmt = 2; // clamp
    tile.shifts = tile.shiftt = 1.0f;
    tile.lrs = tile.lrt = float(Size - 1);
    std::vector<Prism::RDPParams> rdp(2);
    std::vector<Prism::RenderParams> params = {fill.renderParams, quad.renderParams};
    std::vector<uint32_t> faces(6);
    auto rdpBuffer = ctx.uploadBuffer(rdp.data(), rdp.size() * sizeof(rdp[0]), RenderBufferFlag::STORAGE);
    auto paramsBuffer = ctx.uploadBuffer(params.data(), params.size() * sizeof(params[0]), RenderBufferFlag::STORAGE);
    auto tileBuffer = ctx.uploadBuffer(&tile, sizeof tile, RenderBufferFlag::STORAGE);
    auto gpuTileBuffer = ctx.uploadBuffer(gpuTiles.data(), sizeof(Prism::GPUTile), RenderBufferFlag::STORAGE);
    auto faceBuffer = ctx.uploadBuffer(faces.data(), faces.size() * 4, RenderBufferFlag::STORAGE | RenderBufferFlag::INDEX);
    // Texture coordinates half a texel in: the centre of pixel (x, y) samples the quad at (x, y),
    // which then lies in the middle of texel (x - QuadX, y - QuadY).
    const float x0 = float(QuadX), y0 = float(QuadY), x1 = x0 + Size, y1 = y0 + Size;
    const float u0 = 0.5f, u1 = Size + 0.5f;
    const float corners[6][4] = {{x0, y0, u0, u0}, {x1, y0, u1, u0}, {x0, y1, u0, u1},
                                 {x1, y0, u1, u0}, {x1, y1, u1, u1}, {x0, y1, u0, u1}};
    float positions[6][4], uvs[6][2], colors[6][4];
    for (int i = 0; i < 6; i++) {
        positions[i][0] = corners[i][0];
        positions[i][1] = corners[i][1];
        positions[i][2] = 0.5f;
        positions[i][3] = 1.0f;
        uvs[i][0] = corners[i][2];
        uvs[i][1] = corners[i][3];
        for (int c = 0; c < 4; c++) colors[i][c] = 1.0f;
    }
    auto positionBuffer = ctx.uploadBuffer(positions, sizeof positions, RenderBufferFlag::VERTEX);
    auto uvBuffer = ctx.uploadBuffer(uvs, sizeof uvs, RenderBufferFlag::VERTEX);
    auto colorBuffer = ctx.uploadBuffer(colors, sizeof colors, RenderBufferFlag::VERTEX);
    renderer.geometry.rectangleVertices[0] = {{positionBuffer.get(), 0}, uint32_t(sizeof positions)};
    renderer.geometry.rectangleVertices[1] = {{uvBuffer.get(), 0}, uint32_t(sizeof uvs)};
    renderer.geometry.rectangleVertices[2] = {{colorBuffer.get(), 0}, uint32_t(sizeof colors)};
    Prism::RasterDrawBuffers draw;
    draw.rdpParams = rdpBuffer.get();
    draw.rdpParamsSize = rdp.size() * sizeof(rdp[0]);
    draw.renderParams = paramsBuffer.get();
    draw.renderParamsSize = params.size() * sizeof(params[0]);
    draw.rdpTiles = tileBuffer.get();
    draw.rdpTilesSize = sizeof tile;
    draw.gpuTiles = gpuTileBuffer.get();
    draw.gpuTilesSize = sizeof(Prism::GPUTile);
    draw.faceIndices = faceBuffer.get();
    draw.faceIndicesSize = faces.size() * 4;
    renderer.uploadBuffers(worker, draw, {});
    {
        Prism::CommandWorkerExecution execution(worker);
        renderer.recordUploads(worker, {});
        renderer.recordPass(worker, 0);
    }
    renderer.waitForUploads();
    cache->decrementLock();

    const std::vector<uint8_t> bytes = readBytes(*color.getTexture(), RenderFormat::R8G8B8A8_UNORM, Width, Height, 4);
    const std::vector<Float4> decoded = model::decodeTexture(tmem.data(), checkerParams());
    std::vector<Float4> gpu(size_t(Width) * Height), cpu(gpu.size(), unpack(Background));
    size_t skipped = 0, misses = 0;
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const size_t i = size_t(y) * Width + x;
            for (int c = 0; c < 4; c++) gpu[i][c] = bytes[i * 4 + c] / 255.0f;
            const int32_t tx = int32_t(x) - QuadX, ty = int32_t(y) - QuadY;
            const bool insideX = tx >= 0 && tx < int32_t(Size), insideY = ty >= 0 && ty < int32_t(Size);
            if (insideX && insideY) {
                cpu[i] = decoded[size_t(ty) * Size + tx];
            }
            // Pixel centres that lie on one of the quad's edges.
            const bool onEdgeX = (tx == 0 || tx == int32_t(Size)) && ty >= 0 && ty <= int32_t(Size);
            const bool onEdgeY = (ty == 0 || ty == int32_t(Size)) && tx >= 0 && tx <= int32_t(Size);
            if (onEdgeX || onEdgeY) {
                skipped++;
                continue;
            }
            for (int c = 0; c < 4; c++) {
                if (std::lround(gpu[i][c] * 255.0f) != std::lround(cpu[i][c] * 255.0f) && misses++ < 3) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << " is " << gpu[i][c]
                                  << ", the reference " << cpu[i][c];
                }
            }
        }
    }
    EXPECT_EQ(misses, 0u);
    std::printf("textured quad: %zu pixels on the quad's edges not compared\n", skipped);
    std::vector<Float4> sheet(size_t(Width) * 2 * Height);
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            sheet[size_t(y) * Width * 2 + x] = gpu[size_t(y) * Width + x];
            sheet[size_t(y) * Width * 2 + Width + x] = cpu[size_t(y) * Width + x];
        }
    }
    prism_test::writePng("textured_quad.png", sheet, Width * 2, Height);
}

} // namespace
