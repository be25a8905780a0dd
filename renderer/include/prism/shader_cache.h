// Turns the descriptions of draw calls into specialised raster pipelines, one per distinct
// description, on background "Prism Shader" workers, and keeps them until `reset`. Nothing waits
// for a specialised pipeline: until it lands, draws use the uber pipelines the cache owns.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "lattice/render_interface.h"
#include "prism/raster_shader.h"
#include "prism/spirv_constant_folder.h"
#include "prism/uber_raster_pipelines.h"

namespace Prism {

class ShaderLibrary;

struct ShaderThreadCounts {
    uint32_t workers;
    uint32_t uber;
};
// From the number of hardware threads (0 counts as 1): half of them for the workers, at least one;
// all but two for the uber pipelines, at least one.
ShaderThreadCounts shaderThreadCounts(uint32_t hardwareThreads);

class ShaderCache {
public:
    // How one description becomes a specialised shader; the tests put a failing one in.
    using Builder = std::unique_ptr<SpecializedRasterShader> (*)(ShaderCache &cache,
                                                                 const ShaderDescription &description);

    ShaderCache(uint32_t threadCount, uint32_t uberThreadCount);
    ShaderCache(const ShaderCache &) = delete;
    ShaderCache &operator=(const ShaderCache &) = delete;
    ~ShaderCache();

    // Must run before the first submit, and again (after waitForIdle and reset) for a new
    // multisampling description.
    void setup(lattice::RenderDevice *device, lattice::RenderShaderFormat format, const ShaderLibrary &library,
               const lattice::RenderMultisampling &multisampling);
    void submit(const ShaderDescription &description);
    // Null until a worker has built the description's shader.
    SpecializedRasterShader *getGPUShader(const ShaderDescription &description);
    uint32_t getSpecializedShaderCount();
    // Drops every queued description (their keys stay submitted) and returns once no worker is busy.
    void waitForIdle();
    void reset();

    struct Counters {
        uint32_t submitted, queued, threads, compiled;
    };
    Counters counters();

    UberRasterPipelines *uberPipelines() { return uberPipelines_.get(); }
    void setBuilder(Builder builder) { builder_ = builder; }

    // Read by the builder.
    lattice::RenderDevice *device = nullptr;
    lattice::RenderShaderFormat shaderFormat = lattice::RenderShaderFormat::UNKNOWN;
    lattice::RenderMultisampling multisampling;
    SpirvShader rasterSpirvShaders[RasterSpirvSlotCount];

private:
    struct Thread {
        std::thread thread;
        std::atomic<bool> running{false};
    };
    void workerLoop(Thread &self);

    std::unique_ptr<UberRasterPipelines> uberPipelines_;
    std::mutex submittedMutex_;
    std::unordered_map<uint64_t, bool> submittedKeys_;
    std::mutex queueMutex_;
    std::condition_variable queueCondition_;
    std::deque<ShaderDescription> descriptionQueue_;
    int32_t activeWorkers_;
    std::mutex shaderMapMutex_;
    std::unordered_map<uint64_t, std::unique_ptr<SpecializedRasterShader>> shaderMap_;
    std::vector<std::unique_ptr<Thread>> threads_;
    const uint32_t threadCount_;
    const uint32_t uberThreadCount_;
    Builder builder_;
};

} // namespace Prism
