// The eight raster pipelines that draw any draw call (their programs read the draw's words at run
// time), one per depth test, depth write and coverage wrap; the raster pipeline layout that every
// raster pipeline shares; and the three dither-noise pipelines. The variants are built on their
// own threads: construction returns at once, and waitForPipelineCreation joins them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/raster_shader.h"

namespace Prism {

class ShaderLibrary;

class UberRasterPipelines {
public:
    static constexpr uint32_t VariantCount = 8;
    static constexpr uint32_t AdditiveSlot = 8;
    static constexpr uint32_t SubtractiveSlot = 9;
    static constexpr uint32_t SubtractiveFullSlot = 10;
    static constexpr uint32_t MaxThreads = 8;

    UberRasterPipelines(lattice::RenderDevice *device, lattice::RenderShaderFormat format,
                        const lattice::RenderMultisampling &multisampling, const ShaderLibrary &library,
                        uint32_t threadCount);
    UberRasterPipelines(const UberRasterPipelines &) = delete;
    UberRasterPipelines &operator=(const UberRasterPipelines &) = delete;
    ~UberRasterPipelines();

    static uint32_t variantIndex(bool depthTest, bool depthWrite, bool coverageWrap) {
        return uint32_t(depthTest) + 2 * uint32_t(depthWrite) + 4 * uint32_t(coverageWrap);
    }
    // Null until the variant is built; read it only after waitForPipelineCreation.
    lattice::RenderPipeline *getPipeline(bool depthTest, bool depthWrite, bool coverageWrap) const {
        return pipelines[variantIndex(depthTest, depthWrite, coverageWrap)].get();
    }
    // Joins the creation threads and releases the uber programs; later calls return at once. Two
    // calls must not overlap.
    void waitForPipelineCreation();

    // The variants each creation thread builds, in order (for the tests of the spread).
    const std::vector<std::vector<uint32_t>> &threadVariants() const { return threadVariants_; }

    std::unique_ptr<lattice::RenderPipeline> pipelines[11];
    std::unique_ptr<lattice::RenderPipelineLayout> pipelineLayout;

private:
    void createVariants(uint32_t thread);

    lattice::RenderDevice *device_;
    lattice::RenderMultisampling multisampling_;
    bool highPrecisionColor_ = false;
    std::mutex pipelineMutex_;
    std::condition_variable pipelineCondition_;
    bool firstVariantDone_ = false;
    bool threadsJoined_ = false;
    std::vector<std::vector<uint32_t>> threadVariants_;
    std::vector<std::thread> threads_;
    std::unique_ptr<lattice::RenderShader> vertexShader_;
    std::unique_ptr<lattice::RenderShader> pixelShader_;
};

} // namespace Prism
