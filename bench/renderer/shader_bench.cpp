// The raster shaders' hot paths, each as a ratio to a baseline measured in the same run:
// specialising the raster pixel module against copying its words (what the specialiser must do
// at the least), and a shader-cache lookup against a plain hash-map find of a key (goal: within
// 1.5 times); and the eight uber variants built on the uber threads against the same eight on one
// thread, on the machine's Vulkan device (the software driver here), with the wall time of the
// threaded build reported too.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <unordered_map>
#include <vector>

#include "null_device.h"
#include "prism/raster_programs.h"
#include "prism/raster_shader.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"
#include "prism/spirv_constant_folder.h"
#include "prism/uber_raster_pipelines.h"

namespace {

using Clock = std::chrono::steady_clock;

// Parses the raster pixel program once, before timing, so each iteration times only the fold of
// five constants into a reused output vector and then a plain copy of the program's bytes. The two
// times are summed separately across iterations.
void BM_SpecializeVsCopy(benchmark::State &bench) {
    const Prism::RasterProgram program = Prism::rasterSpecializedProgram(2);
    Prism::SpirvShader shader;
    Prism::SpirvConstantFolder::parse(shader, program.words, program.size);
    // The count 5 passed to fold below must match this array's length; each entry pairs an index
    // from 0 to 4 with its value.
    const Prism::SettableConstantValue constants[5] = {
        {0, {0x0C184241}}, {1, {0x00102000}}, {2, {0x00262A60}}, {3, {0x150C937F}}, {4, {0x8}}};
    std::vector<uint8_t> output, copy(program.size);
    double specializeSeconds = 0, copySeconds = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        Prism::SpirvConstantFolder::fold(shader, constants, 5, output, true);
        benchmark::DoNotOptimize(output.data());
        specializeSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        // program.size is used as a byte count, both for this copy and for SetBytesProcessed, and
        // the copy vector is sized to match it.
        std::memcpy(copy.data(), program.words, program.size);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
        copySeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    // When the summed copy time is zero the ratio is reported as 0 rather than dividing by zero;
    // the same guard appears in each counter below.
    bench.counters["specialize_to_copy"] = copySeconds > 0 ? specializeSeconds / copySeconds : 0;
    bench.SetBytesProcessed(int64_t(bench.iterations()) * int64_t(program.size));
}
BENCHMARK(BM_SpecializeVsCopy)->Unit(benchmark::kMicrosecond);

// Submits 256 descriptions to a shader cache on the null device, then times getGPUShader over all
// of them against plain finds over keys taken from a separate map.
void BM_CacheLookupVsHashMapFind(benchmark::State &bench) {
    constexpr uint32_t Descriptions = 256;
    auto log = std::make_shared<lattice::NullLog>();
    auto renderInterface = lattice::CreateNullInterface(log);
    auto device = renderInterface->createDevice("");
    Prism::ShaderLibrary library(false, false);
    Prism::ShaderCache cache(2, 2);
    cache.setup(device.get(), lattice::RenderShaderFormat::DXBC, library, lattice::RenderMultisampling{});
    std::vector<Prism::ShaderDescription> descriptions;
    std::unordered_map<uint64_t, int> plain;
    for (uint32_t i = 0; i < Descriptions; ++i) {
        // Each description differs from the others in its first three fields through i. The plain
        // map's key mixes the cache key with i.
        descriptions.push_back({i, ~i, i * 7, 0, 0x8});
        cache.submit(descriptions.back());
        plain.emplace(Prism::shaderDescriptionKey(descriptions.back()) * 31 + i, int(i));
    }
    while (cache.getSpecializedShaderCount() < Descriptions) std::this_thread::yield();
    std::vector<uint64_t> keys;
    // Keys are read back from the map itself, so every timed find hits. Their count is the number
    // of entries emplace actually inserted.
    for (const auto &entry : plain) keys.push_back(entry.first);

    double cacheSeconds = 0, mapSeconds = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        for (const Prism::ShaderDescription &d : descriptions) benchmark::DoNotOptimize(cache.getGPUShader(d));
        cacheSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (uint64_t key : keys) benchmark::DoNotOptimize(plain.find(key));
        mapSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench.counters["lookup_to_find"] = mapSeconds > 0 ? cacheSeconds / mapSeconds : 0;
    bench.SetItemsProcessed(int64_t(bench.iterations()) * Descriptions);
}
BENCHMARK(BM_CacheLookupVsHashMapFind)->Unit(benchmark::kMicrosecond);

// Skips with an error when no Vulkan interface or device can be created. Otherwise each iteration
// builds the uber pipelines twice, once with counts.uber threads and once with one thread.
void BM_UberThreadsVsOneThread(benchmark::State &bench) {
    auto renderInterface = lattice::CreateVulkanInterface();
    auto device = renderInterface != nullptr ? renderInterface->createDevice("") : nullptr;
    if (device == nullptr) {
        bench.SkipWithError("no Vulkan device");
        return;
    }
    Prism::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    const Prism::ShaderThreadCounts counts = Prism::shaderThreadCounts(std::thread::hardware_concurrency());
    double allSeconds = 0, oneSeconds = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        {
            // The scoped block puts the destructor of UberRasterPipelines inside the timed span
            // along with construction and the wait.
            Prism::UberRasterPipelines uber(device.get(), lattice::RenderShaderFormat::SPIRV,
                                            lattice::RenderMultisampling{}, library, counts.uber);
            uber.waitForPipelineCreation();
        }
        allSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        // The same eight on one thread.
        start = Clock::now();
        {
            Prism::UberRasterPipelines uber(device.get(), lattice::RenderShaderFormat::SPIRV,
                                            lattice::RenderMultisampling{}, library, 1);
            uber.waitForPipelineCreation();
        }
        oneSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench.counters["threads_to_one_thread"] = oneSeconds > 0 ? allSeconds / oneSeconds : 0;
    // The average wall time of one threaded build per iteration, in seconds.
    bench.counters["eight_seconds"] = allSeconds / double(bench.iterations());
    bench.counters["uber_threads"] = counts.uber;
}
// Runs a fixed two iterations, each of which builds the full set twice.
BENCHMARK(BM_UberThreadsVsOneThread)->Unit(benchmark::kMillisecond)->Iterations(2);

} // namespace

BENCHMARK_MAIN();
