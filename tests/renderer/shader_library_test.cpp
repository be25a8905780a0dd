// The shader library on the recording null device: what set-up creates, the formats and sample
// counts of its graphics records, the multisample rebuild, and records that a device refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cfloat>

#include "observing_device.h"
#include "null_device.h"
#include "prism/shader_library.h"

namespace {

using namespace lattice;
using prism_test::ObservingDevice;
using ::testing::HasSubstr;

// An interface that only answers which shader format its devices take.
class FormatInterface : public RenderInterface {
public:
    // Only the shader format is filled in. Devices come from the null interface, so createDevice
    // here is never used for the library.
    explicit FormatInterface(RenderShaderFormat format) { capabilities_.shaderFormat = format; }
    std::unique_ptr<RenderDevice> createDevice(const std::string &) override { return nullptr; }
    const std::vector<std::string> &getDeviceNames() const override { return names_; }
    const RenderInterfaceCapabilities &getCapabilities() const override { return capabilities_; }

private:
    RenderInterfaceCapabilities capabilities_;
    std::vector<std::string> names_;
};

struct Fixture {
    // The initialisers follow declaration order: nullInterface must exist before device is created
    // from it. Reordering the members would make device use an uninitialised interface.
    explicit Fixture(RenderShaderFormat format = RenderShaderFormat::SPIRV)
        : log(std::make_shared<NullLog>()), nullInterface(CreateNullInterface(log)), renderInterface(format),
          device(nullInterface->createDevice("")) {}

    std::shared_ptr<NullLog> log;
    std::unique_ptr<RenderInterface> nullInterface;
    FormatInterface renderInterface;
    // The device records every sampler, layout, shader and pipeline the library asks for, in
    // order, for the tests to inspect.
    ObservingDevice device;
};

// Only the sample count is set; the rest of the multisampling settings keep their defaults.
RenderMultisampling samples(uint32_t count) {
    RenderMultisampling multisampling;
    multisampling.sampleCount = count;
    return multisampling;
}

// These are the eighteen records that setup alone must fill.
std::vector<const Prism::BuiltinPipeline *> setupRecords(const Prism::ShaderLibrary &l) {
    return {&l.boxFilter, &l.fbChangesClear, &l.fbChangesCompare, &l.fbChangesCopy, &l.fbReinterpret,
            &l.fbWriteColor, &l.fbWriteDepth, &l.fbWriteDepthMS, &l.idle, &l.rspModify, &l.rspProcess,
            &l.rspSmoothNormal, &l.rspWorld, &l.textureDecode, &l.textureCopy, &l.videoInterfaceLinear, &l.videoInterfaceNearest,
            &l.videoInterfacePixel};
}

// These three records are built only for a sample count above one, and they keep their pipelines
// when the count drops back to one.
std::vector<const Prism::BuiltinPipeline *> sampleCountRecords(const Prism::ShaderLibrary &l) {
    return {&l.rtCopyColorToDepthMS, &l.rtCopyDepthToColorMS, &l.textureCopyMS};
}

// These ten records are left to setupMultisamplingPipelines. Entries 4 to 6 are the three
// sample-count records, which the rebuild test relies on by index.
std::vector<const Prism::BuiltinPipeline *> multisampleRecords(const Prism::ShaderLibrary &l) {
    return {&l.fbChangesDrawColor, &l.fbChangesDrawDepth, &l.rtCopyColorToDepth, &l.rtCopyDepthToColor,
            &l.rtCopyColorToDepthMS, &l.rtCopyDepthToColorMS, &l.textureCopyMS, &l.visualization,
            &l.rspVertexTestZ, &l.rspVertexTestZMS};
}

TEST(ShaderLibrary, SetupCreatesTwentySamplersNearestFirstAndEveryRecord) {
    Fixture f;
    Prism::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);

    // The samplers split into ten nearest samplers followed by ten linear ones. Within each half
    // they share one order of address modes.
    ASSERT_EQ(f.device.samplers.size(), 20u);
    using Mode = RenderTextureAddressMode;
    const std::pair<Mode, Mode> modes[10] = {
        {Mode::WRAP, Mode::WRAP},     {Mode::WRAP, Mode::MIRROR},     {Mode::WRAP, Mode::CLAMP},
        {Mode::MIRROR, Mode::WRAP},   {Mode::MIRROR, Mode::MIRROR},   {Mode::MIRROR, Mode::CLAMP},
        {Mode::CLAMP, Mode::WRAP},    {Mode::CLAMP, Mode::MIRROR},    {Mode::CLAMP, Mode::CLAMP},
        {Mode::BORDER, Mode::BORDER}};
    for (size_t i = 0; i < 20; i++) {
        const RenderSamplerDesc &desc = f.device.samplers[i];
        // Take i = 13 as an example: it is linear, and modes[13 % 10] = modes[3] gives MIRROR for
        // U and WRAP for V. Anisotropy is enabled only on the linear half, although all twenty
        // samplers carry a maximum of 16.
        const bool linear = i >= 10;
        SCOPED_TRACE(i);
        EXPECT_EQ(desc.minFilter, linear ? RenderFilter::LINEAR : RenderFilter::NEAREST);
        EXPECT_EQ(desc.magFilter, desc.minFilter);
        EXPECT_EQ(desc.anisotropyEnabled, linear);
        EXPECT_EQ(desc.maxAnisotropy, 16u);
        EXPECT_EQ(desc.addressU, modes[i % 10].first);
        EXPECT_EQ(desc.addressV, modes[i % 10].second);
        EXPECT_EQ(desc.addressW, Mode::CLAMP);
        EXPECT_EQ(desc.mipmapMode, RenderMipmapMode::LINEAR);
        EXPECT_FLOAT_EQ(desc.mipLODBias, -0.25f);
        EXPECT_FALSE(desc.comparisonEnabled);
        EXPECT_EQ(desc.borderColor, RenderBorderColor::OPAQUE_BLACK);
        EXPECT_EQ(desc.maxLOD, FLT_MAX);
    }
    for (const Prism::BuiltinPipeline *record : setupRecords(library)) {
        EXPECT_TRUE(record->ready());
    }
    for (const Prism::BuiltinPipeline *record : multisampleRecords(library)) {
        EXPECT_FALSE(record->ready()) << "built before its own call";
    }
    // Fourteen is the eighteen setup records minus textureCopy and the three video-interface
    // passes, which are the graphics ones.
    EXPECT_EQ(f.device.computePipelines, 14u);
    EXPECT_EQ(f.log->count("createSampler"), 20u);
    // Every program comes in as SPIR-V with its entry point.
    for (size_t i = 0; i < f.device.shaderEntries.size(); i++) {
        EXPECT_THAT((std::vector<std::string>{"VSMain", "PSMain", "CSMain"}),
                    ::testing::Contains(f.device.shaderEntries[i]));
        // A SPIR-V module is a stream of 32-bit words behind a five-word header. A size above 20
        // bytes that is a multiple of 4 therefore means whole words past the header.
        EXPECT_GT(f.device.shaderSizes[i], 20u);
        EXPECT_EQ(f.device.shaderSizes[i] % 4, 0u);
    }
}

// Each layout, in creation order: its push-constant size and stage, and the bindings of each set.
TEST(ShaderLibrary, LayoutsCarryTheProgramsPushConstantsAndBindings) {
    Fixture f;
    Prism::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    // With four samples every record exists, so the layout list covers all twenty-eight records:
    // eighteen from setup and ten from this call.
    library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(4));

    using T = RenderDescriptorRangeType;
    constexpr uint32_t CS = RenderShaderStageFlag::COMPUTE;
    constexpr uint32_t PS = RenderShaderStageFlag::PIXEL;
    struct Expected {
        const char *record;
        uint32_t pushSize;
        uint32_t stage;
        std::vector<std::vector<std::pair<uint32_t, T>>> sets;
    };
    const std::vector<std::pair<uint32_t, T>> changes = {
        {1, T::FORMATTED_BUFFER}, {2, T::FORMATTED_BUFFER}, {3, T::READ_WRITE_STRUCTURED_BUFFER}};
    const std::vector<std::pair<uint32_t, T>> changeImages = {
        {0, T::READ_WRITE_TEXTURE}, {1, T::READ_WRITE_TEXTURE}, {2, T::READ_WRITE_TEXTURE}};
    const std::vector<std::vector<std::pair<uint32_t, T>>> write = {{{1, T::READ_WRITE_FORMATTED_BUFFER}},
                                                                    {{0, T::TEXTURE}}};
    const std::vector<std::pair<uint32_t, T>> vi = {{1, T::TEXTURE}, {2, T::SAMPLER}};
    const std::vector<std::pair<uint32_t, T>> copy = {{1, T::TEXTURE}};
    const std::vector<std::pair<uint32_t, T>> draw = {{1, T::TEXTURE}, {2, T::TEXTURE}, {3, T::TEXTURE}};
    const std::vector<std::pair<uint32_t, T>> framebuffer = {
        {0, T::CONSTANT_BUFFER}, {1, T::TEXTURE}, {2, T::TEXTURE}};
    const std::vector<std::vector<std::pair<uint32_t, T>>> testZ = {
        {{1, T::STRUCTURED_BUFFER}, {2, T::STRUCTURED_BUFFER}, {3, T::READ_WRITE_STRUCTURED_BUFFER}}, framebuffer};
    // The list follows creation order, which differs from the order of the record lists above; for
    // example, idle comes second. A push size of 0 means no push-constant range, and its stage is
    // then unused.
    const std::vector<Expected> expected = {
        {"boxFilter", 24, CS, {{{1, T::TEXTURE}, {2, T::READ_WRITE_TEXTURE}}}},
        {"idle", 0, 0, {}},
        {"fbChangesClear", 0, 0, {{{0, T::READ_WRITE_STRUCTURED_BUFFER}}}},
        {"fbChangesCompare", 36, CS, {changes, changeImages}},
        {"fbChangesCopy", 36, CS, {changes, changeImages}},
        {"fbReinterpret", 52, CS, {{{1, T::TEXTURE}, {2, T::TEXTURE}, {3, T::READ_WRITE_TEXTURE}}}},
        {"fbWriteColor", 36, CS, write},
        {"fbWriteDepth", 36, CS, write},
        {"fbWriteDepthMS", 36, CS, write},
        {"rspModify", 4, CS, {{{1, T::FORMATTED_BUFFER}, {2, T::READ_WRITE_STRUCTURED_BUFFER}}}},
        {"rspProcess", 16, CS, {}},
        {"rspSmoothNormal", 8, CS,
         {{{1, T::STRUCTURED_BUFFER}, {2, T::STRUCTURED_BUFFER}, {3, T::STRUCTURED_BUFFER},
           {4, T::READ_WRITE_STRUCTURED_BUFFER}}}},
        {"rspWorld", 16, CS, {}},
        {"textureCopy", 16, PS, {copy}},
        {"textureDecode", 32, CS, {{{1, T::TEXTURE}, {2, T::READ_WRITE_TEXTURE}}}},
        {"videoInterfaceNearest", 20, PS, {vi}},
        {"videoInterfaceLinear", 20, PS, {vi}},
        {"videoInterfacePixel", 20, PS, {vi}},
        {"fbChangesDrawColor", 8, PS, {draw}},
        {"fbChangesDrawDepth", 8, PS, {draw}},
        {"rtCopyDepthToColor", 4, PS, {copy}},
        {"rtCopyDepthToColorMS", 4, PS, {copy}},
        {"rtCopyColorToDepth", 4, PS, {copy}},
        {"rtCopyColorToDepthMS", 4, PS, {copy}},
        {"visualization", 0, 0, {}},
        {"rspVertexTestZ", 24, CS, testZ},
        {"rspVertexTestZMS", 24, CS, testZ},
        {"textureCopyMS", 16, PS, {copy}},
    };
    ASSERT_EQ(f.device.layouts.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        SCOPED_TRACE(expected[i].record);
        const prism_test::CreatedLayout &layout = f.device.layouts[i];
        // A layout has either no push-constant range or exactly one. That one range sits at offset
        // 0 in set 0, binding 0.
        if (expected[i].pushSize == 0) {
            EXPECT_TRUE(layout.pushConstants.empty());
        } else {
            ASSERT_EQ(layout.pushConstants.size(), 1u);
            EXPECT_EQ(layout.pushConstants[0].size, expected[i].pushSize);
            EXPECT_EQ(layout.pushConstants[0].stageFlags, expected[i].stage);
            EXPECT_EQ(layout.pushConstants[0].offset, 0u);
            EXPECT_EQ(layout.pushConstants[0].binding, 0u);
            EXPECT_EQ(layout.pushConstants[0].set, 0u);
        }
        if (std::string(expected[i].record) == "rspProcess" || std::string(expected[i].record) == "rspWorld") {
            // Formatted inputs first, then structured inputs, then the outputs, from binding 1.
            ASSERT_EQ(layout.sets.size(), 1u);
            // These bindings run without gaps from 1 to count. For rspWorld, binding 1 is the
            // first formatted buffer and binding 10 is the last read-write structured buffer.
            const size_t count = expected[i].record == std::string("rspProcess") ? 21 : 10;
            ASSERT_EQ(layout.sets[0].size(), count);
            EXPECT_EQ(layout.sets[0].front(), std::make_pair(1u, T::FORMATTED_BUFFER));
            EXPECT_EQ(layout.sets[0].back(), std::make_pair(uint32_t(count), T::READ_WRITE_STRUCTURED_BUFFER));
        } else if (std::string(expected[i].record) == "visualization") {
            // The raster sets: common (66 ranges without acceleration structures), the texture
            // array twice, the framebuffer set.
            ASSERT_EQ(layout.sets.size(), 4u);
            EXPECT_EQ(layout.sets[0].size(), 66u);
            EXPECT_EQ(layout.sets[1], (std::vector<std::pair<uint32_t, T>>{{0, T::TEXTURE}}));
            // Sets 1 and 2 must be equal, each holding a single texture range at binding 0.
            EXPECT_EQ(layout.sets[2], layout.sets[1]);
            EXPECT_EQ(layout.sets[3], framebuffer);
        } else {
            // Every other layout must match its table row set for set and binding for binding.
            EXPECT_EQ(layout.sets, expected[i].sets);
        }
    }
}

TEST(ShaderLibrary, GraphicsRecordsRenderIntoTheTargetFormatExceptTheSwapChainPasses) {
    for (const bool hdr : {false, true}) {
        SCOPED_TRACE(hdr);
        Fixture f;
        Prism::ShaderLibrary library(hdr, false);
        library.setup(&f.renderInterface, &f.device);
        library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(4));
        // Only the target format depends on hdr. The three video-interface passes write B8G8R8A8
        // either way.
        const RenderFormat target = hdr ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
        // textureCopy, three video-interface passes; then fbChangesDrawColor, fbChangesDrawDepth,
        // rtCopyDepthToColor, rtCopyDepthToColorMS, rtCopyColorToDepth, rtCopyColorToDepthMS, visualization
        // (the one that blends), textureCopyMS.
        struct Expected {
            RenderFormat color;
            uint32_t sampleCount;
            bool depth;
        };
        const RenderFormat bgra = RenderFormat::B8G8R8A8_UNORM;
        // Twelve pipelines: four from setup and eight from the multisample call. Its two
        // rspVertexTestZ records are compute, so they add no graphics pipeline.
        const Expected expected[] = {{target, 1, false}, {bgra, 1, false}, {bgra, 1, false}, {bgra, 1, false},
                                     {target, 4, false}, {target, 4, true}, {target, 1, false}, {target, 4, false},
                                     {target, 1, true},  {target, 4, true}, {target, 4, false}, {target, 1, false}};
        // This is the visualization pipeline, the only one created with blending enabled.
        const size_t visualization = 10;
        ASSERT_EQ(f.device.graphicsPipelines.size(), std::size(expected));
        for (size_t i = 0; i < std::size(expected); i++) {
            SCOPED_TRACE(i);
            const RenderGraphicsPipelineDesc &desc = f.device.graphicsPipelines[i];
            EXPECT_EQ(desc.renderTargetCount, 1u);
            EXPECT_EQ(desc.renderTargetFormat[0], expected[i].color);
            EXPECT_EQ(desc.multisampling.sampleCount, expected[i].sampleCount);
            // Depth targets are D32_FLOAT, compared with ALWAYS and written. Colour-only pipelines
            // have no depth format and compare with NEVER.
            EXPECT_EQ(desc.depthEnabled, expected[i].depth);
            EXPECT_EQ(desc.depthWriteEnabled, expected[i].depth);
            EXPECT_EQ(desc.depthTargetFormat, expected[i].depth ? RenderFormat::D32_FLOAT : RenderFormat::UNKNOWN);
            EXPECT_EQ(desc.depthFunction,
                      expected[i].depth ? RenderComparisonFunction::ALWAYS : RenderComparisonFunction::NEVER);
            EXPECT_EQ(desc.primitiveTopology, RenderPrimitiveTopology::TRIANGLE_LIST);
            EXPECT_EQ(desc.cullMode, RenderCullMode::NONE);
            EXPECT_EQ(desc.renderTargetBlend[0].blendEnabled, i == visualization);
            EXPECT_EQ(desc.inputElementsCount, 0u);
        }
    }
}

TEST(ShaderLibrary, AntialiasingOffKeepsTheLastSampleCountProgramsAndAChangeReplacesTheRest) {
    Fixture f;
    Prism::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);

    // With one sample nothing has built the sample-count records yet, so they stay empty. The
    // raster-set records are still built.
    library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(1));
    for (const Prism::BuiltinPipeline *record : sampleCountRecords(library)) {
        EXPECT_FALSE(record->ready()) << "no programs for one sample";
    }
    EXPECT_TRUE(library.fbChangesDrawColor.ready());
    EXPECT_TRUE(library.rtCopyColorToDepth.ready());

    library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(4));
    // The pipeline pointers at four samples are kept, so the rebuilds below can be compared
    // against them.
    std::vector<const RenderPipeline *> at4x;
    for (const Prism::BuiltinPipeline *record : multisampleRecords(library)) {
        ASSERT_TRUE(record->ready());
        at4x.push_back(record->pipeline.get());
    }

    library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(1));
    auto records = multisampleRecords(library);
    for (size_t i = 0; i < records.size(); i++) {
        // The sample-count copies stay; the raster-set records follow the new count.
        const bool keptFor4x = i >= 4 && i < 7;
        EXPECT_EQ(records[i]->pipeline.get() == at4x[i], keptFor4x) << i;
        EXPECT_TRUE(records[i]->ready());
    }

    library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(4));
    // A second snapshot at four samples is appended after the first ten pointers. The index below
    // picks it: at4x.size() - records.size() + i, which is 10 + i.
    for (const Prism::BuiltinPipeline *record : multisampleRecords(library)) at4x.push_back(record->pipeline.get());
    library.setupMultisamplingPipelines(&f.renderInterface, &f.device, samples(8));
    records = multisampleRecords(library);
    for (size_t i = 0; i < records.size(); i++) {
        // Going from four samples to eight replaces all ten records, the sample-count copies
        // included.
        EXPECT_NE(records[i]->pipeline.get(), at4x[at4x.size() - records.size() + i]) << i;
        EXPECT_TRUE(records[i]->ready());
    }
    // The last graphics pipeline created is textureCopyMS, and it writes one sample even at eight.
    EXPECT_EQ(f.device.graphicsPipelines.back().multisampling.sampleCount, 1u) << "textureCopyMS writes one sample";
}

TEST(ShaderLibrary, RefusedCreationsLeaveNamedEmptyRecordsWithOneLineEach) {
    Fixture f;
    // The first layout (boxFilter), the first compute pipeline after it (idle), the first graphics
    // pipeline (textureCopy), the fourth nearest sampler and the program of fbChangesClear.
    f.device.refuse = [](const std::string &kind, size_t index) {
        // Indices count per kind of creation. Because the refused boxFilter layout creates no
        // pipeline for that record, compute index 0 falls on idle. Sampler index 3 is modes[3] of
        // the nearest half: MIRROR then WRAP, which is mirrorWrap.
        return (kind == "layout" && index == 0) || (kind == "compute" && index == 0) ||
               (kind == "graphics" && index == 0) || (kind == "sampler" && index == 3) ||
               (kind == "shader" && index == 2);
    };
    Prism::ShaderLibrary library(false, false);
    ::testing::internal::CaptureStderr();
    library.setup(&f.renderInterface, &f.device);
    const std::string errors = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(library.boxFilter.ready());
    EXPECT_EQ(library.boxFilter.pipelineLayout, nullptr);
    EXPECT_FALSE(library.idle.ready());
    // Only idle's pipeline was refused, yet its layout is gone as well. A failure anywhere leaves
    // the whole record empty.
    EXPECT_EQ(library.idle.pipelineLayout, nullptr) << "a record is whole or empty";
    EXPECT_FALSE(library.fbChangesClear.ready());
    EXPECT_FALSE(library.textureCopy.ready());
    EXPECT_EQ(library.nearestSamplers.mirrorWrap, nullptr);
    // These records had nothing refused, so the earlier failures must not stop them from being
    // built.
    EXPECT_TRUE(library.fbChangesCompare.ready());
    EXPECT_TRUE(library.videoInterfacePixel.ready());

    EXPECT_THAT(errors, HasSubstr("Shader library: the pipeline layout of boxFilter could not be created; "
                                  "boxFilter stays empty.\n"));
    EXPECT_THAT(errors, HasSubstr("Shader library: the pipeline of idle could not be created; idle stays empty.\n"));
    EXPECT_THAT(errors, HasSubstr("the program of fbChangesClear could not be created"));
    EXPECT_THAT(errors, HasSubstr("the pipeline of textureCopy could not be created"));
    EXPECT_THAT(errors, HasSubstr("Shader library: the nearest sampler mirrorWrap could not be created"));
    // Five refusals give five lines, one each.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 5);
}

TEST(ShaderLibrary, AShaderFormatOtherThanSpirvGetsNoProgramData) {
    Fixture f(RenderShaderFormat::DXIL);
    Prism::ShaderLibrary library(false, false);
    library.setup(&f.renderInterface, &f.device);
    ASSERT_FALSE(f.device.shaderSizes.empty());
    // Programs are still created for DXIL, one for each entry, but with no bytes.
    for (uint64_t size : f.device.shaderSizes) EXPECT_EQ(size, 0u);
}

} // namespace
