// The upload of a framebuffer the game's CPU changed: its bytes turned into console order and
// compared with the previous upload to count the changed pixels, as a ratio to what any upload
// must cost, the byte swap alone into the same buffer, measured in the same run over the same
// bytes. A 16-bit 320 x 240 framebuffer with a few changed pixels per upload. Goal 2.5: the
// comparison reads the previous upload beside the new bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "prism/framebuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t Width = 320;
constexpr uint32_t Height = 240;
constexpr uint32_t Bytes = Width * Height * 2;

void BM_ChangedPixelCountVsByteSwap(benchmark::State &bench) {
    std::vector<uint8_t> rdram(Bytes);
    for (uint32_t i = 0; i < Bytes; i++) {
        rdram[i] = uint8_t(i * 31 + (i >> 9));
    }
    Prism::Framebuffer fb;
    fb.pixelSize = 2;
    fb.width = Width;
    fb.uploadRdram(nullptr, nullptr, rdram.data(), 0, Height, 0, true, nullptr);
    std::vector<uint8_t> swapped(Bytes);

    double uploadSeconds = 0, swapSeconds = 0;
    uint64_t changed = 0, uploads = 0;
    uint32_t at = 0;
    for (auto _ : bench) {
        // A few pixels change between uploads, as a CPU-drawn cursor or counter would.
        for (uint32_t i = 0; i < 16; i++) {
            rdram[(at + i * 4099) % Bytes] ^= 0x5A;
        }
        at += 977;
        auto start = Clock::now();
        changed += fb.uploadRdram(nullptr, nullptr, rdram.data(), 0, Height, 0, false, nullptr);
        uploadSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        uploads++;

        start = Clock::now();
        for (uint32_t i = 0; i < Bytes; i += 4) {
            uint32_t v;
            std::memcpy(&v, rdram.data() + i, 4);
            v = __builtin_bswap32(v);
            std::memcpy(swapped.data() + i, &v, 4);
        }
        benchmark::DoNotOptimize(swapped.data());
        benchmark::ClobberMemory();
        swapSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (changed == 0 || changed > uploads * 16) {
        bench.SkipWithError("the changed pixels were not counted");
        return;
    }
    bench.counters["upload_to_swap"] = swapSeconds > 0 ? uploadSeconds / swapSeconds : 0;
    bench.SetBytesProcessed(int64_t(bench.iterations()) * Bytes);
}
BENCHMARK(BM_ChangedPixelCountVsByteSwap);

} // namespace
BENCHMARK_MAIN();
