// The match cache's answer for a key seen before, as a ratio to what such an answer must at least
// cost: one XXH3 of the key and one hash-map find of the hash, measured in the same run over the
// same keys. Goal 1.5. The library holds presets of every test kind, though a seen key never
// walks it.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <chrono>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/preset_draw_call.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t KeyCount = 4096; // distinct draw calls of a busy frame, many frames over

std::vector<Prism::DrawCallKey> makeKeys() {
    std::vector<Prism::DrawCallKey> keys(KeyCount);
    for (uint32_t i = 0; i < KeyCount; i++) {
        keys[i].tmemHashes[0] = 0x9E3779B97F4A7C15ull * (i + 1);
        keys[i].tmemHashes[1] = i % 3 == 0 ? 0 : 0xC2B2AE3D27D4EB4Full * (i + 7);
        keys[i].combineL = i * 17;
        keys[i].combineH = 0xFFFFFFFFu - i;
        keys[i].otherModeL = 0x00552078u ^ (i & 0xF0);
        keys[i].otherModeH = 0x00102C00u;
        keys[i].geometryMode = 0x00220405u | (i & 1);
    }
    return keys;
}

void BM_MatchSeenKeyVsHashAndFind(benchmark::State &bench) {
    const std::vector<Prism::DrawCallKey> keys = makeKeys();
    Prism::PresetMaterialLibrary materials;
    Prism::PresetDrawCallLibrary library;
    for (uint32_t i = 0; i < 64; i++) {
        const std::string material = "material" + std::to_string(i % 8);
        materials[material].description.specularExponent = float(i);
        Prism::PresetDrawCall &preset = library["preset" + std::to_string(i)];
        preset.key = keys[i * 37 % KeyCount];
        preset.mask = Prism::DrawCallMask::all;
        preset.mask.attribute = i % 2 ? Prism::attributeBit(Prism::DrawAttribute::Texture)
                                      : Prism::attributeBit(Prism::DrawAttribute::Combine);
        preset.materialPresetName = material;
    }
    Prism::PresetMatchCache cache;
    std::unordered_map<uint64_t, uint32_t> baseline;
    for (const Prism::DrawCallKey &key : keys) {
        baseline.emplace(key.hash(), uint32_t(cache.match(library, key, materials).size()));
    }

    double matchSeconds = 0, baselineSeconds = 0;
    uint64_t matchSink = 0, baselineSink = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        for (const Prism::DrawCallKey &key : keys) {
            matchSink += cache.match(library, key, materials).size();
        }
        benchmark::DoNotOptimize(matchSink);
        matchSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (const Prism::DrawCallKey &key : keys) {
            baselineSink += baseline.find(XXH3_64bits(&key, sizeof(key)))->second;
        }
        benchmark::DoNotOptimize(baselineSink);
        baselineSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    if (matchSink != baselineSink) {
        bench.SkipWithError("the cache and the baseline disagree on the matches");
        return;
    }
    bench.counters["match_to_hash_and_find"] = baselineSeconds > 0 ? matchSeconds / baselineSeconds : 0;
    bench.SetItemsProcessed(int64_t(bench.iterations()) * KeyCount);
}
BENCHMARK(BM_MatchSeenKeyVsHashAndFind);

} // namespace

BENCHMARK_MAIN();
