// The renderer's fixed GPU programs: the built-in pipelines made from the SPIR-V carried in the
// binary, and the two sampler sets every renderer pipeline shares. The application creates one
// library after the device, calls setup and then setupMultisamplingPipelines (again whenever the
// antialiasing setting changes); everything else only reads it.
//
// A record whose layout, program or pipeline could not be created stays empty, with one line on
// standard error naming it; users test `ready()` before binding a record.
#pragma once

#include <memory>

#include "lattice/render_interface.h"

namespace Prism {

struct SamplerSet {
    // First word: address mode in U, second: in V. Released in reverse order.
    std::unique_ptr<lattice::RenderSampler> wrapWrap, wrapMirror, wrapClamp, mirrorWrap, mirrorMirror, mirrorClamp,
        clampWrap, clampMirror, clampClamp, borderBorder;
};

struct BuiltinPipeline {
    BuiltinPipeline() = default;
    BuiltinPipeline(const BuiltinPipeline &) = delete;
    BuiltinPipeline &operator=(const BuiltinPipeline &) = delete;
    // The pipeline goes before the layout it was made with.
    ~BuiltinPipeline() { pipeline.reset(); }

    bool ready() const { return pipeline != nullptr && pipelineLayout != nullptr; }

    std::unique_ptr<lattice::RenderPipeline> pipeline;
    std::unique_ptr<lattice::RenderPipelineLayout> pipelineLayout;
};

class ShaderLibrary {
public:
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ShaderLibrary(const ShaderLibrary &) = delete;
    ShaderLibrary &operator=(const ShaderLibrary &) = delete;
    ~ShaderLibrary();

    void setup(lattice::RenderInterface *renderInterface, lattice::RenderDevice *device);
    // Builds, or builds again, the records that depend on the sample count. Without programs for
    // the count (antialiasing off), the three multisample copy records keep what they held.
    void setupMultisamplingPipelines(lattice::RenderInterface *renderInterface, lattice::RenderDevice *device,
                                     const lattice::RenderMultisampling &multisampling);

    static void createSamplers(lattice::RenderDevice *device, SamplerSet &set, lattice::RenderFilter filter,
                               bool anisotropy);

    // The colour format of the renderer's colour targets.
    lattice::RenderFormat targetFormat() const;

    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    const bool usesHDR;
    const bool usesHardwareResolve;

    // Built by setup.
    BuiltinPipeline boxFilter;
    BuiltinPipeline fbChangesClear;
    BuiltinPipeline fbChangesCompare;
    BuiltinPipeline fbChangesCopy;
    BuiltinPipeline fbReinterpret;
    BuiltinPipeline fbWriteColor;
    BuiltinPipeline fbWriteDepth;
    BuiltinPipeline fbWriteDepthMS;
    BuiltinPipeline idle;
    BuiltinPipeline rspModify;
    BuiltinPipeline rspProcess;
    BuiltinPipeline rspWorld;
    BuiltinPipeline textureDecode;
    BuiltinPipeline textureCopy;
    BuiltinPipeline videoInterfaceLinear;
    BuiltinPipeline videoInterfaceNearest;
    BuiltinPipeline videoInterfacePixel;

    // Built by setupMultisamplingPipelines.
    BuiltinPipeline fbChangesDrawColor;
    BuiltinPipeline fbChangesDrawDepth;
    BuiltinPipeline rtCopyColorToDepth;
    BuiltinPipeline rtCopyDepthToColor;
    BuiltinPipeline rtCopyColorToDepthMS;
    BuiltinPipeline rtCopyDepthToColorMS;
    BuiltinPipeline textureCopyMS;

    // Also built by setupMultisamplingPipelines, on the framebuffer renderer's raster sets.
    BuiltinPipeline visualization;
    BuiltinPipeline rspVertexTestZ;
    BuiltinPipeline rspVertexTestZMS;
    // Built by setup.
    BuiltinPipeline rspSmoothNormal;
};

} // namespace Prism
