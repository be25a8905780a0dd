/*
 * Builds the renderer's fixed set of builtin compute and full-screen graphics pipelines, plus two
 * sampler sets, from SPIR-V programs embedded at build time. A Maker ties together the device, the
 * shader format, a PipelineLayoutBuilder and one shared full-screen vertex program. Each record is
 * made by calling begin on the builder, adding push constants and descriptor sets, then calling
 * compute or graphics; records made after one begin share that description, while each gets its
 * own layout object. setup makes the samplers and the records that do not depend on sample count,
 * and setupMultisamplingPipelines makes those tied to a RenderMultisampling. A failed part is
 * reported on stderr and leaves its record empty without stopping the rest.
 */
#include "prism/shader_library.h"

#include <cfloat>
#include <cstdio>

#include "prism/descriptor_sets.h"
#include "prism/pipeline_layout_builder.h"

#include "prism/programs/boxFilterCS.h"
#include "prism/programs/fbChangesClearCS.h"
#include "prism/programs/fbChangesCompareCS.h"
#include "prism/programs/fbChangesCopyCS.h"
#include "prism/programs/fbChangesDrawColorPS.h"
#include "prism/programs/fbChangesDrawDepthPS.h"
#include "prism/programs/fbReinterpretCS.h"
#include "prism/programs/fbWriteColorCS.h"
#include "prism/programs/fbWriteDepthCS.h"
#include "prism/programs/fbWriteDepthMSCS.h"
#include "prism/programs/fullscreenVS.h"
#include "prism/programs/idleCS.h"
#include "prism/programs/rspModifyCS.h"
#include "prism/programs/rspProcessCS.h"
#include "prism/programs/rspSmoothNormalCS.h"
#include "prism/programs/rspVertexTestZCS.h"
#include "prism/programs/rspVertexTestZMSCS.h"
#include "prism/programs/rspWorldCS.h"
#include "prism/programs/rtCopyColorToDepthMS2PS.h"
#include "prism/programs/rtCopyColorToDepthMS4PS.h"
#include "prism/programs/rtCopyColorToDepthMS8PS.h"
#include "prism/programs/rtCopyColorToDepthPS.h"
#include "prism/programs/rtCopyDepthToColorMS2PS.h"
#include "prism/programs/rtCopyDepthToColorMS4PS.h"
#include "prism/programs/rtCopyDepthToColorMS8PS.h"
#include "prism/programs/rtCopyDepthToColorPS.h"
#include "prism/programs/textureCopyMS2PS.h"
#include "prism/programs/textureCopyMS4PS.h"
#include "prism/programs/textureCopyMS8PS.h"
#include "prism/programs/textureCopyPS.h"
#include "prism/programs/textureDecodeCS.h"
#include "prism/programs/videoInterfacePS.h"
#include "prism/programs/videoInterfacePixelPS.h"
#include "prism/programs/visualizationPS.h"

namespace Prism {

using namespace lattice;

namespace {

// One embedded program. This build carries SPIR-V only: another shader format gets no data.
struct Program {
    // Start of the program's SPIR-V words, taken from the symbol the macro names.
    const uint32_t *spirv;
    // The byte count as sizeof gives it for that symbol, passed unchanged to createShader.
    uint64_t size;
    const char *entry;
};

// Pastes SPIRV onto the symbol: PRISM_PROGRAM(idleCS, "CSMain") reads idleCSSPIRV with entry point
// CSMain.
#define PRISM_PROGRAM(symbol, entry) Program{symbol##SPIRV, sizeof(symbol##SPIRV), entry}

// Only size and stage are set; every other field keeps what RenderPushConstantRange's default
// construction gives it.
RenderPushConstantRange pushConstants(uint32_t size, RenderShaderStageFlags stage) {
    RenderPushConstantRange range;
    range.size = size;
    range.stageFlags = stage;
    return range;
}

RenderPushConstantRange computeConstants(uint32_t size) {
    return pushConstants(size, RenderShaderStageFlag::COMPUTE);
}

RenderPushConstantRange pixelConstants(uint32_t size) {
    return pushConstants(size, RenderShaderStageFlag::PIXEL);
}

// Everything one library call needs to make records.
struct Maker {
    RenderDevice &device;
    RenderShaderFormat format;
    PipelineLayoutBuilder layouts;
    // The full-screen vertex program, made once per Maker and reused by every graphics record of
    // that call.
    std::unique_ptr<RenderShader> vertexShader;

    // For any format other than SPIR-V, the device gets no data and a size of zero, only the entry
    // name; whether that yields a shader is up to the device.
    std::unique_ptr<RenderShader> shader(const Program &program) {
        if (format == RenderShaderFormat::SPIRV) {
            return device.createShader(program.spirv, program.size, program.entry, format);
        }
        return device.createShader(nullptr, 0, program.entry, format);
    }

    // The layout from the builder's current description; null after its failure line.
    std::unique_ptr<RenderPipelineLayout> layout(const char *name) {
        // end is called again for each record, so records made after one begin each get a separate
        // layout from the same description.
        auto made = device.createPipelineLayout(layouts.end());
        if (made == nullptr) report(name, "pipeline layout");
        return made;
    }

    static void report(const char *name, const char *what) {
        std::fprintf(stderr, "Shader library: the %s of %s could not be created; %s stays empty.\n", what, name, name);
    }

    // Stores a finished record, or empties it when any part is missing, releasing what it held.
    static void store(BuiltinPipeline &record, std::unique_ptr<RenderPipelineLayout> layout,
                      std::unique_ptr<RenderPipeline> pipeline) {
        // Example: if the layout was made but the pipeline failed, the layout is released too,
        // leaving both members null rather than half a record.
        if (layout == nullptr || pipeline == nullptr) {
            layout.reset();
            pipeline.reset();
        }
        // Move assignment releases whatever the record held before, so calling setup again
        // replaces its records.
        record.pipeline = std::move(pipeline);
        record.pipelineLayout = std::move(layout);
    }

    void compute(BuiltinPipeline &record, const char *name, const Program &program) {
        // The layout comes first; without it no program is created and no pipeline is attempted.
        auto madeLayout = layout(name);
        std::unique_ptr<RenderPipeline> pipeline;
        if (madeLayout != nullptr) {
            // The program object is local to this call and is released when the call returns.
            auto program_ = shader(program);
            if (program_ == nullptr) {
                report(name, "program");
            } else {
                RenderComputePipelineDesc desc;
                desc.pipelineLayout = madeLayout.get();
                desc.computeShader = program_.get();
                pipeline = device.createComputePipeline(desc);
                if (pipeline == nullptr) report(name, "pipeline");
            }
        }
        store(record, std::move(madeLayout), std::move(pipeline));
    }

    // desc is taken by value, so the caller's description can be reused unchanged for several
    // records.
    void graphics(BuiltinPipeline &record, const char *name, const Program &program, RenderGraphicsPipelineDesc desc) {
        auto madeLayout = layout(name);
        std::unique_ptr<RenderPipeline> pipeline;
        if (madeLayout != nullptr) {
            auto pixelShader = shader(program);
            // A missing shared vertex program fails every graphics record of this Maker, each with
            // its own report.
            if (vertexShader == nullptr || pixelShader == nullptr) {
                report(name, "program");
            } else {
                desc.pipelineLayout = madeLayout.get();
                desc.vertexShader = vertexShader.get();
                desc.pixelShader = pixelShader.get();
                pipeline = device.createGraphicsPipeline(desc);
                if (pipeline == nullptr) report(name, "pipeline");
            }
        }
        store(record, std::move(madeLayout), std::move(pipeline));
    }
};

Maker makerFor(RenderInterface &renderInterface, RenderDevice &device) {
    // The shader format comes from the interface's capabilities and decides whether shader passes
    // SPIR-V data.
    Maker maker{device, renderInterface.getCapabilities().shaderFormat, {}, nullptr};
    // A missing vertex program fails each graphics record with its own line.
    maker.vertexShader = maker.shader(PRISM_PROGRAM(fullscreenVS, "VSMain"));
    return maker;
}

// The state every full-screen pass starts from.
RenderGraphicsPipelineDesc fullScreenDesc(RenderFormat colorFormat) {
    // Sets no culling, no depth and no stencil, with one color target of colorFormat;
    // multisampling is left at its default, so callers copy the description and set samples
    // themselves.
    RenderGraphicsPipelineDesc desc;
    desc.primitiveTopology = RenderPrimitiveTopology::TRIANGLE_LIST;
    desc.cullMode = RenderCullMode::NONE;
    desc.frontFace = RenderFrontFace::CLOCKWISE;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    desc.depthFunction = RenderComparisonFunction::NEVER;
    desc.depthClipEnabled = false;
    desc.stencilEnabled = false;
    desc.stencilReadMask = 0xFFFFFFFF;
    desc.stencilWriteMask = 0xFFFFFFFF;
    desc.stencilReference = 0;
    desc.renderTargetCount = 1;
    desc.renderTargetFormat[0] = colorFormat;
    desc.multisampling = {};
    desc.depthTargetFormat = RenderFormat::UNKNOWN;
    return desc;
}

void writeDepth(RenderGraphicsPipelineDesc &desc) {
    desc.depthEnabled = true;
    desc.depthWriteEnabled = true;
    // ALWAYS lets every fragment pass, so the depth output is written unconditionally into a
    // 32-bit float depth target.
    desc.depthFunction = RenderComparisonFunction::ALWAYS;
    desc.depthTargetFormat = RenderFormat::D32_FLOAT;
}

} // namespace

ShaderLibrary::ShaderLibrary(bool usesHDR, bool usesHardwareResolve)
    : usesHDR(usesHDR), usesHardwareResolve(usesHardwareResolve) {}

ShaderLibrary::~ShaderLibrary() = default;

RenderFormat ShaderLibrary::targetFormat() const {
    // HDR doubles the bytes per pixel: 16 bits per channel instead of 8.
    return usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

void ShaderLibrary::createSamplers(RenderDevice *device, SamplerSet &set, RenderFilter filter, bool anisotropy) {
    using Mode = RenderTextureAddressMode;
    struct Slot {
        // A reference into set, so assigning through the slot fills the set's own member.
        std::unique_ptr<RenderSampler> &sampler;
        const char *name;
        Mode u, v;
    };
    // Nine slots pair each of wrap, mirror and clamp on U with each of them on V; the tenth uses
    // border on both.
    const Slot slots[] = {
        {set.wrapWrap, "wrapWrap", Mode::WRAP, Mode::WRAP},
        {set.wrapMirror, "wrapMirror", Mode::WRAP, Mode::MIRROR},
        {set.wrapClamp, "wrapClamp", Mode::WRAP, Mode::CLAMP},
        {set.mirrorWrap, "mirrorWrap", Mode::MIRROR, Mode::WRAP},
        {set.mirrorMirror, "mirrorMirror", Mode::MIRROR, Mode::MIRROR},
        {set.mirrorClamp, "mirrorClamp", Mode::MIRROR, Mode::CLAMP},
        {set.clampWrap, "clampWrap", Mode::CLAMP, Mode::WRAP},
        {set.clampMirror, "clampMirror", Mode::CLAMP, Mode::MIRROR},
        {set.clampClamp, "clampClamp", Mode::CLAMP, Mode::CLAMP},
        {set.borderBorder, "borderBorder", Mode::BORDER, Mode::BORDER},
    };
    // One description serves all ten samplers; only the U and V modes change from slot to slot.
    RenderSamplerDesc desc;
    desc.minFilter = filter;
    desc.magFilter = filter;
    desc.mipmapMode = RenderMipmapMode::LINEAR;
    desc.addressW = Mode::CLAMP;
    // A negative bias picks slightly finer mip levels; maxLOD of FLT_MAX leaves the upper mip
    // level unclamped.
    desc.mipLODBias = -0.25f;
    // The cap of 16 takes effect only when anisotropy is enabled.
    desc.maxAnisotropy = 16;
    desc.anisotropyEnabled = anisotropy;
    desc.comparisonEnabled = false;
    desc.comparisonFunc = RenderComparisonFunction::NEVER;
    desc.borderColor = RenderBorderColor::OPAQUE_BLACK;
    desc.minLOD = 0.0f;
    desc.maxLOD = FLT_MAX;
    desc.shaderVisibility = RenderShaderVisibility::ALL;
    // Used only in the failure line: any filter other than NEAREST is logged as linear.
    const char *setName = filter == RenderFilter::NEAREST ? "nearest" : "linear";
    for (const Slot &slot : slots) {
        desc.addressU = slot.u;
        desc.addressV = slot.v;
        slot.sampler = device->createSampler(desc);
        // A failed sampler stays null, and the loop goes on to the next slot.
        if (slot.sampler == nullptr) {
            std::fprintf(stderr, "Shader library: the %s sampler %s could not be created; it stays empty.\n", setName,
                         slot.name);
        }
    }
}

void ShaderLibrary::setup(RenderInterface *renderInterface, RenderDevice *device) {
    Maker make = makerFor(*renderInterface, *device);
    // Samplers must come first, because the video interface records below take the border sampler
    // of each set.
    createSamplers(device, nearestSamplers, RenderFilter::NEAREST, false);
    createSamplers(device, linearSamplers, RenderFilter::LINEAR, true);
    PipelineLayoutBuilder &layouts = make.layouts;

    // Each begin starts a new description, so nothing from the previous record's layout carries
    // over.
    layouts.begin();
    layouts.addPushConstant(computeConstants(24));
    layouts.addDescriptorSet(BoxFilterDescriptorSet().description());
    make.compute(boxFilter, "boxFilter", PRISM_PROGRAM(boxFilterCS, "CSMain"));

    // idle gets a layout with no push constants and no descriptor sets.
    layouts.begin();
    make.compute(idle, "idle", PRISM_PROGRAM(idleCS, "CSMain"));

    layouts.begin();
    layouts.addDescriptorSet(FramebufferChangesClearDescriptorSet().description());
    make.compute(fbChangesClear, "fbChangesClear", PRISM_PROGRAM(fbChangesClearCS, "CSMain"));

    {
        // Both sets go into one description, which the compare and copy records share, each with
        // its own layout.
        FramebufferChangesDescriptorSet changes;
        FramebufferChangesBufferDescriptorSet changeImages;
        layouts.begin();
        layouts.addPushConstant(computeConstants(36));
        layouts.addDescriptorSet(changes.description());
        layouts.addDescriptorSet(changeImages.description());
        make.compute(fbChangesCompare, "fbChangesCompare", PRISM_PROGRAM(fbChangesCompareCS, "CSMain"));
        make.compute(fbChangesCopy, "fbChangesCopy", PRISM_PROGRAM(fbChangesCopyCS, "CSMain"));
    }

    layouts.begin();
    layouts.addPushConstant(computeConstants(52));
    layouts.addDescriptorSet(FramebufferReinterpretDescriptorSet().description());
    make.compute(fbReinterpret, "fbReinterpret", PRISM_PROGRAM(fbReinterpretCS, "CSMain"));

    {
        // The three write records share this description, each with its own layout.
        FramebufferWriteDescriptorSet words;
        FramebufferWriteBufferDescriptorSet image;
        layouts.begin();
        layouts.addPushConstant(computeConstants(36));
        layouts.addDescriptorSet(words.description());
        layouts.addDescriptorSet(image.description());
        make.compute(fbWriteColor, "fbWriteColor", PRISM_PROGRAM(fbWriteColorCS, "CSMain"));
        make.compute(fbWriteDepth, "fbWriteDepth", PRISM_PROGRAM(fbWriteDepthCS, "CSMain"));
        make.compute(fbWriteDepthMS, "fbWriteDepthMS", PRISM_PROGRAM(fbWriteDepthMSCS, "CSMain"));
    }

    layouts.begin();
    layouts.addPushConstant(computeConstants(4));
    layouts.addDescriptorSet(RSPModifyDescriptorSet().description());
    make.compute(rspModify, "rspModify", PRISM_PROGRAM(rspModifyCS, "CSMain"));

    layouts.begin();
    layouts.addPushConstant(computeConstants(16));
    layouts.addDescriptorSet(RSPProcessDescriptorSet().description());
    make.compute(rspProcess, "rspProcess", PRISM_PROGRAM(rspProcessCS, "CSMain"));

    layouts.begin();
    layouts.addPushConstant(computeConstants(8));
    layouts.addDescriptorSet(RSPSmoothNormalDescriptorSet().description());
    make.compute(rspSmoothNormal, "rspSmoothNormal", PRISM_PROGRAM(rspSmoothNormalCS, "CSMain"));

    layouts.begin();
    layouts.addPushConstant(computeConstants(16));
    layouts.addDescriptorSet(RSPWorldDescriptorSet().description());
    make.compute(rspWorld, "rspWorld", PRISM_PROGRAM(rspWorldCS, "CSMain"));

    layouts.begin();
    layouts.addPushConstant(pixelConstants(16));
    layouts.addDescriptorSet(TextureCopyDescriptorSet().description());
    // textureCopy renders into targetFormat, so its target follows the HDR choice.
    make.graphics(textureCopy, "textureCopy", PRISM_PROGRAM(textureCopyPS, "PSMain"), fullScreenDesc(targetFormat()));

    layouts.begin();
    layouts.addPushConstant(computeConstants(32));
    layouts.addDescriptorSet(TextureDecodeDescriptorSet().description());
    make.compute(textureDecode, "textureDecode", PRISM_PROGRAM(textureDecodeCS, "CSMain"));

    // The video interface passes draw into B8G8R8A8 whatever targetFormat is.
    const RenderGraphicsPipelineDesc swapChainDesc = fullScreenDesc(RenderFormat::B8G8R8A8_UNORM);
    layouts.begin();
    layouts.addPushConstant(pixelConstants(20));
    // The nearest set's border sampler goes into this description; if that sampler failed, a null
    // pointer goes in.
    layouts.addDescriptorSet(VideoInterfaceDescriptorSet(nearestSamplers.borderBorder.get()).description());
    make.graphics(videoInterfaceNearest, "videoInterfaceNearest", PRISM_PROGRAM(videoInterfacePS, "PSMain"),
                  swapChainDesc);

    layouts.begin();
    layouts.addPushConstant(pixelConstants(20));
    layouts.addDescriptorSet(VideoInterfaceDescriptorSet(linearSamplers.borderBorder.get()).description());
    make.graphics(videoInterfaceLinear, "videoInterfaceLinear", PRISM_PROGRAM(videoInterfacePS, "PSMain"),
                  swapChainDesc);
    // There is no begin before this, so videoInterfacePixel uses the linear description, its
    // border sampler included.
    make.graphics(videoInterfacePixel, "videoInterfacePixel", PRISM_PROGRAM(videoInterfacePixelPS, "PSMain"),
                  swapChainDesc);
}

void ShaderLibrary::setupMultisamplingPipelines(RenderInterface *renderInterface, RenderDevice *device,
                                                const RenderMultisampling &multisampling) {
    Maker make = makerFor(*renderInterface, *device);
    PipelineLayoutBuilder &layouts = make.layouts;

    struct SampleCountPrograms {
        Program colorToDepth, depthToColor, textureCopy;
    };
    const SampleCountPrograms *programs = nullptr;
    // The three tables are static, built once on the first call and shared by later calls.
    static const SampleCountPrograms programs2{PRISM_PROGRAM(rtCopyColorToDepthMS2PS, "PSMain"),
                                               PRISM_PROGRAM(rtCopyDepthToColorMS2PS, "PSMain"),
                                               PRISM_PROGRAM(textureCopyMS2PS, "PSMain")};
    static const SampleCountPrograms programs4{PRISM_PROGRAM(rtCopyColorToDepthMS4PS, "PSMain"),
                                               PRISM_PROGRAM(rtCopyDepthToColorMS4PS, "PSMain"),
                                               PRISM_PROGRAM(textureCopyMS4PS, "PSMain")};
    static const SampleCountPrograms programs8{PRISM_PROGRAM(rtCopyColorToDepthMS8PS, "PSMain"),
                                               PRISM_PROGRAM(rtCopyDepthToColorMS8PS, "PSMain"),
                                               PRISM_PROGRAM(textureCopyMS8PS, "PSMain")};
    // Only 2, 4 and 8 samples select programs; any other count, such as 1, leaves programs null,
    // and the MS records below are neither built nor changed.
    switch (multisampling.sampleCount) {
    case 2: programs = &programs2; break;
    case 4: programs = &programs4; break;
    case 8: programs = &programs8; break;
    default: break;
    }

    // targetDesc draws single-sample into targetFormat; multisampledDesc is the same with the
    // requested sample settings.
    RenderGraphicsPipelineDesc targetDesc = fullScreenDesc(targetFormat());
    RenderGraphicsPipelineDesc multisampledDesc = targetDesc;
    multisampledDesc.multisampling = multisampling;

    layouts.begin();
    layouts.addPushConstant(pixelConstants(8));
    layouts.addDescriptorSet(FramebufferChangesDrawDescriptorSet().description());
    make.graphics(fbChangesDrawColor, "fbChangesDrawColor", PRISM_PROGRAM(fbChangesDrawColorPS, "PSMain"),
                  multisampledDesc);
    // The depth variant uses the color record's layout description but also writes depth.
    RenderGraphicsPipelineDesc drawDepthDesc = multisampledDesc;
    writeDepth(drawDepthDesc);
    make.graphics(fbChangesDrawDepth, "fbChangesDrawDepth", PRISM_PROGRAM(fbChangesDrawDepthPS, "PSMain"),
                  drawDepthDesc);

    // The four copy records share one description, each with a layout of its own.
    layouts.begin();
    layouts.addPushConstant(pixelConstants(4));
    layouts.addDescriptorSet(RenderTargetCopyDescriptorSet().description());
    // The single-sample copies use targetDesc and are made for every sample count.
    make.graphics(rtCopyDepthToColor, "rtCopyDepthToColor", PRISM_PROGRAM(rtCopyDepthToColorPS, "PSMain"), targetDesc);
    if (programs != nullptr) {
        make.graphics(rtCopyDepthToColorMS, "rtCopyDepthToColorMS", programs->depthToColor, multisampledDesc);
    }
    RenderGraphicsPipelineDesc colorToDepthDesc = targetDesc;
    writeDepth(colorToDepthDesc);
    make.graphics(rtCopyColorToDepth, "rtCopyColorToDepth", PRISM_PROGRAM(rtCopyColorToDepthPS, "PSMain"),
                  colorToDepthDesc);
    if (programs != nullptr) {
        RenderGraphicsPipelineDesc colorToDepthMSDesc = multisampledDesc;
        writeDepth(colorToDepthMSDesc);
        make.graphics(rtCopyColorToDepthMS, "rtCopyColorToDepthMS", programs->colorToDepth, colorToDepthMSDesc);
    }

    {
        // The device's raytracing capability goes into the common set's description.
        const bool raytracing = device->getCapabilities().raytracing;
        RasterCommonDescriptorSet common(*this, raytracing);
        RasterTextureDescriptorSet textures(nullptr, RasterTextureDescriptorSet::DeclaredCount);
        RasterFramebufferDescriptorSet framebuffer;
        layouts.begin();
        layouts.addDescriptorSet(common.description());
        layouts.addDescriptorSet(textures.description());
        // The texture set's description is added twice, so the layout holds two sets of the same
        // shape.
        layouts.addDescriptorSet(textures.description());
        layouts.addDescriptorSet(framebuffer.description());
        RenderGraphicsPipelineDesc visualizationDesc = multisampledDesc;
        RenderBlendDesc &blend = visualizationDesc.renderTargetBlend[0];
        // Straight alpha blending: color = src * srcA + dst * (1 - srcA), and alpha = srcA + dstA
        // * (1 - srcA). Example: srcA 0.25 over dstA 0.5 gives alpha 0.25 + 0.375 = 0.625.
        blend.blendEnabled = true;
        blend.srcBlend = RenderBlend::SRC_ALPHA;
        blend.dstBlend = RenderBlend::INV_SRC_ALPHA;
        blend.blendOp = RenderBlendOperation::ADD;
        blend.srcBlendAlpha = RenderBlend::ONE;
        blend.dstBlendAlpha = RenderBlend::INV_SRC_ALPHA;
        blend.blendOpAlpha = RenderBlendOperation::ADD;
        make.graphics(visualization, "visualization", PRISM_PROGRAM(visualizationPS, "PSMain"), visualizationDesc);

        RSPVertexTestZDescriptorSet testZ;
        layouts.begin();
        layouts.addPushConstant(computeConstants(24));
        layouts.addDescriptorSet(testZ.description());
        // The framebuffer set from the raster layout is reused here; both vertex test records,
        // with and without MS, share this description.
        layouts.addDescriptorSet(framebuffer.description());
        make.compute(rspVertexTestZ, "rspVertexTestZ", PRISM_PROGRAM(rspVertexTestZCS, "CSMain"));
        make.compute(rspVertexTestZMS, "rspVertexTestZMS", PRISM_PROGRAM(rspVertexTestZMSCS, "CSMain"));
    }

    if (programs != nullptr) {

        layouts.begin();
        layouts.addPushConstant(pixelConstants(16));
        layouts.addDescriptorSet(TextureCopyDescriptorSet().description());
        // textureCopyMS takes its program from the sample-count table but writes through the
        // single-sample targetDesc.
        make.graphics(textureCopyMS, "textureCopyMS", programs->textureCopy, targetDesc);
    }
}

} // namespace Prism
