/*
 * Turns a ShaderDescription into a specialised raster pipeline. rasterPipelineOptions decodes
 * blend, cull and depth settings from the omL, omH and flags words. rasterPipelineDesc turns those
 * settings into a graphics pipeline description with a fixed three-stream vertex layout.
 * SpecializedRasterShader folds the description words as constants into the SPIR-V slots that
 * registerRasterShaderBlobs parsed, then creates the shaders and the pipeline. The rest sets
 * multisample locations and scales resolutions.
 */
#include "prism/raster_shader.h"

#include <cmath>
#include <cstdio>
#include <vector>

// Inlined: a 20-byte key costs a few nanoseconds instead of a library call.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "prism/raster_programs.h"
#include "prism/spirv_constant_folder.h"

namespace Prism {

using namespace lattice;

namespace {

// These are values of the two-bit cycle field in omH bits 20–21. Value 2 skips the blend, cull and
// depth settings; value 3 sets them but never blends with memory.
constexpr uint32_t CycleCopy = 2;
constexpr uint32_t CycleFill = 3;

uint32_t field(uint32_t word, uint32_t shift, uint32_t mask) { return (word >> shift) & mask; }

// Blender selections of one cycle: P and M value 1 read memory, A and B value 3 are zero.
bool memoryBlendIn(uint32_t omL, uint32_t cycle) {
    const uint32_t p = field(omL, cycle == 0 ? 30 : 28, 3);
    const uint32_t a = field(omL, cycle == 0 ? 26 : 24, 3);
    const uint32_t m = field(omL, cycle == 0 ? 22 : 20, 3);
    const uint32_t b = field(omL, cycle == 0 ? 18 : 16, 3);
    return (p == 1 && a != 3) || (m == 1 && b != 3);
}

} // namespace

// Hashes every byte of the description with seed 0, so a change to any field changes the key.
uint64_t shaderDescriptionKey(const ShaderDescription &description) {
    return XXH3_64bits_withSeed(&description, sizeof(description), 0);
}

// Unset options keep RasterPipelineOptions' defaults. For cycle value 2, only depthClipOff,
// coverageWrap and highPrecisionColor are decoded.
RasterPipelineOptions rasterPipelineOptions(const ShaderDescription &d) {
    RasterPipelineOptions options;
    const uint32_t cycle = field(d.omH, 20, 3);
    const bool forceBlend = (d.omL & 0x4000u) != 0;
    if (cycle != CycleCopy) {
        bool memory = false;
        // With cycle value 1 the second-cycle selections are checked first: all of them under
        // force-blend, otherwise only P at bits 28–29.
        if (cycle == 1) {
            memory = forceBlend ? memoryBlendIn(d.omL, 1) : field(d.omL, 28, 3) == 1;
        }
        if (!memory) {
            // Falls back to the first cycle. With cycle 0 and no force-blend, only P at bits 30–31
            // counts, so omL 0x40000000 turns memoryBlend on. Every other case runs the full
            // first-cycle check.
            memory = (!forceBlend && cycle == 0) ? field(d.omL, 30, 3) == 1 : memoryBlendIn(d.omL, 0);
        }
        options.memoryBlend = memory && cycle != CycleFill;
        options.cullFront = (d.flags & 0x4u) != 0;
        // A depth test needs bit 4 of omL and a value other than 3 in bits 10–11.
        options.depthTest = (d.omL & 0x10u) != 0 && field(d.omL, 10, 3) != 3;
        options.depthWrite = (d.omL & 0x20u) != 0;
    }
    options.depthClipOff = (d.flags & 0x2u) != 0;
    options.coverageWrap = (d.omL & 0x100u) != 0;
    options.highPrecisionColor = (d.flags & 0x20000000u) != 0;
    return options;
}

const RasterVertexLayout &rasterVertexLayout() {
    // Three per-vertex streams: a 16-byte float4 position, an 8-byte float2 texture coordinate and
    // a 16-byte float4 color. There is one element per slot, so count serves as both counts.
    static const RenderInputSlot slots[3] = {
        {0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
        {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
        {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
    };
    static const RenderInputElement elements[3] = {
        {"POSITION", 0, 0, RenderFormat::R32G32B32A32_FLOAT, 0, 0},
        {"TEXCOORD", 0, 1, RenderFormat::R32G32_FLOAT, 1, 0},
        {"COLOR", 0, 2, RenderFormat::R32G32B32A32_FLOAT, 2, 0},
    };
    static const RasterVertexLayout layout{slots, elements, 3};
    return layout;
}

RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineOptions &options, const RenderPipelineLayout *layout,
                                              const RenderShader *vertexShader, const RenderShader *pixelShader,
                                              const RenderMultisampling &multisampling) {
    RenderGraphicsPipelineDesc desc;
    desc.pipelineLayout = layout;
    desc.vertexShader = vertexShader;
    desc.pixelShader = pixelShader;
    const RasterVertexLayout &vertexLayout = rasterVertexLayout();
    desc.inputSlots = vertexLayout.slots;
    desc.inputSlotsCount = vertexLayout.count;
    desc.inputElements = vertexLayout.elements;
    desc.inputElementsCount = vertexLayout.count;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = options.cullFront ? RenderCullMode::FRONT : RenderCullMode::NONE;
    desc.frontFace = RenderFrontFace::CLOCKWISE;
    desc.depthClipEnabled = !options.depthClipOff;
    desc.depthEnabled = options.depthTest || options.depthWrite;
    desc.depthWriteEnabled = options.depthWrite;
    // With writes but no test, depth is enabled and compares ALWAYS, so every fragment writes
    // depth.
    desc.depthFunction = options.depthTest ? RenderComparisonFunction::LESS : RenderComparisonFunction::ALWAYS;
    desc.stencilEnabled = false;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] =
        options.highPrecisionColor ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
    desc.logicOpEnabled = false;
    RenderBlendDesc &blend = desc.renderTargetBlend[0];
    // Memory blending weights by the alpha of the pixel shader's second output (SRC1). Coverage
    // wrap alone keeps color as an overwrite (ONE, ZERO) but adds source and destination alpha.
    blend.blendEnabled = options.memoryBlend || options.coverageWrap;
    blend.srcBlend = options.memoryBlend ? RenderBlend::SRC1_ALPHA : RenderBlend::ONE;
    blend.dstBlend = options.memoryBlend ? RenderBlend::INV_SRC1_ALPHA : RenderBlend::ZERO;
    blend.blendOp = RenderBlendOperation::ADD;
    blend.srcBlendAlpha = RenderBlend::ONE;
    blend.dstBlendAlpha = options.coverageWrap ? RenderBlend::ONE : RenderBlend::ZERO;
    blend.blendOpAlpha = RenderBlendOperation::ADD;
    blend.renderTargetWriteMask = 0xF;
    desc.multisampling = multisampling;
    desc.alphaToCoverageEnabled = false;
    return desc;
}

// shaders is indexed by slot, so it needs at least ten entries. Placing "&& ok" after the call
// parses every slot even after a failure; the result is false if any slot failed.
bool registerRasterShaderBlobs(SpirvShader *shaders) {
    bool ok = true;
    for (uint32_t slot : {0u, 1u, 2u, 3u, 8u, 9u}) {
        const RasterProgram program = rasterSpecializedProgram(slot);
        ok = SpirvConstantFolder::parse(shaders[slot], program.words, program.size) && ok;
    }
    return ok;
}

SpecializedRasterShader::SpecializedRasterShader(RenderDevice *device, const ShaderDescription &description,
                                                 const RenderPipelineLayout *pipelineLayout, RenderShaderFormat format,
                                                 const RenderMultisampling &multisampling,
                                                 const SpirvShader *spirvShaders)
    : description(description), device(device) {
    std::unique_ptr<RenderShader> vertexShader, pixelShader;
    if (format == RenderShaderFormat::SPIRV) {
        // Reused by every build on this worker.
        thread_local std::vector<SettableConstantValue> constants;
        thread_local std::vector<uint8_t> vertexOutput, pixelOutput;
        if (constants.empty()) {
            for (uint32_t id = 0; id < 5; ++id) constants.push_back({id, {0}});
        }
        constants[0].values[0] = description.omL;
        constants[1].values[0] = description.omH;
        constants[2].values[0] = description.ccL;
        constants[3].values[0] = description.ccH;
        constants[4].values[0] = description.flags;
        const bool smooth = (description.flags & 0x8u) != 0;
        const uint32_t vertexSlot = smooth ? 0 : 1;
        // Flags bit 3 selects the smooth programs. Smooth with 4 samples uses vertex slot 0 and
        // pixel slot 3; flat with 1 sample uses slots 1 and 8.
        const uint32_t pixelSlot = (smooth ? 2 : 8) + (multisampling.sampleCount >= 2 ? 1 : 0);
        // Partial SPIR-V never reaches the device: a failed specialisation builds nothing.
        if (!SpirvConstantFolder::fold(spirvShaders[vertexSlot], constants.data(), 5, vertexOutput, true) ||
            !SpirvConstantFolder::fold(spirvShaders[pixelSlot], constants.data(), 5, pixelOutput, true)) {
            std::fprintf(stderr, "Raster shader %016llx could not be specialised; its draws keep the uber pipelines.\n",
                         static_cast<unsigned long long>(shaderDescriptionKey(description)));
            return;
        }
        vertexShader = device->createShader(vertexOutput.data(), vertexOutput.size(), "VSMain", format);
        pixelShader = device->createShader(pixelOutput.data(), pixelOutput.size(), "PSMain", format);
        if (vertexShader == nullptr || pixelShader == nullptr) return;
    } else if (format != RenderShaderFormat::DXBC) {
        // The DXIL road (generated text, compiler and linker) is not part of this build.
        return;
    }
    const RenderGraphicsPipelineDesc desc = rasterPipelineDesc(rasterPipelineOptions(description), pipelineLayout,
                                                               vertexShader.get(), pixelShader.get(), multisampling);
    pipeline = device->createGraphicsPipeline(desc);
}

// Without sample-location support, the default is returned and sampleCount is ignored. Counts
// below 2 set the count but no locations. Counts other than 2, 4 and 8 enable locations but write
// none.
RenderMultisampling buildMultisampling(uint32_t sampleCount, bool sampleLocationsSupported) {
    RenderMultisampling multisampling;
    if (!sampleLocationsSupported) return multisampling;
    multisampling.sampleCount = sampleCount;
    if (sampleCount < 2) return multisampling;
    multisampling.sampleLocationsEnabled = true;
    static const RenderSampleLocation two[] = {{2, 2}, {6, 6}};
    static const RenderSampleLocation four[] = {{3, 1}, {7, 3}, {1, 5}, {5, 7}};
    static const RenderSampleLocation eight[] = {{4, 2}, {3, 5}, {6, 4}, {2, 1}, {1, 6}, {0, 3}, {5, 7}, {7, 0}};
    const RenderSampleLocation *positions = sampleCount == 2 ? two : sampleCount == 4 ? four : sampleCount == 8 ? eight
                                                                                                                : nullptr;
    for (uint32_t i = 0; positions != nullptr && i < sampleCount; ++i) multisampling.sampleLocations[i] = positions[i];
    return multisampling;
}

namespace {

// Nearest with halves away from zero, then held between 1 and 16384.
uint32_t scaledSize(double value) {
    const double rounded = std::round(value);
    // The negated comparison also sends NaN to 1; 1.4 gives 1 and 1.5 gives 2.
    if (!(rounded >= 2.0)) return 1;
    if (rounded > 16384.0) return 16384;
    return uint32_t(rounded);
}

} // namespace

// With width 100 and scale (2.3, 3), out.width is 230 and the reference width is 300. Half the
// gap, d, is 35 and s is 3, so misalignment is (3 - 35 % 3) % 3 = 1. Equal x and y scales give d =
// 0 and misalignment 0.
ScaledResolution scaledResolution(uint32_t width, uint32_t height, ResolutionScale scale) {
    ScaledResolution out;
    out.width = scaledSize(double(width) * scale.x);
    out.height = scaledSize(double(height) * scale.y);
    const uint32_t reference = scaledSize(double(width) * scale.y);
    const uint32_t d = (out.width > reference ? out.width - reference : reference - out.width) / 2;
    const double nearestY = std::round(double(scale.y));
    // s is held between 1 and 16384, so the modulo never divides by zero.
    const uint32_t s = nearestY < 1.0 ? 1 : uint32_t(std::min(nearestY, 16384.0));
    out.misalignment = (s - d % s) % s;
    return out;
}

// Adjusts scale.x in place so width times scale.x lands on an even size, and returns the adjusted
// scale. Width 320 with scale.x 1.503 gives 481, which is bumped to 482, so scale.x becomes
// 1.50625. With width 0 the scale is left unchanged.
ResolutionScale evenResolutionScale(uint32_t width, ResolutionScale &scale) {
    uint32_t v = scaledSize(double(width) * scale.x);
    if (v % 2 != 0) v += 1;
    if (width != 0) scale.x = float(double(v) / double(width));
    return scale;
}

} // namespace Prism
