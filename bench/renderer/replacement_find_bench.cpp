// The lookup the upload thread makes for every new texture once packs are loaded, as a ratio to
// the least it must do in the same run: with two layers of hash version 5, a find in each layer's
// map (goal: within 1.5x of two plain hash-map finds and a copy of the record); with a layer of an
// older version, one TMEM hash of that version on top (goal: within 1.2x of that hash plus the
// finds).
#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>

#include "fixtures/pack_generator.h"
#include "fixtures/temp_folder.h"
#include "null_device.h"
#include "prism/command_worker.h"
#include "prism/replacement_database.h"
#include "prism/shader_library.h"
#include "prism/texture_cache.h"
#include "prism/tmem_hash.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint32_t Entries = 2000;
constexpr int Rounds = 1000;

// A pack of Entries images found by their hash names (1-byte files: nothing here reads them).
void writePack(const std::filesystem::path &folder, uint32_t hashVersion, uint64_t firstHash) {
    vurk::test::PackFiles files;
    const std::string database = "{\"configuration\": {\"hashVersion\": " + std::to_string(hashVersion) +
                                 "}, \"textures\": [";
    std::string entries;
    for (uint32_t i = 0; i < Entries; i++) {
        const std::string name = Prism::hashToString(firstHash + i);
        entries += (i ? ", " : "") + std::string("{\"path\": \"\", \"hashes\": {\"prism\": \"") + name + "\"}}";
        files.push_back({name + ".png", {1}});
    }
    const std::string text = database + entries + "]}";
    files.push_back({"prism.json", {text.begin(), text.end()}});
    vurk::test::writePackFolder(folder, files);
}

struct Cache {
    std::shared_ptr<lattice::NullLog> log = std::make_shared<lattice::NullLog>();
    std::unique_ptr<lattice::RenderInterface> renderInterface = lattice::CreateNullInterface(log);
    std::unique_ptr<lattice::RenderDevice> device = renderInterface->createDevice("");
    Prism::ShaderLibrary library{false, false};
    Prism::CommandWorker direct{device.get(), "Texture Direct", lattice::RenderCommandListType::DIRECT};
    Prism::CommandWorker copy{device.get(), "Texture Copy", lattice::RenderCommandListType::COPY};
    std::unique_ptr<Prism::TextureCache> cache;

    Cache() {
        library.setup(renderInterface.get(), device.get());
        cache = std::make_unique<Prism::TextureCache>(&direct, &copy, 1, &library);
    }
    ~Cache() { cache.reset(); }
};

void findAgainstBaseline(benchmark::State &state, uint32_t olderVersion) {
    vurk::test::TempFolder folder("find-bench");
    writePack(folder / "a", olderVersion, 0x1000);
    writePack(folder / "b", 5, 0x100000);
    Cache c;
    if (!c.cache->loadReplacementDirectories({{folder / "a", ""}, {folder / "b", ""}})) {
        state.SkipWithError("the packs did not load");
        return;
    }
    std::vector<uint8_t> tmem(Prism::TMEMSize);
    for (uint32_t i = 0; i < tmem.size(); i++) tmem[i] = uint8_t(i * 29 + 3);
    Prism::TileDescriptor tile;
    tile.siz = 2;
    tile.line = 4;
    // The baseline's maps hold what the layers hold.
    std::unordered_map<uint64_t, Prism::ResolvedReplacement> plain[2];
    for (uint32_t i = 0; i < Entries; i++) {
        plain[0][0x1000 + i] = {0, 0x1000 + i, Prism::hashToString(uint64_t(0x1000 + i)) + ".png"};
        plain[1][0x100000 + i] = {1, 0x100000 + i, Prism::hashToString(uint64_t(0x100000 + i)) + ".png"};
    }
    const bool rehash = olderVersion < Prism::TMEMHashCurrentVersion;

    std::vector<Prism::ResolvedReplacement> checks;
    checks.reserve(Rounds);
    double findSeconds = 0;
    double baselineSeconds = 0;
    for (auto _ : state) {
        checks.clear();
        auto start = Clock::now();
        for (int i = 0; i < Rounds; i++) {
            // Misses in the later layer, hits in the earlier one when its version is 5 too.
            c.cache->findReplacement(0x1000 + uint64_t(i), 8, 4, 0, tile, tmem, true, checks, 0);
        }
        findSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        checks.clear();
        start = Clock::now();
        for (int i = 0; i < Rounds; i++) {
            uint64_t older = 0x1000 + uint64_t(i);
            if (rehash) older = Prism::hashTMEM(tmem.data(), tile, 8, 4, 0, olderVersion);
            benchmark::DoNotOptimize(plain[1].find(0x1000 + uint64_t(i)));
            const auto found = plain[0].find(older);
            if (found != plain[0].end()) checks.push_back(found->second);
        }
        baselineSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        benchmark::DoNotOptimize(checks.data());
    }
    state.counters["find_to_baseline"] = baselineSeconds > 0 ? findSeconds / baselineSeconds : 0;
}

void BM_FindInVersion5Layers(benchmark::State &state) { findAgainstBaseline(state, 5); }
void BM_FindWithAVersion2Layer(benchmark::State &state) { findAgainstBaseline(state, 2); }

BENCHMARK(BM_FindInVersion5Layers)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FindWithAVersion2Layer)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
