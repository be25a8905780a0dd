// A batch of 256 TMEM textures through the texture cache's upload thread on the software driver,
// decoded to RGBA on the direct queue, as a ratio to the same batch copied only (no decode) in the
// same run: what the decode program adds to a pass. Both include queueing, the copy submission and
// the wait for publication; textures are evicted and released between rounds.
//
// The software driver runs the decode program on the CPU's threads (524288 texels a batch), so
// the ratio is large there and grows with the machine's load: about 28 on an idle 8-core machine,
// 35 to 65 with the machine busy; the copy-only batch stays near 2 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "prism/command_worker.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

constexpr uint32_t BatchSize = 256;

// Queues the batch as one pass, waits for it, then frees every slot again.
double runBatch(Prism::TextureCache &cache, const std::vector<uint8_t> &tmem, bool decode, uint64_t &frame) {
    Prism::TileDescriptor tile;
    tile.fmt = 2;
    tile.siz = 0;
    tile.line = 4;
    const auto start = Clock::now();
    {
        std::lock_guard<std::mutex> lock(cache.uploadQueueMutex);
        for (uint32_t i = 0; i < BatchSize; i++) {
            Prism::TextureUpload upload;
            upload.hash = i + 1;
            upload.creationFrame = frame;
            upload.width = 64;
            upload.height = 32;
            upload.tlut = 0x8000;
            upload.loadTile = tile;
            upload.bytesTMEM = tmem;
            upload.decodeTMEM = decode;
            cache.uploadQueue.push_back(std::move(upload));
        }
    }
    cache.uploadQueueChanged.notify_all();
    cache.waitForUploads();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<uint64_t> evicted;
    frame += 200;
    cache.incrementLock();
    cache.evict(frame, evicted);
    cache.decrementLock();
    return seconds;
}

void BM_DecodeBatchVsCopyBatch(benchmark::State &state) {
    auto renderInterface = CreateVulkanInterface();
    auto device = renderInterface ? renderInterface->createDevice("") : nullptr;
    if (!device) {
        state.SkipWithError("no Vulkan device: install Mesa's software Vulkan driver");
        return;
    }
    Prism::ShaderLibrary library(false, false);
    library.setup(renderInterface.get(), device.get());
    Prism::CommandWorker direct(device.get(), "Texture Direct", RenderCommandListType::DIRECT);
    Prism::CommandWorker copy(device.get(), "Texture Copy", RenderCommandListType::COPY);
    Prism::TextureCache cache(&direct, &copy, 1, &library);
    std::vector<uint8_t> tmem(Prism::TMEMSize);
    for (uint32_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 37 + 11);

    uint64_t frame = 1;
    double decodeSeconds = 0;
    double copySeconds = 0;
    for (auto _ : state) {
        decodeSeconds += runBatch(cache, tmem, true, frame);
        copySeconds += runBatch(cache, tmem, false, frame);
    }
    state.counters["decode_to_copy"] = copySeconds > 0 ? decodeSeconds / copySeconds : 0;
    state.counters["decode_batch_ms"] = decodeSeconds * 1000 / double(state.iterations());
    state.counters["copy_batch_ms"] = copySeconds * 1000 / double(state.iterations());
}
BENCHMARK(BM_DecodeBatchVsCopyBatch)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
