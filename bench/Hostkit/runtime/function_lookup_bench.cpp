// Every call through a function pointer in game code goes through get_function. Reported as the
// cost of lookup-and-call relative to calling the same functions straight from an array.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <vector>

#include "recomp/sections.h"
#include "osemu/runtime_state.h"

namespace {

// A side effect in every call, so neither loop's calls can be dropped.
int calls = 0;
void counted(uint8_t*, recomp_context*) { ++calls; }

void BM_FunctionLookupVersusDirectCall(benchmark::State& state) {
    const size_t count = static_cast<size_t>(state.range(0));
    std::vector<recomp::FuncEntry> funcs(count);
    // Function i starts at offset i * 0x40 and is 0x40 bytes long.
    for (size_t i = 0; i < count; ++i) funcs[i] = {counted, static_cast<uint32_t>(i * 0x40), 0x40};
    recomp::SectionTableEntry section{0x1000, 0x80100000, static_cast<uint32_t>(count * 0x40), 0, funcs.data(),
                                      count, nullptr, 0, 0};
    recomp::register_section_tables({&section, 1, 1}, {nullptr, 0});
    recomp::init_overlays();
    // Loads the one section at 0x80100000 so get_function can resolve addresses in it.
    recomp::load_overlays(0x1000, 0x80100000, section.size);

    std::mt19937 random(7);
    std::vector<uint32_t> order(4096);
    // 4096 random indices from a fixed seed; both loops walk the same order, so they call the same
    // functions.
    for (auto& o : order) o = static_cast<uint32_t>(random() % count);
    std::vector<recomp_func_t*> direct(count, counted);

    using clock = std::chrono::steady_clock;
    clock::duration direct_time{}, lookup_time{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        for (uint32_t i : order) direct[i](nullptr, nullptr);
        const auto t1 = clock::now();
        // 0x80100000 + i * 0x40 is the guest address of function i.
        for (uint32_t i : order) get_function(static_cast<int32_t>(0x80100000u + i * 0x40))(nullptr, nullptr);
        const auto t2 = clock::now();
        direct_time += t1 - t0;
        lookup_time += t2 - t1;
    }
    benchmark::DoNotOptimize(calls);
    // The max of 1 avoids a division by zero when the direct loop measures no ticks.
    state.counters["lookup_vs_direct"] =
        static_cast<double>(lookup_time.count()) / static_cast<double>(std::max<clock::rep>(direct_time.count(), 1));
}
// A small table and a large one, to show whether lookup cost grows with the number of functions.
BENCHMARK(BM_FunctionLookupVersusDirectCall)->Arg(64)->Arg(16384);

} // namespace

BENCHMARK_MAIN();
