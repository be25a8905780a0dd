// The screen update against plain copies of the same bytes, measured in the same run:
// - its picture of a 16-bit 320x240 frame: 153,600 bytes copied out of RDRAM and hashed, against
//   memcpy of the same bytes. Goal: within 2x.
// - its upload of the shown framebuffer when the game's CPU changed a few of its pixels since the
//   renderer drew it: the bytes hashed, turned into console order and compared with the last
//   upload, copied into the upload's staging buffer and the GPU work recorded and run (on the
//   recording null device, whose log is emptied outside the timing), against a plain copy of the
//   same bytes into a staging buffer. Goal: within 2x.
//
// Where the upload's time goes: three passes over the bytes that no upload can skip (the hash
// that finds the change, the byte swap compared with the last upload, the staging copy), about a
// copy's time each; the rest is the recording of the GPU work, which on the null device formats
// one log line a command, and the submission and wait that read the GPU's count of changed pixels.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/present_queue.h"
#include "prism/screen_update.h"
#include "prism/shader_library.h"
#include "prism/state.h"
#include "prism/workload_queue.h"

namespace {

using namespace lattice;
using Clock = std::chrono::steady_clock;

constexpr uint32_t Width = 320, Height = 240;
constexpr uint32_t Bytes = Width * Height * 2;

void BM_PictureVsMemcpy(benchmark::State &state) {
    constexpr uint32_t RdramSize = 8u << 20;
    constexpr uint32_t Address = 0x00300000;
    std::vector<uint8_t> rdram(RdramSize);
    for (uint32_t i = 0; i < RdramSize; i++) {
        rdram[i] = uint8_t(i * 37 + 11);
    }
    std::vector<uint8_t> picture;
    std::vector<uint8_t> copy(Bytes);
    double pictureSeconds = 0;
    double memcpySeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < 100; i++) {
            uint64_t hash = 0;
            benchmark::DoNotOptimize(Prism::copyPicture(rdram.data(), RdramSize, Address, Bytes, picture, hash));
            benchmark::DoNotOptimize(hash);
        }
        pictureSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (int i = 0; i < 100; i++) {
            std::memcpy(copy.data(), rdram.data() + Address, Bytes);
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        memcpySeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["picture_to_memcpy"] = memcpySeconds > 0 ? pictureSeconds / memcpySeconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * 100 * Bytes);
}
BENCHMARK(BM_PictureVsMemcpy)->Unit(benchmark::kMicrosecond);

RenderDeviceCapabilities indexing() {
    RenderDeviceCapabilities capabilities;
    capabilities.descriptorIndexing = true;
    return capabilities;
}

void noInterruptCheck() {}

// What the present thread does once it has drawn an entry's uploads: their pool entries are free.
void releaseUploads(Prism::PresentQueue &presents, Prism::Present &entry) {
    for (const Prism::FramebufferOperation &operation : entry.framebufferOperations) {
        presents.changePool.release(operation.changesId);
    }
    entry.framebufferOperations.clear();
}

void BM_ChangedFramebufferUploadVsStagingCopy(benchmark::State &bench) {
    constexpr uint32_t RdramSize = 8u << 20;
    constexpr uint32_t Address = 0x00300000;
    const std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    const std::unique_ptr<RenderInterface> nullInterface = CreateNullInterface(log, indexing());
    const std::unique_ptr<RenderDevice> device = nullInterface->createDevice("");
    // The null interface answers SPIR-V, the form the shader library's programs come in.
    Prism::ShaderLibrary library(false, false);
    library.setup(nullInterface.get(), device.get());
    Prism::CommandWorker worker(device.get(), "Framebuffer Graphics", RenderCommandListType::DIRECT);

    std::vector<uint8_t> rdram(RdramSize);
    for (uint32_t i = 0; i < RdramSize; i++) {
        rdram[i] = uint8_t(i * 31 + (i >> 9));
    }
    uint32_t mi = 0;
    Prism::WorkloadQueue workloads;
    Prism::PresentQueue presents;
    {
        Prism::State state(rdram.data(), RdramSize, &mi, &noInterruptCheck);
        Prism::StateContext context;
        context.device = device.get();
        context.framebufferGraphicsWorker = &worker;
        context.shaderLibrary = &library;
        context.workloadQueue = &workloads;
        context.presentQueue = &presents;
        state.setup(context);
        // What the renderer knows of the framebuffer after drawing and writing it back.
        Prism::Framebuffer &fb = state.framebufferManager.getOrCreate(Address, 2, Width, Height);
        fb.rdramBytes = Bytes;
        fb.uploadRdram(&worker, nullptr, rdram.data() + Address, 0, Height, 0, true, &library);
        state.framebufferManager.hashUsedFramebuffers(rdram.data(), RdramSize);
        Prism::Present entry;

        const std::unique_ptr<RenderBuffer> staging =
            device->createBuffer(RenderBufferDesc::Make(Bytes, RenderHeapType::UPLOAD));
        double updateSeconds = 0, copySeconds = 0;
        uint64_t uploads = 0;
        uint32_t at = 0;
        for (auto _ : bench) {
            bench.PauseTiming();
            // A few pixels change between screen updates, as a CPU-drawn cursor or counter would.
            for (uint32_t i = 0; i < 16; i++) {
                rdram[Address + (at + i * 4099) % Bytes] ^= 0x5A;
            }
            at += 977;
            log->clear();
            bench.ResumeTiming();

            auto start = Clock::now();
            uploads += state.uploadShownFramebuffer(entry, Address, Width, 2) ? 1 : 0;
            updateSeconds += std::chrono::duration<double>(Clock::now() - start).count();
            bench.PauseTiming();
            releaseUploads(presents, entry);
            bench.ResumeTiming();

            start = Clock::now();
            void *mapped = staging->map();
            std::memcpy(mapped, rdram.data() + Address, Bytes);
            staging->unmap();
            benchmark::DoNotOptimize(mapped);
            benchmark::ClobberMemory();
            copySeconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        if (uploads != uint64_t(bench.iterations())) {
            bench.SkipWithError("a screen update did not upload the changed framebuffer");
        }
        bench.counters["upload_to_staging_copy"] = copySeconds > 0 ? updateSeconds / copySeconds : 0;
        bench.SetBytesProcessed(int64_t(bench.iterations()) * Bytes);
    }
}
BENCHMARK(BM_ChangedFramebufferUploadVsStagingCopy)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
