// A pass of the framebuffer renderer on the software driver under validation, built by hand from a
// framebuffer pair and its draw calls: two fills and a flat-shaded triangle drawn through the uber
// pipeline into a 320x240 target, read back and compared with a CPU reference, and the same fills
// through a 4-sample target and its resolve. Both images are written as PNGs side by side.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "gpu_fixture.h"
#include "prism/command_worker.h"
#include "prism/framebuffer_renderer.h"
#include "prism/shader_cache.h"
#include "prism/workload.h"

namespace {

using namespace lattice;
using prism_test::Float4;
using Prism::FixedRect;

constexpr uint32_t Width = 320, Height = 240;

// Combiner words that pass the shade colour through in both cycles.
constexpr uint32_t ShadeCcL = (15u << 20) | (31u << 15) | (7u << 12) | (7u << 9) | (15u << 5) | 31u;
constexpr uint32_t ShadeCcH = (15u << 28) | (15u << 24) | (7u << 21) | (7u << 18) | (4u << 15) | (7u << 12) |
                              (4u << 9) | (4u << 6) | (7u << 3) | 4u;
// One cycle, colour and alpha dither off.
constexpr uint32_t NoDither = (3u << 6) | (3u << 4);

const uint32_t Background = 0x204060FF, Box = 0xFF8000FF;
const FixedRect BoxRect(40 * 4, 30 * 4, 200 * 4, 120 * 4);
const float TriangleColor[4] = {64 / 255.0f, 192 / 255.0f, 128 / 255.0f, 1.0f};
const float Triangle[3][2] = {{60.0f, 200.0f}, {300.0f, 220.0f}, {150.0f, 60.0f}};

Float4 unpack(uint32_t rgba) {
    return {((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
            (rgba & 0xFF) / 255.0f};
}

float edge(const float a[2], const float b[2], float x, float y) {
    return (b[0] - a[0]) * (y - a[1]) - (b[1] - a[1]) * (x - a[0]);
}

// The signed distance in pixels of (x, y) inside every edge of the triangle (negative outside).
float insideDistance(float x, float y) {
    float nearest = 1e9f;
    for (int i = 0; i < 3; i++) {
        const float *a = Triangle[i], *b = Triangle[(i + 1) % 3];
        const float length = std::hypot(b[0] - a[0], b[1] - a[1]);
        // The triangle winds one way; the sign of the area says which.
        const float area = edge(Triangle[0], Triangle[1], Triangle[2][0], Triangle[2][1]);
        nearest = std::min(nearest, edge(a, b, x, y) / length * (area > 0 ? 1.0f : -1.0f));
    }
    return nearest;
}

class FramebufferPassGpuTest : public prism_test::ProgramTest {
protected:
    // Builds and records one pass of the pair over the two targets; the pair's second projection
    // holds the triangle when `triangle` is set.
    void renderPass(Prism::RenderTarget &color, Prism::RenderTarget &depth, const RenderMultisampling &samples,
                    bool triangle) {
        RenderDevice &device = *ctx.device;
        Prism::CommandWorker worker(&device, "Pass", RenderCommandListType::DIRECT);
        color.resize(worker, Width, Height);
        depth.resize(worker, Width, Height);
        Prism::RenderTargetResourceCache cache(&device);
        Prism::RenderTargetResources &entry = cache.get(
            {{color.address, Width, 3, Prism::RenderTargetColor}, {depth.address, Width, 2, Prism::RenderTargetDepth}, 0},
            &color, &depth);
        ASSERT_TRUE(entry.isUsable());

        Prism::ShaderCache shaders(1, 2);
        shaders.setup(&device, RenderShaderFormat::SPIRV, *library, samples);
        shaders.uberPipelines()->waitForPipelineCreation();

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
        fill.rect = BoxRect;
        fill.fillColor = Box;
        pair.projections[0].addDrawCall(fill);
        if (triangle) {
            pair.projectionCount = pair.addProjection(1, Prism::Projection::Triangle) + 1;
            Prism::DrawCall call;
            call.drawCallIndex = 2;
            call.scissor = pair.scissorArea;
            call.rect = FixedRect(60 * 4, 60 * 4, 300 * 4, 220 * 4);
            call.omH = NoDither;
            call.renderParams = {ShadeCcL, ShadeCcH, 0, NoDither, 0};
            call.triangleCount = 1;
            pair.projections[1].addDrawCall(call);
        }

        Prism::FramebufferRenderer renderer(&device, *library);
        renderer.prepareWorkload(worker, 1, 1.0f, samples);
        Prism::FramebufferPassDescription d;
        d.worker = &worker;
        d.resources = &entry;
        d.workload = &workload;
        d.width = d.scaledWidth = Width;
        d.height = d.scaledHeight = Height;
        d.shaderCache = &shaders;
        d.ubershadersOnly = true;
        renderer.buildPass(d);
        ASSERT_EQ(renderer.instructions.size(), triangle ? 3u : 2u);

        // What the workload's data lists would upload: one record per draw call.
        std::vector<Prism::RDPParams> rdp(3);
        std::vector<Prism::RenderParams> params(3, Prism::RenderParams{ShadeCcL, ShadeCcH, 0, NoDither, 0});
        std::vector<uint8_t> tiles(64 * 3), gpuTiles(52 * 3);
        std::vector<uint32_t> faces(3);
        auto rdpBuffer = ctx.uploadBuffer(rdp.data(), rdp.size() * sizeof(rdp[0]), RenderBufferFlag::STORAGE);
        auto paramsBuffer = ctx.uploadBuffer(params.data(), params.size() * sizeof(params[0]), RenderBufferFlag::STORAGE);
        auto tileBuffer = ctx.uploadBuffer(tiles.data(), tiles.size(), RenderBufferFlag::STORAGE);
        auto gpuTileBuffer = ctx.uploadBuffer(gpuTiles.data(), gpuTiles.size(), RenderBufferFlag::STORAGE);
        auto faceBuffer = ctx.uploadBuffer(faces.data(), faces.size() * 4, RenderBufferFlag::STORAGE | RenderBufferFlag::INDEX);
        float positions[3][4], uvs[3][2] = {}, colors[3][4];
        for (int i = 0; i < 3; i++) {
            positions[i][0] = Triangle[i][0];
            positions[i][1] = Triangle[i][1];
            positions[i][2] = 0.5f;
            positions[i][3] = 1.0f;
            std::memcpy(colors[i], TriangleColor, sizeof TriangleColor);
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
        draw.rdpTilesSize = tiles.size();
        draw.gpuTiles = gpuTileBuffer.get();
        draw.gpuTilesSize = gpuTiles.size();
        draw.faceIndices = faceBuffer.get();
        draw.faceIndicesSize = faces.size() * 4;
        renderer.uploadBuffers(worker, draw, {});
        {
            Prism::CommandWorkerExecution execution(worker);
            renderer.recordUploads(worker, {});
            renderer.recordPass(worker, 0);
            color.resolve(worker, *library);
        }
        renderer.waitForUploads();
    }

    // The colour target's readable texture, as floats.
    std::vector<Float4> readColor(Prism::RenderTarget &color) {
        const std::vector<uint8_t> bytes = readBytes(*color.getTexture(), RenderFormat::R8G8B8A8_UNORM, Width, Height, 4);
        std::vector<Float4> pixels(size_t(Width) * Height);
        for (size_t i = 0; i < pixels.size(); i++) {
            for (int c = 0; c < 4; c++) pixels[i][c] = bytes[i * 4 + c] / 255.0f;
        }
        return pixels;
    }

    // Fills everywhere; the triangle's pixels further than one pixel inside its edges, the ones
    // nearer its edges marked as not compared.
    std::vector<Float4> reference(bool triangle, std::vector<bool> &compared) {
        std::vector<Float4> pixels(size_t(Width) * Height, unpack(Background));
        compared.assign(pixels.size(), true);
        for (int32_t y = BoxRect.top(1); y < BoxRect.bottom(1); y++) {
            for (int32_t x = BoxRect.left(1); x < BoxRect.right(1); x++) {
                pixels[size_t(y) * Width + x] = unpack(Box);
            }
        }
        if (triangle) {
            for (uint32_t y = 0; y < Height; y++) {
                for (uint32_t x = 0; x < Width; x++) {
                    // The pass moves geometry half a pixel right and down, onto the pixel
                    // centres: the centre of pixel (x, y) samples the triangle at (x, y).
                    const float inside = insideDistance(float(x), float(y));
                    if (inside > 1.0f) {
                        pixels[size_t(y) * Width + x] = {TriangleColor[0], TriangleColor[1], TriangleColor[2], 1.0f};
                    } else if (inside > -1.0f) {
                        compared[size_t(y) * Width + x] = false;
                    }
                }
            }
        }
        return pixels;
    }

    void compareAndWrite(const std::string &name, const std::vector<Float4> &gpu, const std::vector<Float4> &cpu,
                         const std::vector<bool> &compared) {
        size_t skipped = 0, misses = 0;
        for (size_t i = 0; i < gpu.size(); i++) {
            if (!compared[i]) {
                skipped++;
                continue;
            }
            for (int c = 0; c < 4; c++) {
                if (std::lround(gpu[i][c] * 255.0f) != std::lround(cpu[i][c] * 255.0f) && misses++ < 3) {
                    ADD_FAILURE() << name << ": pixel " << i % Width << "," << i / Width << " channel " << c
                                  << " is " << gpu[i][c] << ", the reference " << cpu[i][c];
                }
            }
        }
        EXPECT_EQ(misses, 0u);
        std::printf("%s: %zu pixels near the triangle's edges not compared\n", name.c_str(), skipped);
        std::vector<Float4> sheet(size_t(Width) * 2 * Height);
        for (uint32_t y = 0; y < Height; y++) {
            for (uint32_t x = 0; x < Width; x++) {
                sheet[size_t(y) * Width * 2 + x] = gpu[size_t(y) * Width + x];
                sheet[size_t(y) * Width * 2 + Width + x] = cpu[size_t(y) * Width + x];
            }
        }
        prism_test::writePng(name + ".png", sheet, Width * 2, Height);
    }
};

TEST_F(FramebufferPassGpuTest, FillsAndAFlatTriangleMatchTheCpuReference) {
    const RenderMultisampling one;
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, one, false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, one, false);
    renderPass(color, depth, one, true);
    if (HasFatalFailure()) return;
    std::vector<bool> compared;
    const std::vector<Float4> cpu = reference(true, compared);
    compareAndWrite("framebuffer_pass", readColor(color), cpu, compared);
}

TEST_F(FramebufferPassGpuTest, FillsReadBackUnchangedThroughAFourSampleResolve) {
    RenderMultisampling four;
    four.sampleCount = 4;
    library->setupMultisamplingPipelines(ctx.renderInterface.get(), ctx.device.get(), four);
    Prism::RenderTarget color(0x100000, Prism::RenderTargetColor, four, false);
    Prism::RenderTarget depth(0x200000, Prism::RenderTargetDepth, four, false);
    renderPass(color, depth, four, false);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(color.hasResolvedTexture());
    EXPECT_FALSE(color.written);
    std::vector<bool> compared;
    const std::vector<Float4> cpu = reference(false, compared);
    compareAndWrite("framebuffer_pass_4x", readColor(color), cpu, compared);
}

} // namespace
