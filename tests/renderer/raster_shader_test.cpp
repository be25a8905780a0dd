// The raster pipelines' pure pieces: description keys, the pipeline state a description chooses,
// multisampling and resolution scales; and every raster module the build makes, parsed and
// specialised into SPIR-V the validator accepts.
#include <gtest/gtest.h>

#include <xxhash.h>

#include "prism/raster_programs.h"
#include "prism/raster_shader.h"
#include "prism/spirv_constant_folder.h"
#include "spirv_test_tools.h"

namespace {

using namespace Prism;
using namespace lattice;

// The key is XXH3 with seed 0 over the five 32-bit words, 20 bytes, so it depends on
// ShaderDescription laying out as five consecutive uint32_t; changing only the last word changes
// the key.
TEST(RasterShader, TheKeyIsXxh3OfTheTwentyBytes) {
    const ShaderDescription d{1, 2, 3, 4, 5};
    const uint32_t words[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(shaderDescriptionKey(d), XXH3_64bits_withSeed(words, 20, 0));
    EXPECT_NE(shaderDescriptionKey(d), shaderDescriptionKey(ShaderDescription{1, 2, 3, 4, 6}));
}

TEST(RasterShader, TheDescriptionChoosesThePipelineState) {
    // The cycle type sits in bits 20-21 of the other-mode high word: 1 is two cycles, 2 copy, 3
    // fill, and 0 one cycle.
    constexpr uint32_t Two = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;
    // These are other-mode low bits; Decal is the value 3 in the two-bit field at bits 10-11.
    constexpr uint32_t Force = 0x4000, ZCompare = 0x10, ZUpdate = 0x20, Decal = 3u << 10, CvgWrap = 0x100;
    // Blender words: P in 30-31 (cycle 1) and 28-29 (cycle 2), A 26-27 / 24-25, M 22-23 / 20-21, B 18-19 / 16-17.
    constexpr uint32_t P1Memory = 1u << 30, P2Memory = 1u << 28, M1Memory = 1u << 22, A1Zero = 3u << 26,
                       B1Zero = 3u << 18;
    struct Row {
        const char *name;
        uint32_t omL, omH, flags;
        bool memory, cull, clipOff, test, write, wrap, hdr;
    };
    // The rows show that in one cycle without force blend only P selecting memory counts; with
    // force blend M memory counts too unless B is zero, and P memory is cancelled by A zero; two
    // cycles read the second cycle's P; fill and copy never blend memory; copy also drops depth
    // test and write but keeps coverage wrap and the 0x2 depth-clip flag.
    const Row rows[] = {
        {"one cycle without force blend reads P", P1Memory, 0, 0, true, false, false, false, false, false, false},
        {"one cycle without force blend ignores M", M1Memory, 0, 0, false, false, false, false, false, false, false},
        {"force blend with M memory", Force | M1Memory, 0, 0, true, false, false, false, false, false, false},
        {"force blend, M memory but B zero", Force | M1Memory | B1Zero, 0, 0, false, false, false, false, false,
         false, false},
        {"force blend, P memory but A zero", Force | P1Memory | A1Zero, 0, 0, false, false, false, false, false,
         false, false},
        {"two cycles, second P memory", P2Memory, Two, 0, true, false, false, false, false, false, false},
        {"fill never blends memory", P1Memory, Fill, 0, false, false, false, false, false, false, false},
        {"depth test and write", ZCompare | ZUpdate, 0, 0, false, false, false, true, true, false, false},
        {"decal does not test", ZCompare | Decal, 0, 0, false, false, false, false, false, false, false},
        {"copy turns everything off", P1Memory | ZCompare | ZUpdate, Copy, 0x4, false, false, false, false, false,
         false, false},
        {"copy keeps coverage wrap and clip", CvgWrap, Copy, 0x2, false, false, true, false, false, true, false},
        {"flags", 0, 0, 0x20000006, false, true, true, false, false, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The first two description words are zero; the options come only from the other-mode
        // words and flags.
        const RasterPipelineOptions o = rasterPipelineOptions({0, 0, row.omL, row.omH, row.flags});
        EXPECT_EQ(o.memoryBlend, row.memory);
        EXPECT_EQ(o.cullFront, row.cull);
        EXPECT_EQ(o.depthClipOff, row.clipOff);
        EXPECT_EQ(o.depthTest, row.test);
        EXPECT_EQ(o.depthWrite, row.write);
        EXPECT_EQ(o.coverageWrap, row.wrap);
        EXPECT_EQ(o.highPrecisionColor, row.hdr);
    }

    RasterPipelineOptions options;
    options.memoryBlend = true;
    options.coverageWrap = true;
    options.depthTest = true;
    // With memory blend on, colour blends by the second source's alpha while destination alpha
    // uses ONE; depth test turns on with LESS, and depth write stays off because depthWrite was
    // left at its default.
    const RenderGraphicsPipelineDesc desc = rasterPipelineDesc(options, nullptr, nullptr, nullptr, {});
    EXPECT_EQ(desc.renderTargetBlend[0].srcBlend, RenderBlend::SRC1_ALPHA);
    EXPECT_EQ(desc.renderTargetBlend[0].dstBlend, RenderBlend::INV_SRC1_ALPHA);
    EXPECT_EQ(desc.renderTargetBlend[0].dstBlendAlpha, RenderBlend::ONE);
    EXPECT_EQ(desc.depthFunction, RenderComparisonFunction::LESS);
    EXPECT_TRUE(desc.depthEnabled);
    EXPECT_FALSE(desc.depthWriteEnabled);
    EXPECT_EQ(desc.inputElementsCount, 3u);
    // The vertex input has three elements, and the third slot advances 16 bytes per vertex.
    EXPECT_EQ(desc.inputSlots[2].stride, 16u);
    EXPECT_STREQ(desc.inputElements[1].semanticName, "TEXCOORD");
}

// Without sample-location support any requested count falls back to one sample; with it the count
// is kept and a fixed position table is used, four-sample position 2 being (1, 5) and eight-sample
// position 7 having x 7; a count of one leaves locations disabled.
TEST(RasterShader, MultisamplingNeedsSampleLocations) {
    EXPECT_EQ(buildMultisampling(8, false).sampleCount, 1u);
    EXPECT_FALSE(buildMultisampling(8, false).sampleLocationsEnabled);
    const RenderMultisampling four = buildMultisampling(4, true);
    EXPECT_EQ(four.sampleCount, 4u);
    EXPECT_TRUE(four.sampleLocationsEnabled);
    EXPECT_EQ(four.sampleLocations[2].x, 1);
    EXPECT_EQ(four.sampleLocations[2].y, 5);
    EXPECT_EQ(buildMultisampling(8, true).sampleLocations[7].x, 7);
    EXPECT_FALSE(buildMultisampling(1, true).sampleLocationsEnabled);
}

// Each axis is multiplied by its own scale: 320 x 4 = 1280 and 240 x 3 = 720; zero or negative
// scales clamp to one pixel, and 320 x 100 = 32000 is capped at 16384.
TEST(RasterShader, ResolutionScales) {
    const ScaledResolution r = scaledResolution(320, 240, {4, 3});
    EXPECT_EQ(r.width, 1280u);
    EXPECT_EQ(r.height, 720u);
    EXPECT_EQ(r.misalignment, 2u);
    const ScaledResolution tiny = scaledResolution(320, 240, {0, -1});
    EXPECT_EQ(tiny.width, 1u);
    EXPECT_EQ(tiny.height, 1u);
    EXPECT_EQ(scaledResolution(320, 240, {100, 100}).width, 16384u);

    // 320 x 1.5 = 480 is left alone, while 320 x 1.503 = 480.96 becomes the width 482, giving x =
    // 482 / 320; y is not touched, and the argument is updated in place as well as returned.
    ResolutionScale even{1.5f, 2.0f};
    evenResolutionScale(320, even);
    EXPECT_FLOAT_EQ(even.x, 1.5f);
    ResolutionScale odd{1.503f, 2.0f};
    const ResolutionScale returned = evenResolutionScale(320, odd);
    EXPECT_FLOAT_EQ(odd.x, 482.0f / 320.0f);
    EXPECT_FLOAT_EQ(returned.x, odd.x);
    EXPECT_FLOAT_EQ(odd.y, 2.0f);
}

// Every raster module parses, and specialises for a spread of descriptions into valid SPIR-V
// whose settable constants are gone.
TEST(RasterShader, EveryRasterModuleSpecialisesIntoValidSpirv) {
    // One shader per raster slot, filled from the built blobs by registerRasterShaderBlobs.
    SpirvShader shaders[RasterSpirvSlotCount];
    ASSERT_TRUE(registerRasterShaderBlobs(shaders));
    const ShaderDescription descriptions[] = {
        {0, 0, 0, 0, 0},
        {0x00FFFE04, 0xFFFFF3F8, 0x0C184241, 0x00000000, 0x8},                  // one cycle, alpha compare
        {0x00262A60, 0x150C937F, 0x00552048, 0x00102000 | (2u << 12), 0x10},    // two cycles, bilinear
        {0x00FFFE04, 0xFFFFF3F8, 0xC8104B53, 0x00202000, 0x20000000},           // copy
        {0x00FFFE04, 0xFFFFF3F8, 0xAF504B53, 0x00100000 | (2u << 12), 0x4008}, // two cycles, three-point
    };
    // Only slots 0 to 3, 8 and 9 are checked, and each must hold a non-empty shader.
    for (uint32_t slot : {0u, 1u, 2u, 3u, 8u, 9u}) {
        SCOPED_TRACE(slot);
        ASSERT_FALSE(shaders[slot].empty());
        const RasterProgram program = rasterSpecializedProgram(slot);
        // The unspecialised program is validated before any folding, so a failure here points at
        // the blob rather than at the fold.
        EXPECT_EQ(test::validate(test::Words(program.words, program.words + program.size / 4)), "");
        for (const ShaderDescription &d : descriptions) {
            // Each description word is bound to a settable-constant id, 0 through 4.
            const SettableConstantValue constants[5] = {{0, {d.omL}}, {1, {d.omH}}, {2, {d.ccL}}, {3, {d.ccH}}, {4, {d.flags}}};
            std::vector<uint8_t> output;
            ASSERT_TRUE(SpirvConstantFolder::fold(shaders[slot], constants, 5, output, true));
            const test::Words words = test::toWords(output);
            EXPECT_EQ(test::validate(words), "");
            // After folding, no settable-constant instruction may remain.
            EXPECT_EQ(test::countOpcode(words, SpirvOpSettableConstant), 0u);
            // The output must be strictly smaller than the unspecialised program, so every
            // description listed must let folding drop something.
            EXPECT_LT(output.size(), rasterSpecializedProgram(slot).size) << "folding removed code";
        }
    }
    // The uber modules are plain SPIR-V without constants to fix.
    const UberRasterPrograms &uber = uberRasterPrograms();
    // These are validated as built, with no folding step.
    for (const RasterProgram *program : {&uber.vertex, &uber.pixel, &uber.pixelMultisampled, &uber.noiseAdditive}) {
        EXPECT_EQ(test::validate(test::Words(program->words, program->words + program->size / 4)), "");
    }
}

} // namespace
