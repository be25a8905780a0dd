// Cost of one buffer-uploader round (submit, wait, the recorded copy and its execution) of 8 MiB
// on the software driver, as a ratio to two plain memcpy of the same bytes in the same run: the
// staging copy and the device's copy, which the software driver also does on the CPU. Goal: 1.5.
//
// Where the time goes (perf, per thread): the "Prism Buffer" thread's copy and the driver's copy
// each cost the CPU time of one baseline memcpy; the rest of the round is the hand-over between
// three threads (owner, "Prism Buffer", the driver's queue thread) and back, which grows with the
// machine's load, so the ratio is only meaningful on an otherwise idle machine.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <vector>

#include "prism/buffer_uploader.h"
#include "prism/command_worker.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

constexpr uint64_t Bytes = 8ull << 20;

void BM_UploaderRoundVsTwoCopies(benchmark::State &state) {
    auto renderInterface = CreateVulkanInterface();
    auto device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device: install Mesa's software Vulkan driver");
        return;
    }
    Prism::CommandWorker worker(device.get(), "Workload Graphics", RenderCommandListType::DIRECT);
    Prism::BufferUploader uploader(device.get());
    std::vector<uint32_t> source(Bytes / 4);
    std::iota(source.begin(), source.end(), 0u);
    std::vector<uint8_t> staging(Bytes), destination(Bytes);
    Prism::BufferUploadTarget target;
    const Prism::BufferUploadJob job{source.data(), 0, Bytes / 4, 4, RenderBufferFlag::STORAGE, {}, &target};

    double uploaderSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        uploader.submit(worker, {job});
        uploader.wait();
        {
            Prism::CommandWorkerExecution execution(worker);
            uploader.recordPreCopyBarriers(worker);
            uploader.recordCopies(worker);
            uploader.recordPostCopyBarriers(worker);
        }
        uploaderSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        std::memcpy(staging.data(), source.data(), Bytes);
        std::memcpy(destination.data(), staging.data(), Bytes);
        benchmark::DoNotOptimize(destination.data());
        copySeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["uploader_to_two_memcpy"] = copySeconds > 0 ? uploaderSeconds / copySeconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(Bytes));
}
BENCHMARK(BM_UploaderRoundVsTwoCopies)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
