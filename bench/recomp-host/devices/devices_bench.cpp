// The two per-frame paths of the devices: one audio callback's worth of ring output and one port's
// pad state. Each is reported as a ratio to a plain copy of the same amount of data measured in the
// same run, so the numbers compare across machines.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "devices/audio_ring.h"
#include "devices/pads.h"

namespace {

constexpr size_t kCallbackFrames = 512;

void BM_CopyBaseline(benchmark::State& state) {
    std::vector<int16_t> in(kCallbackFrames * 2, 1234), out(kCallbackFrames * 2);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size() * sizeof(int16_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyBaseline);

void BM_RingCallback(benchmark::State& state) {
    vurk::AudioRing ring;
    std::vector<int16_t> in(kCallbackFrames * 2, 1234), out(kCallbackFrames * 2);
    for (auto _ : state) {
        ring.write(in.data(), kCallbackFrames);
        ring.render(out.data(), kCallbackFrames, 200, true);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_RingCallback);

void BM_PortState(benchmark::State& state) {
    uint16_t buttons;
    float x, y;
    for (auto _ : state) {
        vurk::compute_port_state(nullptr, false, buttons, x, y);
        benchmark::DoNotOptimize(buttons);
    }
}
BENCHMARK(BM_PortState);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double base = times_["BM_CopyBaseline"];
        if (base <= 0) return;
        for (const char* name : {"BM_RingCallback", "BM_PortState"})
            if (times_.count(name)) std::printf("%s / BM_CopyBaseline = %.2f\n", name, times_[name] / base);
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
