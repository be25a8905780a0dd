// Cost of one hand-over between two game threads (message ping-pong through the scheduler) next
// to a plain ping-pong between two OS threads on the same kind of semaphore, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "osemu/semaphore.h"
#include "osemu/threads.h"

namespace {

constexpr int rounds = 1000;  // two hand-overs each
constexpr uint32_t thread_a = 0x80010000, thread_b = 0x80010200;
constexpr uint32_t queue_a = 0x80020000, queue_b = 0x80020040;
constexpr uint32_t entry_a = 0x80200000, entry_b = 0x80200010;

uint8_t* rdram = nullptr;
osemu::Semaphore go;
osemu::Semaphore done;
// Best of the repetitions: the machine is shared, so the least disturbed run is the fair one.
double game_ns_per_handover = 0;
double plain_ns_per_handover = 0;

void record_best(double& best, double value) {
    if (best == 0 || value < best) {
        best = value;
    }
}

void game_a(uint8_t* mem, recomp_context*) {
    osStartThread(mem, static_cast<int32_t>(thread_b));  // queued: same priority
    while (true) {
        go.wait();
        for (int i = 0; i < rounds; ++i) {
            osSendMesg(mem, queue_b, 1, osemu::os_mesg_block);
            osRecvMesg(mem, queue_a, 0, osemu::os_mesg_block);
        }
        done.signal();
    }
}

void game_b(uint8_t* mem, recomp_context*) {
    while (true) {
        osRecvMesg(mem, queue_b, 0, osemu::os_mesg_block);
        osSendMesg(mem, queue_a, 1, osemu::os_mesg_block);
    }
}

recomp_func_t* lookup(int32_t vram) {
    return static_cast<uint32_t>(vram) == entry_a ? game_a : static_cast<uint32_t>(vram) == entry_b ? game_b : nullptr;
}

void body(uint8_t* mem, uint32_t entry, gpr sp, gpr arg) {
    recomp_context ctx{};
    ctx.r4 = arg;
    ctx.r29 = sp;
    get_function(static_cast<int32_t>(entry))(mem, &ctx);
}

void start_game_threads() {
    rdram = osemu::reserve_rdram();
    osemu::set_function_lookup(lookup);
    osemu::set_game_thread_body(body);
    mark_game_thread();
    osCreateMesgQueue(rdram, queue_a, 0x80030000, 1);
    osCreateMesgQueue(rdram, queue_b, 0x80030100, 1);
    osCreateThread(rdram, static_cast<int32_t>(thread_a), 1, entry_a, 0, 0x80180000, 10);
    osCreateThread(rdram, static_cast<int32_t>(thread_b), 2, entry_b, 0, 0x80181000, 10);
    // Thread A holds the processor (waiting for `go` between batches) and starts B.
    osStartThread(rdram, static_cast<int32_t>(thread_a));
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_GameThreadHandover(benchmark::State& state) {
    static bool started = (start_game_threads(), true);
    (void)started;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        go.signal();
        done.wait();
    }
    const double handovers = static_cast<double>(state.iterations()) * rounds * 2;
    record_best(game_ns_per_handover, seconds_since(start) * 1e9 / handovers);
    state.SetItemsProcessed(static_cast<int64_t>(handovers));
}

void BM_PlainSemaphorePingPong(benchmark::State& state) {
    static osemu::Semaphore ping;
    static osemu::Semaphore pong;
    static osemu::Semaphore plain_go;
    static osemu::Semaphore plain_done;
    static bool started = [] {
        std::thread([] {
            while (true) {
                plain_go.wait();
                for (int i = 0; i < rounds; ++i) {
                    ping.signal();
                    pong.wait();
                }
                plain_done.signal();
            }
        }).detach();
        std::thread([] {
            while (true) {
                ping.wait();
                pong.signal();
            }
        }).detach();
        return true;
    }();
    (void)started;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        plain_go.signal();
        plain_done.wait();
    }
    const double handovers = static_cast<double>(state.iterations()) * rounds * 2;
    record_best(plain_ns_per_handover, seconds_since(start) * 1e9 / handovers);
    state.SetItemsProcessed(static_cast<int64_t>(handovers));
}

BENCHMARK(BM_PlainSemaphorePingPong)->UseRealTime()->MinTime(0.1)->Repetitions(10);
BENCHMARK(BM_GameThreadHandover)->UseRealTime()->MinTime(0.1)->Repetitions(10);

}  // namespace

int main(int argc, char** argv) {
    // Alternate the two so that a busy moment of the machine does not fall on one side only.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    if (game_ns_per_handover > 0 && plain_ns_per_handover > 0) {
        printf("hand-over: game threads %.1f ns, plain semaphores %.1f ns, ratio %.2f (goal <= 1.5)\n",
               game_ns_per_handover, plain_ns_per_handover, game_ns_per_handover / plain_ns_per_handover);
    }
    fflush(stdout);
    // The ping-pong threads never end.
    _exit(0);
}
