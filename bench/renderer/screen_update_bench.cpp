// The screen update's picture of a 16-bit 320x240 frame: 153,600 bytes copied out of RDRAM and
// hashed, as a ratio to memcpy of the same bytes in the same run. Goal: within 2x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "prism/screen_update.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_PictureVsMemcpy(benchmark::State &state) {
    constexpr uint32_t RdramSize = 8u << 20;
    constexpr uint32_t Address = 0x00300000;
    constexpr uint32_t Bytes = 320 * 240 * 2;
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

} // namespace

BENCHMARK_MAIN();
