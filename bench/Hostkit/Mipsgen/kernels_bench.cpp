// Speed of translated code: six self-checking C kernels built for the console, translated and
// compiled as game code is, against the same C compiled natively, in the same run. Each kernel
// reports the ratio translated / native, then live / translated (the live generator's code
// against clang -O2 on the C generator's output); a geometric mean closes each group.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>

#include "fixtures/temp_folder.h"
#include "kernel_set.h"

namespace {

struct Built {
    vurk::test::TempFolder folder{"mipsgen-kernels-bench"};
    mipsgen_test::KernelSet set;
    std::string error;
    bool ok = set.build(folder.path(), error) && set.build_live(error);
};

Built& built() {
    static Built instance;
    return instance;
}

// Rounds per call: about a millisecond of native work each.
const std::map<std::string, uint32_t> kRounds = {{"crc32", 16},  {"matmul", 16},         {"sort", 4},
                                                 {"cipher", 8},  {"state_machine", 16}, {"string_search", 8}};

std::map<std::string, double> g_ratios;
std::map<std::string, double> g_live_ratios;

const mipsgen_test::Kernel* find_kernel(Built& b, const std::string& name) {
    for (const auto& k : b.set.kernels())
        if (k.name == name) return &k;
    return nullptr;
}

void BM_Kernel(benchmark::State& state, const std::string& name) {
    Built& b = built();
    if (!b.ok) {
        state.SkipWithError(b.error.c_str());
        return;
    }
    const mipsgen_test::Kernel* kernel = find_kernel(b, name);
    if (kernel == nullptr) {
        state.SkipWithError("no such kernel");
        return;
    }
    const uint32_t rounds = kRounds.at(name);
    using clock = std::chrono::steady_clock;
    clock::duration native{}, translated{};
    for (auto _ : state) {
        // Alternating keeps both sides under the same machine load.
        auto t0 = clock::now();
        const uint32_t expected = kernel->native(rounds);
        auto t1 = clock::now();
        const uint32_t got = b.set.run_translated(*kernel, rounds);
        auto t2 = clock::now();
        native += t1 - t0;
        translated += t2 - t1;
        if (got != expected || expected == 0) {
            state.SkipWithError("the translated kernel gave another answer");
            return;
        }
    }
    const double ratio = std::chrono::duration<double>(translated).count() / std::chrono::duration<double>(native).count();
    g_ratios[name] = ratio;
    state.counters["native_ms"] = std::chrono::duration<double, std::milli>(native).count() / state.iterations();
    state.counters["translated_ms"] = std::chrono::duration<double, std::milli>(translated).count() / state.iterations();
    state.counters["ratio"] = ratio;
}

// Live code against the C translation of the same MIPS build compiled by clang -O2: the ratio
// live / C per kernel.
void BM_LiveKernel(benchmark::State& state, const std::string& name) {
    Built& b = built();
    const mipsgen_test::Kernel* kernel = b.ok ? find_kernel(b, name) : nullptr;
    if (kernel == nullptr) {
        state.SkipWithError(b.ok ? "no such kernel" : b.error.c_str());
        return;
    }
    const uint32_t rounds = kRounds.at(name);
    using clock = std::chrono::steady_clock;
    clock::duration compiled{}, live{};
    for (auto _ : state) {
        auto t0 = clock::now();
        const uint32_t expected = b.set.run_translated(*kernel, rounds);
        auto t1 = clock::now();
        const uint32_t got = b.set.run_live(*kernel, rounds);
        auto t2 = clock::now();
        compiled += t1 - t0;
        live += t2 - t1;
        if (got != expected || expected == 0) {
            state.SkipWithError("the live kernel gave another answer");
            return;
        }
    }
    const double ratio = std::chrono::duration<double>(live).count() / std::chrono::duration<double>(compiled).count();
    g_live_ratios[name] = ratio;
    state.counters["c_ms"] = std::chrono::duration<double, std::milli>(compiled).count() / state.iterations();
    state.counters["live_ms"] = std::chrono::duration<double, std::milli>(live).count() / state.iterations();
    state.counters["ratio"] = ratio;
}

void report_geometric_mean(benchmark::State& state, const std::map<std::string, double>& ratios) {
    for (auto _ : state) {
    }
    if (ratios.size() != kRounds.size()) {
        state.SkipWithError("not every kernel was measured");
        return;
    }
    double log_sum = 0;
    for (const auto& [name, ratio] : ratios) log_sum += std::log(ratio);
    state.counters["ratio"] = std::exp(log_sum / static_cast<double>(ratios.size()));
}

void BM_GeometricMean(benchmark::State& state) { report_geometric_mean(state, g_ratios); }
void BM_LiveGeometricMean(benchmark::State& state) { report_geometric_mean(state, g_live_ratios); }

const bool registered = [] {
    for (const auto& [name, rounds] : kRounds)
        benchmark::RegisterBenchmark(("BM_Kernel/" + name).c_str(), BM_Kernel, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_GeometricMean", BM_GeometricMean)->Iterations(1);
    for (const auto& [name, rounds] : kRounds)
        benchmark::RegisterBenchmark(("BM_LiveKernel/" + name).c_str(), BM_LiveKernel, name)
            ->Unit(benchmark::kMillisecond)
            ->MinTime(1.0);
    benchmark::RegisterBenchmark("BM_LiveGeometricMean", BM_LiveGeometricMean)->Iterations(1);
    return true;
}();

} // namespace

BENCHMARK_MAIN();
