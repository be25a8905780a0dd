// One draw's raster pipeline: its description (the five RenderParams words) and key, the
// pipeline state the words choose, the vertex layout every raster pipeline shares, the specialised
// shader built from precompiled SPIR-V, and the small resolution and multisampling helpers.
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/render_interface.h"
#include "prism/gpu_records.h"

namespace Prism {

struct SpirvShader;

// The same 20 bytes as the programs' RenderParams.
using ShaderDescription = RenderParams;

// XXH3 64-bit, seed 0, over the 20 bytes.
uint64_t shaderDescriptionKey(const ShaderDescription &description);

// The fixed-function switches of one raster pipeline.
struct RasterPipelineOptions {
    bool memoryBlend = false;
    bool cullFront = false;
    bool depthClipOff = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool coverageWrap = false;
    bool highPrecisionColor = false;
};

RasterPipelineOptions rasterPipelineOptions(const ShaderDescription &description);

// The creation record of one raster pipeline with the shared vertex layout.
lattice::RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineOptions &options,
                                                       const lattice::RenderPipelineLayout *layout,
                                                       const lattice::RenderShader *vertexShader,
                                                       const lattice::RenderShader *pixelShader,
                                                       const lattice::RenderMultisampling &multisampling);

struct RasterVertexLayout {
    const lattice::RenderInputSlot *slots;
    const lattice::RenderInputElement *elements;
    uint32_t count;
};
const RasterVertexLayout &rasterVertexLayout();

// The ten SPIR-V records of the shader cache; slots 0, 1, 2, 3, 8 and 9 are the precompiled
// modules. Returns false after the specialiser's line when one does not parse.
constexpr uint32_t RasterSpirvSlotCount = 10;
bool registerRasterShaderBlobs(SpirvShader *shaders);

// One specialised pipeline. A build that fails keeps a null pipeline; its caller draws with the
// uber pipelines then.
class SpecializedRasterShader {
public:
    SpecializedRasterShader(lattice::RenderDevice *device, const ShaderDescription &description,
                            const lattice::RenderPipelineLayout *pipelineLayout, lattice::RenderShaderFormat format,
                            const lattice::RenderMultisampling &multisampling, const SpirvShader *spirvShaders);

    const ShaderDescription description;
    lattice::RenderDevice *const device;
    std::unique_ptr<lattice::RenderPipeline> pipeline;
};

lattice::RenderMultisampling buildMultisampling(uint32_t sampleCount, bool sampleLocationsSupported);

struct ResolutionScale {
    float x = 1.0f;
    float y = 1.0f;
};
struct ScaledResolution {
    uint32_t width;
    uint32_t height;
    uint32_t misalignment; // horizontal alignment offset
};
ScaledResolution scaledResolution(uint32_t width, uint32_t height, ResolutionScale scale);
// Makes the scaled width even by adjusting the x scale, which it writes back and returns.
ResolutionScale evenResolutionScale(uint32_t width, ResolutionScale &scale);

} // namespace Prism
