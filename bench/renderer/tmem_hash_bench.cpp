// Version-5 TMEM hashing of a 64x32 CI4 texture, whose every palette entry is used, as a ratio to
// one-shot XXH3 of the same number of bytes in the same run. Goal: within 2x. The difference is
// the row-by-row feeding, the palette-use marking of every texel byte and the shape bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include <xxhash.h>

#include "prism/tmem_hash.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_HashCI4VsOneShot(benchmark::State &state) {
    std::vector<uint8_t> tmem(Prism::TMEMSize);
    for (uint32_t i = 0; i < tmem.size(); i++) {
        tmem[i] = uint8_t(i * 37 + 11);
    }
    Prism::TileDescriptor tile;
    tile.fmt = 2;
    tile.siz = 0;
    tile.line = 5; // one padding word per row, so rows are fed one by one
    tile.palette = 1;
    const uint16_t width = 64;
    const uint16_t height = 32;
    size_t fedBytes = 0;
    for (const auto &piece : Prism::tmemHashPieces(tmem.data(), tile, width, height, 0x8000, 5)) {
        fedBytes += piece.size();
    }

    double hashSeconds = 0;
    double oneShotSeconds = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        for (int i = 0; i < 1000; i++) {
            benchmark::DoNotOptimize(Prism::hashTMEM(tmem.data(), tile, width, height, 0x8000, 5));
        }
        hashSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (int i = 0; i < 1000; i++) {
            benchmark::DoNotOptimize(XXH3_64bits(tmem.data(), fedBytes));
        }
        oneShotSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["hash_to_one_shot"] = oneShotSeconds > 0 ? hashSeconds / oneShotSeconds : 0;
    state.SetBytesProcessed(int64_t(state.iterations()) * 1000 * int64_t(fedBytes));
}
BENCHMARK(BM_HashCI4VsOneShot)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
