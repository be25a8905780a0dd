// What the pass tests on the software driver share: framebuffer renderer passes built by hand over
// a 320x240 pair of targets, a State that renders builder-made display lists to RAM, the textured
// quads' checker, and the comparison of a picture with its CPU reference, written side by side as
// a PNG.
//
// Like every test of gpu_fixture.h, these run under the validation layer with synchronisation
// validation, and its errors fail the test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cpu_model.h"
#include "fixtures/dl_builder.h"
#include "gpu_fixture.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/display_list_processor.h"
#include "prism/framebuffer_renderer.h"
#include "prism/microcode_database.h"
#include "prism/render_target.h"
#include "prism/shader_cache.h"
#include "prism/state.h"
#include "prism/texture_cache.h"
#include "prism/user_configuration.h"
#include "prism/workload.h"

namespace prism_test {

constexpr uint32_t PassWidth = 320, PassHeight = 240;

// An RGBA8 colour as one word with red in the top byte, as a 32-bit colour image holds it, and back.
uint32_t packRGBA(const Float4 &color);
Float4 unpackRGBA(uint32_t rgba);

// Compares two width x height pictures word by word, leaving out the pixels not marked in
// `compared` (none when it is empty), and reports the first three that differ when `report` is
// set. Writes both side by side as <name>.png, converted by `toColor`, and prints how many pixels
// differ and how many were left out. Returns the number of compared pixels that differ.
size_t compareAndWrite(const std::string &name, const std::vector<uint32_t> &got, const std::vector<uint32_t> &want,
                       uint32_t width, uint32_t height, const std::vector<bool> &compared = {},
                       Float4 (*toColor)(uint32_t) = unpackRGBA, bool report = true);

// A CheckerSize x CheckerSize RGBA16 checker of single texels whose red and green also count the
// column and the row, so that a texel taken from the wrong place shows.
constexpr uint32_t CheckerSize = 32;
uint16_t checkerTexel(uint32_t x, uint32_t y);
// How the CPU model decodes the checker: 16-bit RGBA, rows of CheckerSize texels.
prism_model::TextureDecode checkerParams();
// The TMEM a load tile of the whole checker leaves, as the console lays it out (odd rows with
// their words swapped).
std::vector<uint8_t> checkerTmem();

// One vertex of a hand-built pass: a position in pixels, texture coordinates in texels, a colour.
struct PassVertex {
    float x, y, u, v;
    Float4 color;
};

// What a hand-built pass draws: a workload of one framebuffer pair with a 32-bit colour image and a
// scissor over the whole target, and the lists its draw calls read, one record per draw call.
struct HandBuiltPass {
    Prism::Workload workload;
    std::vector<Prism::RDPParams> rdpParams;
    std::vector<Prism::RenderParams> renderParams;
    std::vector<Prism::RDPTile> rdpTiles = std::vector<Prism::RDPTile>(1);
    std::vector<Prism::GPUTile> gpuTiles = std::vector<Prism::GPUTile>(1);
    std::vector<uint32_t> faceIndices;
    std::vector<PassVertex> vertices;

    HandBuiltPass();
    Prism::FramebufferPair &pair() { return workload.pairs[0]; }
};

class PassTest : public ProgramTest {
protected:
    // Builds the pass of the pair over the two targets, sized PassWidth x PassHeight, records it
    // and resolves the colour target. `beforeBuild` runs once the renderer has prepared the
    // workload, where a test hands it textures. The pass must hold `instructions` draws.
    void renderPass(HandBuiltPass &pass, Prism::RenderTarget &color, Prism::RenderTarget &depth,
                    const lattice::RenderMultisampling &samples, size_t instructions,
                    const std::function<void(Prism::FramebufferRenderer &)> &beforeBuild = {});
    // The colour target's readable texture as packed RGBA words.
    std::vector<uint32_t> readColor(Prism::RenderTarget &color);
};

// The context every State of these tests is given on `device`: its processor and workload queue,
// the framebuffer worker, the first three of `uploaders`, the shader library and cache and the user
// configuration. A test adds what its own State takes beyond these.
Prism::StateContext stateContext(lattice::RenderDevice &device, Prism::DisplayListProcessor &processor,
                                 Prism::WorkloadQueue &queue, Prism::CommandWorker &framebufferWorker,
                                 Prism::ShaderLibrary &library, const std::unique_ptr<Prism::BufferUploader> *uploaders,
                                 Prism::ShaderCache &shaders, Prism::UserConfiguration &userConfiguration);

// Sets up `state` with `context` and hands it the context's processor, which identifies microcode
// through `database` and writes the RDP's commands into the State's record.
void setupState(Prism::State &state, const Prism::StateContext &context, Prism::MicrocodeDatabase &database);

// An F3DEX2 microcode written into `rdram` and identified by `processor` through rows of `database`,
// as in a real run. A fatal failure if it is not.
void identifyTestMicrocode(Prism::DisplayListProcessor &processor, Prism::MicrocodeDatabase &database, uint8_t *rdram);

// A State with the renderer's workers, uploaders, shader cache and texture cache on the software
// driver, an F3DEX2 microcode identified through a database row, and a builder over 16 MiB of
// RDRAM. The user configuration can be changed before SetUp.
class RenderToRamTest : public ProgramTest {
protected:
    static constexpr uint32_t RdramSize = 16u << 20;
    static constexpr uint32_t ColorImage = 0x00400000;
    // An opcode F3DEX2 leaves unused (its RDP triangles keep 0xC8 to 0xCF), and the extended
    // command that switches render to RAM.
    static constexpr uint8_t Extended = 0x20;
    static constexpr uint32_t RenderToRamCommand = 18;

    void SetUp() override;
    void TearDown() override;

    // Writes the commands that switch render to RAM on at the builder's cursor.
    void switchRenderToRamOn();
    // Walks the F3DEX2 display list that starts at `start`.
    void runDisplayList(uint32_t start);
    // The colour image's pixel (x, y) as RDRAM holds it: 32-bit words in host order, 16-bit
    // halfwords at their address XOR 2; and the whole PassWidth x PassHeight image so.
    uint32_t rdramPixel(uint8_t siz, uint32_t x, uint32_t y) const;
    std::vector<uint32_t> rdramImage(uint8_t siz) const;

    Prism::UserConfiguration userConfiguration;
    uint8_t *rdram = nullptr;
    uint32_t miRegister = 0;
    // Its workloads hold GPU buffers: it goes before the device.
    std::unique_ptr<Prism::WorkloadQueue> queue = std::make_unique<Prism::WorkloadQueue>();
    Prism::DisplayListProcessor processor;
    Prism::MicrocodeDatabase database;
    std::unique_ptr<Prism::CommandWorker> worker;
    std::unique_ptr<Prism::CommandWorker> textureDirect;
    std::unique_ptr<Prism::CommandWorker> textureCopy;
    std::unique_ptr<Prism::TextureCache> textures;
    std::unique_ptr<Prism::BufferUploader> uploaders[3];
    std::unique_ptr<Prism::ShaderCache> shaders;
    std::unique_ptr<Prism::State> state;
    DlbBuilder b{};
};

} // namespace prism_test
