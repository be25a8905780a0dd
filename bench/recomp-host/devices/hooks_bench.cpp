// The game's memcpy as the host runs it: 64 KiB within RDRAM, with the words lined up and with the
// source one byte off, each reported as a ratio to a plain memcpy of the same bytes in this run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/game_hooks.h"
#include "recomp.h"

namespace {

constexpr uint32_t kBytes = 64 * 1024;
constexpr uint32_t kSource = 0x80100000, kDestination = 0x80200000;

std::vector<uint8_t>& rdram() {
    static std::vector<uint8_t> memory(8u << 20, 0x3C);
    return memory;
}

gpr guest(uint32_t address) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(address))); }

void BM_PlainMemcpy(benchmark::State& state) {
    uint8_t* base = rdram().data();
    for (auto _ : state) {
        std::memcpy(base + (kDestination - 0x80000000u), base + (kSource - 0x80000000u), kBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}
BENCHMARK(BM_PlainMemcpy);

void run_hook(benchmark::State& state, uint32_t source) {
    recomp_context ctx{};
    for (auto _ : state) {
        ctx.r4 = guest(kDestination);
        ctx.r5 = guest(source);
        ctx.r6 = kBytes;
        vurk::vurk_memcpy(rdram().data(), &ctx);
        benchmark::DoNotOptimize(ctx.r2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kBytes);
}

void BM_HookAligned(benchmark::State& state) { run_hook(state, kSource); }
BENCHMARK(BM_HookAligned);

// Source and destination differ modulo 4: no word lines up, so every byte goes singly.
void BM_HookUnaligned(benchmark::State& state) { run_hook(state, kSource + 1); }
BENCHMARK(BM_HookUnaligned);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = times_["BM_PlainMemcpy"];
        if (base <= 0) return;
        for (const char* name : {"BM_HookAligned", "BM_HookUnaligned"})
            if (times_.count(name)) std::printf("%s / BM_PlainMemcpy = %.2f\n", name, times_[name] / base);
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
}
