/*
 * Shared helpers for the GPU pass tests: RGBA word packing, a picture comparison that writes the
 * result and its reference side by side, a checker texture laid into TMEM through the CPU model, a
 * hand-built framebuffer pass rendered and read back, and the RenderToRamTest fixture. renderPass
 * sizes the targets, gets their resource entry and readies the shader cache, lets the caller touch
 * the prepared renderer, then builds the pass. It then uploads the pass's lists and three vertex
 * streams, and records uploads, pass and resolve in one execution before waiting on the uploads.
 * RenderToRamTest::SetUp creates workers, caches and a State wired to the processor and RDRAM, and
 * identifies microcode last; TearDown releases them in a fixed order before the base fixture's
 * teardown.
 */
#include "pass_fixture.h"

#include <xxhash.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fixtures/microcode_segments.h"
#include "prism/raster_shader.h"
#include "prism/rdp.h"
#include "prism/render_target_manager.h"
#include "prism/tmem_hash.h"

namespace prism_test {

using namespace lattice;

namespace {

// The State's interrupt check; it does nothing when called.
void noInterruptCheck() {}

uint32_t toByte(float c) { return uint32_t(std::lround(std::clamp(c, 0.0f, 1.0f) * 255.0f)); }

} // namespace

// For example (1, 0, 0.5, 1) packs to 0xFF0080FF.
uint32_t packRGBA(const Float4 &color) {
    return (toByte(color[0]) << 24) | (toByte(color[1]) << 16) | (toByte(color[2]) << 8) | toByte(color[3]);
}

// Each byte n becomes n / 255, which packRGBA rounds back to n, so a word survives the round trip.
Float4 unpackRGBA(uint32_t rgba) {
    return {((rgba >> 24) & 0xFF) / 255.0f, ((rgba >> 16) & 0xFF) / 255.0f, ((rgba >> 8) & 0xFF) / 255.0f,
            (rgba & 0xFF) / 255.0f};
}

size_t compareAndWrite(const std::string &name, const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                       uint32_t width, uint32_t height, const std::vector<bool> &compared,
                       Float4 (*toColor)(uint32_t), bool report) {
    const size_t count = size_t(width) * height;
    // An empty `compared` means every pixel is compared; any other length than width x height is
    // refused.
    if (got.size() != count || want.size() != count || (!compared.empty() && compared.size() != count)) {
        ADD_FAILURE() << name << ": the pictures are not " << width << "x" << height;
        // Counts every pixel as differing, so a size mismatch never reads as a match.
        return count;
    }
    size_t misses = 0, skipped = 0;
    // The sheet is twice as wide, each row holding the result then the reference: with width 320,
    // pixel (5, 2) lands at 2*640+5 = 1285 and its reference at 1605.
    std::vector<Float4> sheet(count * 2);
    for (size_t i = 0; i < count; i++) {
        const size_t x = i % width, y = i / width;
        sheet[y * width * 2 + x] = toColor(got[i]);
        sheet[y * width * 2 + width + x] = toColor(want[i]);
        // Left-out pixels are still drawn in the sheet but neither counted nor reported.
        if (!compared.empty() && !compared[i]) {
            skipped++;
            continue;
        }
        // misses++ runs for every differing pixel, so the count is complete, while only those
        // found with 0, 1 or 2 before them are reported, and none when `report` is false.
        if (got[i] != want[i] && misses++ < 3 && report) {
            ADD_FAILURE() << name << ": pixel " << x << "," << y << " is 0x" << std::hex << got[i]
                          << ", the reference 0x" << want[i];
        }
    }
    // Prints and writes the PNG on every call, including when nothing differs.
    std::printf("%s: %zu pixels differ, %zu near edges not compared\n", name.c_str(), misses, skipped);
    writePng(name + ".png", sheet, width * 2, height);
    return misses;
}

// Red is x and green is y in 5-bit fields, full for coordinates below 32; blue alternates 31 and 0
// by parity; alpha is 1. For (3, 2): 6144 | 128 | 62 | 1 = 0x18BF.
uint16_t checkerTexel(uint32_t x, uint32_t y) {
    const uint32_t blue = ((x + y) & 1) != 0 ? 31 : 0;
    return uint16_t((x << 11) | (y << 6) | (blue << 1) | 1);
}

prism_model::TextureDecode checkerParams() {
    prism_model::TextureDecode p;
    p.width = p.height = CheckerSize;
    p.fmt = 0; // RGBA
    p.siz = 2; // 16 bits
    // 32 texels of 2 bytes, 64 bytes a row.
    p.stride = CheckerSize * 2;
    return p;
}

std::vector<uint8_t> checkerTmem() {
    const prism_model::TextureDecode p = checkerParams();
    // TMEM outside the checker stays zero.
    std::vector<uint8_t> tmem(Prism::TMEMSize, 0);
    for (uint32_t y = 0; y < CheckerSize; y++) {
        for (uint32_t x = 0; x < CheckerSize; x++) {
            const uint16_t texel = checkerTexel(x, y);
            const uint32_t offset = prism_model::texelOffset(p, x, y);
            // High byte at the texel's offset and low byte at the next, each placed by tmemAddress
            // with row y, so the row layout applies byte by byte.
            tmem[prism_model::tmemAddress(p, offset, y, 0)] = uint8_t(texel >> 8);
            tmem[prism_model::tmemAddress(p, offset + 1, y, 0)] = uint8_t(texel);
        }
    }
    return tmem;
}

HandBuiltPass::HandBuiltPass() {
    // pairCount is set together with the one pair, so the workload holds exactly one.
    workload.pairs.resize(1);
    workload.pairCount = 1;
    Prism::FramebufferPair &p = workload.pairs[0];
    p.colorSize = 3;
    // Quarter-pixel units: 1280x960 covers the whole 320x240 target.
    p.scissorArea = Prism::FixedRect(0, 0, PassWidth * 4, PassHeight * 4);
}

void PassTest::renderPass(HandBuiltPass &pass, Prism::RenderTarget &color, Prism::RenderTarget &depth,
                          const RenderMultisampling &samples, size_t instructions,
                          const std::function<void(Prism::FramebufferRenderer &)> &beforeBuild) {
    RenderDevice &device = *ctx.device;
    // Created per call and outliving everything below, waitForUploads included.
    Prism::CommandWorker worker(&device, "Pass", RenderCommandListType::DIRECT);
    // Sized before the resource cache is asked for their entry.
    color.resize(worker, PassWidth, PassHeight);
    depth.resize(worker, PassWidth, PassHeight);
    Prism::RenderTargetResourceCache resources(&device);
    // The key repeats each target's address and PassWidth, with 3 for colour and 2 for depth.
    Prism::RenderTargetResources &entry =
        resources.get({{color.address, PassWidth, 3, Prism::RenderTargetColor},
                       {depth.address, PassWidth, 2, Prism::RenderTargetDepth},
                       0},
                      &color, &depth);
    // Being void, the function returns here when the entry is unusable.
    ASSERT_TRUE(entry.isUsable());
    Prism::ShaderCache shaders(1, 2);
    shaders.setup(&device, RenderShaderFormat::SPIRV, *library, samples);
    // The pass is built with `ubershadersOnly` set below, so the uber pipelines are awaited before
    // any draw needs them.
    shaders.uberPipelines()->waitForPipelineCreation();

    Prism::FramebufferRenderer renderer(&device, *library);
    // Prepared before `beforeBuild`, so a test hands textures to a prepared workload, and before
    // buildPass uses them.
    renderer.prepareWorkload(worker, 1, 1.0f, samples);
    if (beforeBuild) {
        beforeBuild(renderer);
    }
    Prism::FramebufferPassDescription d;
    d.worker = &worker;
    d.resources = &entry;
    d.workload = &pass.workload;
    d.width = d.scaledWidth = PassWidth;
    d.height = d.scaledHeight = PassHeight;
    d.shaderCache = &shaders;
    d.ubershadersOnly = true;
    renderer.buildPass(d);
    // Checked before any upload, so a pass with the wrong number of draws stops here.
    ASSERT_EQ(renderer.instructions.size(), instructions);

    // What the workload's data lists and screen-space vertex lists would upload.
    const auto storage = [&](const auto &list) {
        // Each list goes into a storage buffer of its element size times its count.
        return ctx.uploadBuffer(list.data(), list.size() * sizeof(list[0]), RenderBufferFlag::STORAGE);
    };
    auto rdpBuffer = storage(pass.rdpParams);
    auto paramsBuffer = storage(pass.renderParams);
    auto tileBuffer = storage(pass.rdpTiles);
    auto gpuTileBuffer = storage(pass.gpuTiles);
    // Face indices are 4-byte words read both as storage and as the index buffer.
    auto faceBuffer = ctx.uploadBuffer(pass.faceIndices.data(), pass.faceIndices.size() * 4,
                                       RenderBufferFlag::STORAGE | RenderBufferFlag::INDEX);
    const size_t n = pass.vertices.size();
    std::vector<float> positions(n * 4), uvs(n * 2), colors(n * 4);
    for (size_t i = 0; i < n; i++) {
        const PassVertex &v = pass.vertices[i];
        // Pixel positions pass through with z 0.5 and w 1.
        const float position[4] = {v.x, v.y, 0.5f, 1.0f};
        std::memcpy(&positions[i * 4], position, sizeof position);
        uvs[i * 2] = v.u;
        uvs[i * 2 + 1] = v.v;
        std::memcpy(&colors[i * 4], v.color.data(), sizeof(float) * 4);
    }
    auto positionBuffer = ctx.uploadBuffer(positions.data(), positions.size() * 4, RenderBufferFlag::VERTEX);
    auto uvBuffer = ctx.uploadBuffer(uvs.data(), uvs.size() * 4, RenderBufferFlag::VERTEX);
    auto colorBuffer = ctx.uploadBuffer(colors.data(), colors.size() * 4, RenderBufferFlag::VERTEX);
    // Sizes are in bytes: float count times 4.
    renderer.geometry.rectangleVertices[0] = {{positionBuffer.get(), 0}, uint32_t(positions.size() * 4)};
    renderer.geometry.rectangleVertices[1] = {{uvBuffer.get(), 0}, uint32_t(uvs.size() * 4)};
    renderer.geometry.rectangleVertices[2] = {{colorBuffer.get(), 0}, uint32_t(colors.size() * 4)};
    Prism::RasterDrawBuffers draw;
    draw.rdpParams = rdpBuffer.get();
    draw.rdpParamsSize = pass.rdpParams.size() * sizeof(Prism::RDPParams);
    draw.renderParams = paramsBuffer.get();
    draw.renderParamsSize = pass.renderParams.size() * sizeof(Prism::RenderParams);
    draw.rdpTiles = tileBuffer.get();
    draw.rdpTilesSize = pass.rdpTiles.size() * sizeof(Prism::RDPTile);
    draw.gpuTiles = gpuTileBuffer.get();
    draw.gpuTilesSize = pass.gpuTiles.size() * sizeof(Prism::GPUTile);
    draw.faceIndices = faceBuffer.get();
    draw.faceIndicesSize = pass.faceIndices.size() * 4;
    renderer.uploadBuffers(worker, draw, {});
    {
        Prism::CommandWorkerExecution execution(worker);
        renderer.recordUploads(worker, {});
        renderer.recordPass(worker, 0);
        color.resolve(worker, *library);
    }
    // The uploaded buffers are locals of this function, so they live until after this wait.
    renderer.waitForUploads();
}

std::vector<uint32_t> PassTest::readColor(Prism::RenderTarget &color) {
    const std::vector<uint8_t> bytes =
        readBytes(*color.getTexture(), RenderFormat::R8G8B8A8_UNORM, PassWidth, PassHeight, 4);
    std::vector<uint32_t> words(size_t(PassWidth) * PassHeight);
    for (size_t i = 0; i < words.size(); i++) {
        // Bytes come in R, G, B, A order and are packed with red on top, as packRGBA does, so
        // unpackRGBA reverses them.
        words[i] = (uint32_t(bytes[i * 4]) << 24) | (uint32_t(bytes[i * 4 + 1]) << 16) |
                   (uint32_t(bytes[i * 4 + 2]) << 8) | bytes[i * 4 + 3];
    }
    return words;
}

Prism::StateContext stateContext(RenderDevice &device, Prism::DisplayListProcessor &processor, Prism::WorkloadQueue &queue,
                                 Prism::CommandWorker &framebufferWorker, Prism::ShaderLibrary &library,
                                 const std::unique_ptr<Prism::BufferUploader> *uploaders, Prism::ShaderCache &shaders,
                                 Prism::UserConfiguration &userConfiguration) {
    Prism::StateContext context;
    context.processor = &processor;
    context.workloadQueue = &queue;
    context.device = &device;
    context.framebufferGraphicsWorker = &framebufferWorker;
    context.shaderLibrary = &library;
    // Keeps raw pointers to the first three uploaders, which must outlive every use of the
    // context.
    for (int i = 0; i < 3; i++) context.bufferUploaders[i] = uploaders[i].get();
    context.shaderCache = &shaders;
    context.userConfiguration = &userConfiguration;
    return context;
}

void setupState(Prism::State &state, const Prism::StateContext &context, Prism::MicrocodeDatabase &database) {
    // The State is set up before the processor is given it, and the database is attached before
    // the RDP's command record is taken from the GBI manager.
    state.setup(context);
    context.processor->setup(&state);
    context.processor->gbiManager.useDatabase(&database);
    state.rdp->commandRecord = context.processor->gbiManager.getRDP();
}

void identifyTestMicrocode(Prism::DisplayListProcessor &processor, Prism::MicrocodeDatabase &database, uint8_t *rdram) {
    // A 0x1000-byte text segment at 0x00100000 and a 0x800-byte data segment at 0x00102000.
    const uint32_t text = 0x00100000, data = 0x00102000;
    fixtures::writeMicrocodeSegment(rdram, text, 0x1000, 0x1000);
    fixtures::writeMicrocodeSegment(rdram, data, 0x800, 0x2000);
    // The rows hash the bytes just written, so they match what the processor finds in RDRAM.
    const std::string rows =
        fixtures::microcodeRow(true, 0x1000, XXH3_64bits(rdram + text, 0x1000), {"F3DEX2.fifo 2.08"}) +
        fixtures::microcodeRow(false, 0x800, XXH3_64bits(rdram + data, 0x800), {"F3DEX2.fifo 2.08"});
    // Both rows must load, or the fixture stops.
    ASSERT_EQ(database.loadText(rows, "test rows"), 2u);
    // Identification must set activeGBI, or the fixture stops.
    processor.loadGBI(text, data, true);
    ASSERT_NE(processor.activeGBI, nullptr);
}

void RenderToRamTest::SetUp() {
    ProgramTest::SetUp();
    // Stops when the base fixture failed; TearDown copes with members never created.
    if (HasFatalFailure()) return;
    RenderDevice *device = ctx.device.get();
    // As the application builds it: what the user asked for, as far as the device allows.
    const RenderMultisampling multisampling =
        Prism::buildMultisampling(userConfiguration.msaaSampleCount(), device->getCapabilities().sampleLocations);
    // Extra pipelines are set up only when more than one sample is used.
    if (multisampling.sampleCount > 1) {
        library->setupMultisamplingPipelines(ctx.renderInterface.get(), device, multisampling);
    }
    rdram = dlb_rdram_create(RdramSize);
    worker = std::make_unique<Prism::CommandWorker>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
    textureDirect = std::make_unique<Prism::CommandWorker>(device, "Texture Direct", RenderCommandListType::DIRECT);
    textureCopy = std::make_unique<Prism::CommandWorker>(device, "Texture Copy", RenderCommandListType::COPY);
    textures = std::make_unique<Prism::TextureCache>(textureDirect.get(), textureCopy.get(), 1, library.get());
    for (auto &uploader : uploaders) uploader = std::make_unique<Prism::BufferUploader>(device);
    shaders = std::make_unique<Prism::ShaderCache>(1, 2);
    shaders->setup(device, RenderShaderFormat::SPIRV, *library, multisampling);
    // The State gets the RDRAM and its size, the address of `miRegister` and the empty interrupt
    // check.
    state = std::make_unique<Prism::State>(rdram, RdramSize, &miRegister, &noInterruptCheck);
    Prism::StateContext context =
        stateContext(*device, processor, *queue, *worker, *library, uploaders, *shaders, userConfiguration);
    // The texture cache is the one member beyond what stateContext fills.
    context.textureCache = textures.get();
    setupState(*state, context, database);
    // The builder writes into the same RDRAM the State reads, and is initialised after the State
    // is set up.
    dlb_init(&b, rdram, RdramSize, 0x00200000);
    // Last, once the processor is set up and the database attached.
    identifyTestMicrocode(processor, database, rdram);
}

void RenderToRamTest::TearDown() {
    // The State goes first, then the queue whose workloads hold GPU buffers, the caches, uploaders
    // and workers, all before ProgramTest::TearDown.
    state.reset();
    queue.reset();
    textures.reset();
    shaders.reset();
    for (auto &uploader : uploaders) uploader.reset();
    textureCopy.reset();
    textureDirect.reset();
    worker.reset();
    // Checked because SetUp may have stopped before creating the RDRAM.
    if (rdram != nullptr) dlb_rdram_destroy(rdram);
    ProgramTest::TearDown();
}

void RenderToRamTest::switchRenderToRamOn() {
    dlb_extended_control(&b, 0xE0, 1, Extended);
    dlb_extended(&b, Extended, RenderToRamCommand, 1);
}

void RenderToRamTest::runDisplayList(uint32_t start) {
    // An overflowing builder stops the test before anything is walked.
    ASSERT_EQ(b.overflows, 0u) << "the display list does not fit in RDRAM";
    processor.processDisplayLists(start, reinterpret_cast<Prism::DisplayList *>(rdram + start));
}

uint32_t RenderToRamTest::rdramPixel(uint8_t siz, uint32_t x, uint32_t y) const {
    const uint32_t i = y * PassWidth + x;
    // 3 means a 32-bit word; any other size is read as a 16-bit halfword.
    if (siz == 3) {
        uint32_t word;
        std::memcpy(&word, rdram + ColorImage + i * 4, 4);
        return word;
    }
    uint16_t half;
    // The halfword at address ^ 2: with ColorImage at 0x00400000, pixel 0 is read at ColorImage +
    // 2 and pixel 1 at ColorImage; memcpy avoids unaligned reads.
    std::memcpy(&half, rdram + ((ColorImage + i * 2) ^ 2), 2);
    return half;
}

std::vector<uint32_t> RenderToRamTest::rdramImage(uint8_t siz) const {
    // Row-major, each row PassWidth pixels, read through rdramPixel.
    std::vector<uint32_t> image(size_t(PassWidth) * PassHeight);
    for (uint32_t y = 0; y < PassHeight; y++) {
        for (uint32_t x = 0; x < PassWidth; x++) image[size_t(y) * PassWidth + x] = rdramPixel(siz, x, y);
    }
    return image;
}

} // namespace prism_test
