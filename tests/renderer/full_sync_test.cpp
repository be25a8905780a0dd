// The full sync on builder-made raw RDP frames, with the State's command worker, buffer uploaders
// and shader cache on the recording null device: each draw call's description and blender, the
// texture tiles' checks and names, the lists' one upload batch, presets with their materials and
// linked lights, and the stamped, committed workload with the next slot reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "display_list_fixture.h"
#include "null_device.h"
#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"
#include "prism/full_sync.h"
#include "prism/present_queue.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"
#include "prism/vi.h"
#include "vi_showing.h"

namespace {

using namespace Prism;
using namespace lattice;
using prism_test::viShowing;

constexpr uint32_t ColorImage = 0x00400000;
constexpr uint32_t TextureA = 0x00600000;
constexpr uint32_t TextureB = 0x00601000;
// Colour and alpha are TEXEL0 in the first cycle and TEXEL1 in the second, which one-cycle mode
// reads as its texel 0.
constexpr uint32_t TexelCombineW0 = 0x00FFFFFF;
constexpr uint32_t TexelCombineW1 = 0xFFFCF2BA;
constexpr uint32_t OneCycle = 0;
constexpr uint32_t TwoCycle = 1u << 20;
constexpr uint32_t FillCycle = 3u << 20;

struct NullGpu {
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    ShaderLibrary library{false, false};
    CommandWorker worker{device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT};
    BufferUploader uploaders[3] = {BufferUploader(device.get()), BufferUploader(device.get()),
                                   BufferUploader(device.get())};
    ShaderCache cache{1, 2};
    CommandWorker textureDirect{device.get(), "Texture Direct", RenderCommandListType::DIRECT};
    CommandWorker textureCopy{device.get(), "Texture Copy", RenderCommandListType::COPY};
    std::unique_ptr<TextureCache> textures;

    NullGpu() {
        library.setup(renderInterface.get(), device.get());
        textures = std::make_unique<TextureCache>(&textureDirect, &textureCopy, 1, &library);
    }
    ~NullGpu() { textures.reset(); }
};

std::unique_ptr<SpecializedRasterShader> recordingBuild(ShaderCache &, const ShaderDescription &) { return nullptr; }

class FullSync : public DisplayListFixture {
public:
    NullGpu gpu;
    std::vector<Workload *> committed;

    FullSync() {
        gpu.cache.setBuilder(recordingBuild);
        gpu.cache.setup(gpu.device.get(), RenderShaderFormat::SPIRV, gpu.library, RenderMultisampling{});
        state->context.framebufferGraphicsWorker = &gpu.worker;
        for (int i = 0; i < 3; i++) state->context.bufferUploaders[i] = &gpu.uploaders[i];
        state->context.shaderCache = &gpu.cache;
        state->context.textureCache = gpu.textures.get();
        state->workloadSink = [](void *user, Workload &workload) {
            static_cast<FullSync *>(user)->committed.push_back(&workload);
        };
        state->workloadSinkUser = this;
        for (uint32_t n = 0; n < 512; n++) {
            rdram[(TextureA + n) ^ 3] = uint8_t(n * 7 + 1);
            rdram[(TextureB + n) ^ 3] = uint8_t(n * 5 + 3);
        }
    }
    ~FullSync() override { state->context = {}; }

    // A 16 x 16 RGBA16 texture loaded by LOADTILE into tile 0, drawn as a one-to-one rectangle.
    void texturedRect(uint32_t texture, uint16_t x, uint16_t uls = 0, uint16_t lrs = 15 << 2, uint8_t cms = 0,
                      uint8_t masks = 4) {
        dlb_rdp_texture_image(&b, 0, 2, 16, texture);
        dlb_rdp_set_tile(&b, 7, 0, 2, 4, 0, 0, 0, 0, 0, 0, 0, 0);
        dlb_rdp_load_tile(&b, 7, 0, 0, 15 << 2, 15 << 2);
        dlb_rdp_set_tile(&b, 0, 0, 2, 4, 0, 0, 0, 4, 0, cms, masks, 0);
        dlb_rdp_tile_size(&b, 0, uls, 0, lrs, 15 << 2);
        dlb_rdp_tex_rect_raw(&b, 0, uint16_t(x << 2), 0, uint16_t((x + 16) << 2), 16 << 2, 0, 0, 0, 1024, 1024);
    }
    // Runs the raw RDP list written by fill, which ends with its full sync.
    template <typename Fill> void frame(Fill fill) {
        const uint32_t start = dlb_here(&b);
        dlb_rdp_color_image(&b, 0, 2, 320, ColorImage);
        fill();
        dlb_rdp_full_sync(&b);
        processor.processRDPLists(start, at(start), at(dlb_here(&b)));
    }
    static std::vector<const DrawCall *> drawCalls(const Workload &w) {
        std::vector<const DrawCall *> calls;
        for (uint32_t p = 0; p < w.pairCount; p++) {
            for (uint32_t j = 0; j < w.pairs[p].projectionCount; j++) {
                const Projection &projection = w.pairs[p].projections[j];
                for (uint32_t n = 0; n < projection.drawCallCount; n++) calls.push_back(&projection.drawCalls[n]);
            }
        }
        return calls;
    }
};

TEST_F(FullSync, TexturesAreNamedFromTmemAsReplayedAndQueuedOncePerWorkload) {
    frame([&] {
        dlb_rdp_combine(&b, TexelCombineW0, TexelCombineW1);
        dlb_rdp_other_mode(&b, OneCycle, 0);
        texturedRect(TextureA, 0);
        texturedRect(TextureA, 20);
        texturedRect(TextureB, 40);
    });
    ASSERT_EQ(committed.size(), 1u);
    const Workload &w = *committed[0];
    ASSERT_EQ(w.tileRecords.size(), 3u);
    const uint64_t a = w.tileRecords[0].texture, b2 = w.tileRecords[2].texture;
    EXPECT_NE(a, 0u);
    EXPECT_EQ(w.tileRecords[1].texture, a) << "the same bytes in TMEM give the same name";
    EXPECT_NE(b2, a);
    // TMEM holds the last load now: the last tile's name is its hash.
    EXPECT_EQ(b2, hashTMEM(state->rdp->tmem, w.tileRecords[2].tile, 16, 16, 0, TMEMHashCurrentVersion));

    EXPECT_EQ(state->textureDumper.queuedHashes, (std::set<uint64_t>{a, b2})) << "one queue per distinct texture";
    // The full sync waited for the cache's uploads: both are drawable now.
    uint32_t slot;
    EXPECT_TRUE(gpu.textures->useTextureSimple(a, w.sequence, slot));
    EXPECT_TRUE(gpu.textures->useTextureSimple(b2, w.sequence, slot));

    // A texture the cache holds is not queued again by the next workload, and the sequence grows
    // with each full sync (the first two workloads both start at 0).
    frame([&] { texturedRect(TextureA, 0); });
    ASSERT_EQ(committed.size(), 2u);
    EXPECT_EQ(committed[1]->tileRecords[0].texture, a);
    EXPECT_EQ(state->textureDumper.queuedHashes.size(), 2u);
    EXPECT_EQ(state->workload().sequence, 1u);
}

TEST_F(FullSync, DescriptionsCarryTheFlagsOfTheirModes) {
    state->options.developerMode = true;
    // Two-cycle standard alpha blending: P = pixel, A = combined alpha, M = memory, B = 1 - A in
    // both cycles, with force blend.
    const uint32_t twoCycleAlpha = (1u << 22) | (1u << 20) | (1u << 14);
    const float x[3] = {10, 30, 40}, y[3] = {10, 50, 30};
    frame([&] {
        dlb_rdp_combine(&b, TexelCombineW0, TexelCombineW1);
        dlb_rdp_other_mode(&b, OneCycle, 0);
        texturedRect(TextureA, 0);
        dlb_rdp_other_mode(&b, TwoCycle, twoCycleAlpha);
        dlb_rdp_triangle(&b, x, y);
        dlb_rdp_other_mode(&b, FillCycle, 0);
        dlb_rdp_fill_rect(&b, 0, 0, 40 << 2, 40 << 2);
    });
    ASSERT_EQ(committed.size(), 1u);
    const Workload &w = *committed[0];
    const std::vector<const DrawCall *> calls = drawCalls(w);
    ASSERT_EQ(calls.size(), 3u);
    ASSERT_EQ(w.renderParams.size(), 3u);
    ASSERT_EQ(w.rdpParams.size(), 3u);

    const uint32_t rect = calls[0]->renderParams.flags;
    EXPECT_EQ(rect & 1u, 1u) << "a rectangle projection";
    EXPECT_EQ((rect >> 1) & 7u, 5u) << "no near clipping and smooth shading, no culling, without transforms";
    EXPECT_EQ((rect >> 17) & 1u, 1u) << "reads texel 0";
    EXPECT_EQ((rect >> 27) & 1u, 0u) << "a one-to-one rectangle is not upscaled with upscale2D 1";
    EXPECT_EQ((rect >> 19) & 15u, 1u + 3 * 0 + 0) << "a wrapping tile whose size matches its mask samples natively";

    const uint32_t triangle = calls[1]->renderParams.flags;
    EXPECT_EQ((triangle >> 5) & 3u, 1u) << "two-cycle standard alpha";
    EXPECT_EQ(calls[1]->renderParams.omL, twoCycleAlpha);

    EXPECT_EQ(w.renderParams[2].omH & FillCycle, FillCycle);
    EXPECT_EQ(gpu.cache.counters().submitted, 2u) << "fill draws submit no description";
    for (uint32_t i = 0; i < 3; i++) EXPECT_EQ(std::memcmp(&w.renderParams[i], &calls[i]->renderParams, 20), 0);
    EXPECT_TRUE(w.messages.empty()) << "a fast blender and sound tiles give no message";
}

TEST_F(FullSync, DeveloperModeNamesClampedTilesThatRunBackwards) {
    for (const bool developer : {false, true}) {
        SCOPED_TRACE(developer);
        committed.clear();
        state->options.developerMode = developer;
        frame([&] {
            dlb_rdp_combine(&b, TexelCombineW0, TexelCombineW1);
            dlb_rdp_other_mode(&b, OneCycle, 0);
            texturedRect(TextureA, 0);
            texturedRect(TextureA, 20, 100, 40, 2, 0); // clamped in S, uls 100 > lrs 40
        });
        ASSERT_EQ(committed.size(), 1u);
        const Workload &w = *committed[0];
        if (!developer) {
            EXPECT_TRUE(w.messages.empty());
            continue;
        }
        ASSERT_EQ(w.messages.size(), 1u);
        EXPECT_EQ(w.messages[0].kind, uint32_t(WorkloadMessage::TextureTile));
        EXPECT_EQ(w.messages[0].values[0], 1u);
        EXPECT_EQ(w.messages[0].text.rfind("Texture tile #1: The tile uses horizontal clamp,", 0), 0u);
    }
}

TEST_F(FullSync, ListsGoUpInOneBatchAndTheWorkloadIsStampedAndCommitted) {
    state->context.textureCache = nullptr; // its upload thread submits work of its own
    frame([&] {
        dlb_rdp_combine(&b, TexelCombineW0, TexelCombineW1);
        dlb_rdp_other_mode(&b, OneCycle, 0);
        gpu.log->clear();
        processor.extendedOpcode = 0x33; // as an extended command set switched it on
        texturedRect(TextureA, 0);
        texturedRect(TextureB, 20);
    });
    ASSERT_EQ(committed.size(), 1u);
    const Workload &w = *committed[0];
    // Two rectangles of two triangles: 12 screen-space vertices.
    const std::multiset<uint64_t> expected = {2 * sizeof(RDPParams), 2 * sizeof(RenderParams), 2 * sizeof(RDPTile),
                                              w.rawPositions.size() * 4, w.rawTexcoords.size() * 4,
                                              w.rawColors.size() * 4};
    std::multiset<uint64_t> copied;
    for (const std::string &line : gpu.log->lines()) {
        uint64_t dst, src, size;
        if (std::sscanf(line.c_str(), "copyBufferRegion %lu %lu %lu", &dst, &src, &size) == 3) {
            EXPECT_EQ(dst, 0u) << "a new workload uploads from the start";
            copied.insert(size);
        }
    }
    EXPECT_EQ(copied, expected) << "one copy per list that holds anything";
    EXPECT_EQ(gpu.log->count("executeCommandLists"), 1u);
    for (const UploadRange &range : w.uploadRanges) EXPECT_EQ(range.start, range.end) << "all marked uploaded";
    EXPECT_EQ(w.uploadRanges[ListRawPositions].end, w.rawPositions.size());

    EXPECT_EQ(w.workloadId, 1u);
    EXPECT_EQ(w.presentId, 0u);
    EXPECT_FALSE(w.repeat);
    EXPECT_EQ(w.gameFrameRate, 0u) << "no rate from the game and no VI estimate";
    EXPECT_EQ(w.pairs[0].reason, 5u);
    EXPECT_EQ(queue.writeCursor(), 1u);
    EXPECT_EQ(&queue.slot(0), &w);
    const Workload &next = state->workload();
    EXPECT_EQ(next.sequence, 0u) << "the next slot takes the sequence before it grows";
    EXPECT_EQ(next.pairCount, 0u);
    EXPECT_TRUE(next.renderParams.empty());
    EXPECT_EQ(processor.extendedOpcode, 0u) << "the extended command set ends with the workload";
}

TEST_F(FullSync, MatchedPresetsSetTheMaterialAndPlaceTheirLinkedLights) {
    const auto fill = [&] {
        dlb_rdp_combine(&b, TexelCombineW0, TexelCombineW1);
        dlb_rdp_other_mode(&b, OneCycle, 3u << 10); // decal depth
        dlb_rdp_prim_color(&b, 0, 0, 0x80FF0080);
        texturedRect(TextureA, 0);
        texturedRect(TextureB, 20);
    };
    frame(fill);
    ASSERT_EQ(committed.size(), 1u);
    const uint64_t textureA = committed[0]->tileRecords[0].texture;
    for (const DrawCall *call : drawCalls(*committed[0])) {
        EXPECT_EQ(call->material.depthOrderBias, 0.02f) << "decals sit in front";
        EXPECT_EQ(call->material.specularExponent, 5.0f);
    }
    EXPECT_EQ(committed[0]->materials.size(), 2u);
    EXPECT_TRUE(committed[0]->presetLights.empty());

    PresetLights &lamp = state->lightPresets["lamp"];
    lamp.lights["a"].enabled = true;
    lamp.lights["a"].description.position[0] = 10.0f;
    lamp.lights["a"].description.attenuationRadius = 100.0f;
    std::fill_n(lamp.lights["a"].description.diffuseColor, 3, 1.0f);
    lamp.lights["b"].enabled = false;
    PresetMaterial &shiny = state->materialPresets["shiny"];
    shiny.description.enabledAttributes = SpecularExponent | DepthOrderBias;
    shiny.description.specularExponent = 9.0f;
    shiny.description.depthOrderBias = 0.5f;
    shiny.description.depthDecalBias = 0.7f; // bit clear: not applied
    shiny.lightPresetName = "lamp";
    shiny.lightScale = 2.0f;
    shiny.lightPrimColorTint = 1.0f;
    shiny.lightPrimAlphaAttenuation = 1.0f;
    shiny.interpolationEnabled = false;
    PresetDrawCall &byTexture = state->drawCallPresets["texture a"];
    byTexture.key.tmemHashes[0] = textureA;
    byTexture.mask.attribute = attributeBit(DrawAttribute::Texture);
    byTexture.materialPresetName = "shiny";
    state->presetMatchCache.clear();

    committed.clear();
    const uint32_t start = dlb_here(&b);
    dlb_rdp_color_image(&b, 0, 2, 320, ColorImage);
    fill();
    // The linked light stands at row 3 of the draw's world transform.
    Matrix4 world = Matrix4::identity();
    world(3, 0) = 5.0f, world(3, 1) = 6.0f, world(3, 2) = 7.0f;
    processor.processRDPLists(start, at(start), at(dlb_here(&b)));
    state->workload().worldTransforms.push_back(world);
    const uint32_t sync = dlb_here(&b);
    dlb_rdp_full_sync(&b);
    processor.processRDPLists(sync, at(sync), at(dlb_here(&b)));

    ASSERT_EQ(committed.size(), 1u);
    const Workload &w = *committed[0];
    const std::vector<const DrawCall *> calls = drawCalls(w);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0]->material.specularExponent, 9.0f);
    EXPECT_EQ(calls[0]->material.depthOrderBias, 0.5f);
    EXPECT_EQ(calls[0]->material.depthDecalBias, 0.02f) << "a clear bit keeps the default";
    EXPECT_FALSE(calls[0]->interpolationEnabled);
    EXPECT_EQ(calls[1]->material.specularExponent, 5.0f) << "the other texture matches nothing";
    EXPECT_TRUE(calls[1]->interpolationEnabled);
    ASSERT_EQ(w.materials.size(), 2u);
    EXPECT_EQ(std::memcmp(&w.materials[0], &calls[0]->material, sizeof(MaterialDescription)), 0);

    // The enabled preset's lights come first as they stand, then the linked copy placed at the
    // draw; the disabled light stays out of both.
    ASSERT_EQ(w.presetLights.size(), 2u);
    EXPECT_FLOAT_EQ(w.presetLights[0].position[0], 10.0f);
    const LightDescription &light = w.presetLights[1];
    EXPECT_FLOAT_EQ(light.position[0], 2.0f * 10.0f + 5.0f);
    EXPECT_FLOAT_EQ(light.position[1], 6.0f);
    EXPECT_FLOAT_EQ(light.position[2], 7.0f);
    const float primAlpha = float(0x80) / 255.0f;
    EXPECT_FLOAT_EQ(light.attenuationRadius, 100.0f * 2.0f * (1.0f + (primAlpha - 1.0f)));
    EXPECT_FLOAT_EQ(light.diffuseColor[0], primAlpha);
    EXPECT_FLOAT_EQ(light.diffuseColor[1], 1.0f);
    EXPECT_FLOAT_EQ(light.diffuseColor[2], 0.0f);
}

TEST(Blender, FastPathsAndBlendModes) {
    const uint32_t force = 1u << 14;
    // Selections per cycle: P (bits 30-31 / 28-29), A (26-27 / 24-25), M (22-23 / 20-21), B (18-19 / 16-17).
    const auto mode = [](uint32_t p0, uint32_t a0, uint32_t m0, uint32_t b0, uint32_t p1, uint32_t a1, uint32_t m1,
                         uint32_t b1) {
        return p0 << 30 | p1 << 28 | a0 << 26 | a1 << 24 | m0 << 22 | m1 << 20 | b0 << 18 | b1 << 16;
    };
    struct Case {
        const char *name;
        uint32_t omL, omH;
        uint32_t blendMode;
        bool fast;
    } cases[] = {
        {"no force blend in one cycle: no active cycle", mode(1, 1, 2, 2, 1, 1, 2, 2), OneCycle, 0, true},
        {"fill: none", mode(1, 1, 2, 2, 1, 1, 2, 2) | force, FillCycle, 0, true},
        {"one cycle standard alpha over memory", mode(0, 0, 1, 0, 0, 0, 1, 0) | force, OneCycle, 0, true},
        {"one cycle non-standard reading memory", mode(1, 1, 2, 2, 0, 0, 0, 0) | force, OneCycle, 0, false},
        {"two-cycle standard alpha", mode(0, 0, 1, 0, 0, 0, 1, 0) | force, TwoCycle, 1, false},
        {"two cycles adding memory in the second", mode(2, 1, 1, 0, 0, 1, 1, 0) | force, TwoCycle, 2, false},
        {"two cycles, first passes through", mode(0, 3, 1, 0, 0, 0, 1, 0) | force, TwoCycle, 0, true},
        {"two cycles, non-standard memory read", mode(1, 1, 2, 2, 1, 1, 2, 2) | force, TwoCycle, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const BlenderAnalysis result = analyzeBlender(c.omL, c.omH);
        EXPECT_EQ(result.blendMode, c.blendMode);
        EXPECT_EQ(result.fastBlender, c.fast);
    }
}

TEST(DefaultMaterial, FollowsTheDepthModes) {
    const MaterialDescription opaque = defaultMaterial(3u << 4);
    EXPECT_EQ(opaque.uvDetailScale, 1.0f);
    EXPECT_EQ(opaque.specularColor[1], 0.5f);
    EXPECT_EQ(opaque.lightGroupMaskBits, 0xFFFFFFFFu);
    EXPECT_EQ(opaque.selfLight[0], 0.0f);
    const MaterialDescription decal = defaultMaterial(3u << 10);
    EXPECT_EQ(decal.depthOrderBias, 0.02f);
    EXPECT_EQ(decal.depthDecalBias, 0.02f);
    const MaterialDescription noDepth = defaultMaterial(0);
    EXPECT_EQ(noDepth.selfLight[2], 1.0f);
    EXPECT_EQ(noDepth.lightGroupMaskBits, 0u);
}

// "Present Early": with the presentation mode on and the present queue's F3 flag clear, screen
// updates only keep the VI history, and the full sync presents the frame it committed when one of
// the history's VIs shows one of its pairs. The present queue's thread is not started, so the
// entries it publishes stay where the test reads them.
class FullSyncPresentEarly : public FullSync {
public:
    static constexpr uint32_t OtherImage = 0x00480000;
    PresentQueue presents;

    FullSyncPresentEarly() {
        state->context.textureCache = nullptr;
        state->context.presentQueue = &presents;
    }

    struct Pair {
        uint32_t address;
        bool presentable; // a fill, or a lone rectangle that only blends the blend colour into memory
    };
    // One raw RDP list: a pair of 16-bit 320-wide colour images for each entry, then the full sync.
    void frame(const std::vector<Pair> &pairs) {
        const uint32_t start = dlb_here(&b);
        for (const Pair &pair : pairs) {
            dlb_rdp_color_image(&b, 0, 2, 320, pair.address);
            dlb_rdp_scissor(&b, 0, 0, 0, 320 << 2, 240 << 2);
            dlb_rdp_other_mode(&b, pair.presentable ? FillCycle : OneCycle, pair.presentable ? 0 : 0x0C840000u);
            dlb_rdp_fill_rect(&b, 0, 0, 16 << 2, 16 << 2);
            dlb_rdp_pipe_sync(&b);
        }
        dlb_rdp_full_sync(&b);
        processor.processRDPLists(start, at(start), at(dlb_here(&b)));
    }
};

TEST_F(FullSyncPresentEarly, TheFullSyncPresentsTheFrameTheHistorysViShows) {
    struct Case {
        const char *name;
        bool mode, f3;
        std::vector<VI> history;
        std::vector<Pair> pairs;
        int shown; // the index in history of the VI presented, -1 for none
    };
    const Case cases[] = {
        {"the pair the VI shows", true, false, {viShowing(ColorImage)}, {{ColorImage, true}}, 0},
        {"the second slot", true, false, {viShowing(OtherImage), viShowing(ColorImage)}, {{ColorImage, true}}, 1},
        {"F3 set", true, true, {viShowing(ColorImage)}, {{ColorImage, true}}, -1},
        {"mode off", false, false, {viShowing(ColorImage)}, {{ColorImage, true}}, -1},
        {"another framebuffer", true, false, {viShowing(OtherImage)}, {{ColorImage, true}}, -1},
        {"32-bit pixels", true, false, {viShowing(ColorImage, 0x3203)}, {{ColorImage, true}}, -1},
        {"no pairs", true, false, {viShowing(ColorImage)}, {}, -1},
        {"past a last pair not presentable",
         true,
         false,
         {viShowing(ColorImage), viShowing(OtherImage)},
         {{ColorImage, true}, {OtherImage, false}},
         0},
        // The last pair drawn into an image decides for it: an earlier one of the same image is not
        // looked at again.
        {"an image seen already",
         true,
         false,
         {viShowing(ColorImage)},
         {{ColorImage, true}, {OtherImage, true}, {ColorImage, false}},
         -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case's VIs are changes that fill the history afresh.
        state->viHistory = {};
        state->lastVi = {};
        state->options.presentEarly = c.mode;
        presents.skipFramebufferLookup = c.f3;
        const uint64_t before = state->presentIdCounter;
        for (const VI &vi : c.history) state->updateScreen(vi, false);
        // In that mode a screen update only keeps the history: nothing reaches the present queue.
        if (c.mode && !c.f3) {
            EXPECT_EQ(state->presentIdCounter, before);
        }
        const uint64_t beforeSync = state->presentIdCounter;
        committed.clear();
        frame(c.pairs);
        ASSERT_EQ(committed.size(), 1u);
        const Workload &w = *committed[0];
        EXPECT_EQ(w.presentId, beforeSync) << "the workload is stamped before its present";
        if (c.shown < 0) {
            EXPECT_EQ(state->presentIdCounter, beforeSync);
            continue;
        }
        ASSERT_EQ(state->presentIdCounter, beforeSync + 1);
        const Present &entry = presents.entry(uint32_t(presents.previousCursor()));
        EXPECT_FALSE(entry.vi.compare(c.history[size_t(c.shown)])) << "the VI of the slot that shows the pair";
        EXPECT_EQ(entry.presentId, state->presentIdCounter);
        EXPECT_EQ(entry.workloadId, w.workloadId) << "the present shows the workload just committed";
        EXPECT_FALSE(entry.repeat);
        EXPECT_EQ(entry.rdramCopy.size(), 320u * 240u * 2u);
    }
}

} // namespace
