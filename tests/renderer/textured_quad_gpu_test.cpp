// A textured quad on the software driver under validation, through a framebuffer renderer pass
// built by hand: a 32x32 RGBA16 image in TMEM is decoded by the texture cache's upload thread,
// the renderer's texture array takes it from a snapshot of the cache and resolveTiles points the
// quad's tile at its slot; drawn with point sampling at one texel per pixel, the quad must equal
// the CPU decode texel for texel, apart from the pixels that lie on its edges. The picture and
// the reference are written side by side as a PNG.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "cpu_model.h"
#include "pass_fixture.h"
#include "prism/framebuffer_manager.h"
#include "prism/tmem_hash.h"

namespace {

using namespace lattice;
using namespace prism_test;
using Prism::FixedRect;
namespace model = prism_model;

constexpr uint32_t Width = PassWidth, Height = PassHeight;
constexpr uint32_t Size = CheckerSize;     // texels on a side
constexpr int32_t QuadX = 100, QuadY = 80; // the quad's top-left pixel
constexpr uint64_t CheckerHash = 0xC0FFEE;
const uint32_t Background = 0x204060FF;

// One cycle: colour and alpha are TEXEL0 (D inputs 1), every other input 0.
constexpr uint32_t TexelCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr uint32_t TexelCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (1u << 15) | (7u << 12) |
                              (1u << 9) | (1u << 6) | (7u << 3) | 1u;
// One cycle, point sampling, colour and alpha dither off.
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);

class TexturedQuadGpuTest : public PassTest {
protected:
    void SetUp() override {
        PassTest::SetUp();
        if (HasFatalFailure()) return;
        direct = std::make_unique<Prism::CommandWorker>(ctx.device.get(), "Texture Direct", RenderCommandListType::DIRECT);
        copy = std::make_unique<Prism::CommandWorker>(ctx.device.get(), "Texture Copy", RenderCommandListType::COPY);
        cache = std::make_unique<Prism::TextureCache>(direct.get(), copy.get(), 1, library.get());
    }
    void TearDown() override {
        cache.reset();
        copy.reset();
        direct.reset();
        PassTest::TearDown();
    }

    std::unique_ptr<Prism::CommandWorker> direct;
    std::unique_ptr<Prism::CommandWorker> copy;
    std::unique_ptr<Prism::TextureCache> cache;
};

TEST_F(TexturedQuadGpuTest, TheDecodedCheckerDrawsOneTexelPerPixel) {
    const std::vector<uint8_t> tmem = checkerTmem();
    Prism::TileDescriptor loadTile;
    loadTile.siz = 2;
    loadTile.line = uint16_t(Size * 2 / 8);
    cache->queueTMEMUpload(CheckerHash, 1, tmem.data(), Prism::TMEMSize, Size, Size, 0, loadTile, 1);
    cache->waitForUploads();

    // A background fill, then the quad as two triangles of one draw call sampling tile 0.
    HandBuiltPass pass;
    Prism::FramebufferPair &pair = pass.pair();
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
    pass.rdpParams.resize(2);
    pass.renderParams = {fill.renderParams, quad.renderParams};
    Prism::RDPTile &tile = pass.rdpTiles[0];
    tile.fmt = 0;
    tile.siz = 2;
    tile.stride = int32_t(Size * 2);
    tile.cms = tile.cmt = 2; // clamp
    tile.shifts = tile.shiftt = 1.0f;
    tile.lrs = tile.lrt = float(Size - 1);
    pass.faceIndices.assign(6, 0);
    // Texture coordinates half a texel in: the centre of pixel (x, y) samples the quad at (x, y),
    // which then lies in the middle of texel (x - QuadX, y - QuadY).
    const float x0 = float(QuadX), y0 = float(QuadY), x1 = x0 + Size, y1 = y0 + Size;
    const float u0 = 0.5f, u1 = Size + 0.5f;
    const Float4 white = {1, 1, 1, 1};
    pass.vertices = {{x0, y0, u0, u0, white}, {x1, y0, u1, u0, white}, {x0, y1, u0, u1, white},
                     {x1, y0, u1, u0, white}, {x1, y1, u1, u1, white}, {x0, y1, u0, u1, white}};

    const RenderMultisampling one;
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, one, false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, one, false);
    std::vector<Prism::TileRecord> records(1);
    records[0].used = 1;
    records[0].texture = CheckerHash;
    Prism::FramebufferManager framebuffers;
    cache->incrementLock();
    renderPass(pass, color, depth, one, 2, [&](Prism::FramebufferRenderer &renderer) {
        renderer.snapshotTextures(*cache);
        renderer.resolveTiles(records.data(), records.size(), pass.gpuTiles.data(), framebuffers, *cache, 1);
        EXPECT_FLOAT_EQ(pass.gpuTiles[0].textureDimensions[0], float(Size));
    });
    cache->decrementLock();
    if (HasFatalFailure()) return;

    const std::vector<model::Float4> decoded = model::decodeTexture(tmem.data(), checkerParams());
    std::vector<uint32_t> cpu(size_t(Width) * Height, Background);
    std::vector<bool> compared(cpu.size(), true);
    for (uint32_t y = 0; y < Height; y++) {
        for (uint32_t x = 0; x < Width; x++) {
            const size_t i = size_t(y) * Width + x;
            const int32_t tx = int32_t(x) - QuadX, ty = int32_t(y) - QuadY;
            const bool insideX = tx >= 0 && tx < int32_t(Size), insideY = ty >= 0 && ty < int32_t(Size);
            if (insideX && insideY) {
                cpu[i] = packRGBA(decoded[size_t(ty) * Size + tx]);
            }
            // Pixel centres that lie on one of the quad's edges.
            const bool onEdgeX = (tx == 0 || tx == int32_t(Size)) && ty >= 0 && ty <= int32_t(Size);
            const bool onEdgeY = (ty == 0 || ty == int32_t(Size)) && tx >= 0 && tx <= int32_t(Size);
            compared[i] = !(onEdgeX || onEdgeY);
        }
    }
    EXPECT_EQ(compareAndWrite("textured_quad", readColor(color), cpu, Width, Height, compared), 0u);
}

} // namespace
