// Cost of releasing objects through the retire queue, as the renderer's caches do when they evict,
// as a ratio to destroying the same objects in place, in the same run. A frame retires a batch
// while three queues have work in flight, then the frame's fences complete and the batch goes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

#include "lattice/retire_queue.h"

namespace {

using Clock = std::chrono::steady_clock;

// Stands for a GPU object: an allocation of its own, destroyed with it.
struct Evicted {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(64);
};

void BM_RetireVsDestroyInPlace(benchmark::State &state) {
    const int perFrame = int(state.range(0));
    lattice::RetireQueue retire;
    const lattice::RetireQueue::QueueId queues[] = {retire.addQueue(), retire.addQueue(), retire.addQueue()};
    double retireSeconds = 0;
    double directSeconds = 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<Evicted>> batch(perFrame);
        for (auto &object : batch) object = std::make_unique<Evicted>();
        uint64_t serials[3];
        for (int q = 0; q < 3; q++) serials[q] = retire.noteSubmission(queues[q]);
        auto start = Clock::now();
        for (auto &object : batch) retire.retire(std::move(object));
        for (int q = 0; q < 3; q++) retire.noteCompleted(queues[q], serials[q]);
        retireSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        for (auto &object : batch) object = std::make_unique<Evicted>();
        start = Clock::now();
        batch.clear();
        directSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    state.counters["retire_to_direct"] = directSeconds > 0 ? retireSeconds / directSeconds : 0;
    state.SetItemsProcessed(int64_t(state.iterations()) * perFrame);
}
BENCHMARK(BM_RetireVsDestroyInPlace)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
