// Cost of one hand-over between two game threads next to a plain ping-pong between two OS threads
// on the same kind of semaphore, in the same run. Two game-thread forms: a message ping-pong
// through the queues (how game threads usually hand over) and the bare scheduler (a thread
// starts a more urgent one, which stops itself again).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "osemu/semaphore.h"
#include "osemu/threads.h"

namespace {

// Each round is one hand-over each way, so a batch of 1000 rounds counts 2000.
constexpr int rounds = 1000;  // two hand-overs each
// Guest addresses of the three thread structures and the two queues; the entry values are only
// keys into the function table.
constexpr uint32_t director = 0x80010000, echo = 0x80010200, stopper = 0x80010400;
constexpr uint32_t queue_to_director = 0x80020000, queue_to_echo = 0x80020040;
constexpr uint32_t entry_director = 0x80200000, entry_echo = 0x80200010, entry_stopper = 0x80200020;

// Atomic because the benchmark thread writes it and the director thread reads it.
enum class Mode { messages, start_stop };

uint8_t* rdram = nullptr;
std::atomic<Mode> mode{Mode::messages};
// go starts one batch in the director; done tells the benchmark thread it has finished.
osemu::Semaphore go;
osemu::Semaphore done;

// Best of the repetitions: the machine is shared, so the least disturbed run is the fair one.
double messages_ns = 0;
double start_stop_ns = 0;
double plain_ns = 0;

// Zero means nothing has been recorded yet, so the first value is always taken.
void record_best(double& best, double value) {
    if (best == 0 || value < best) {
        best = value;
    }
}

// Holds the processor between batches while it waits for the benchmark.
void director_thread(uint8_t* mem, recomp_context*) {
    // Echo has the director's priority 10, so it waits until the director blocks on a queue.
    osStartThread(mem, static_cast<int32_t>(echo));  // same priority: queued
    while (true) {
        go.wait();
        if (mode == Mode::messages) {
            for (int i = 0; i < rounds; ++i) {
                // Each queue holds one message: the director's send wakes echo, its receive blocks
                // and hands echo the processor, and echo's reply hands it back.
                osSendMesg(mem, queue_to_echo, 1, osemu::os_mesg_block);
                osRecvMesg(mem, queue_to_director, 0, osemu::os_mesg_block);
            }
        } else {
            for (int i = 0; i < rounds; ++i) {
                // The stopper's priority 20 is above the director's 10, so it runs at once; its
                // stop call hands the processor back.
                osStartThread(mem, static_cast<int32_t>(stopper));
            }
        }
        done.signal();
    }
}

void echo_thread(uint8_t* mem, recomp_context*) {
    while (true) {
        osRecvMesg(mem, queue_to_echo, 0, osemu::os_mesg_block);
        osSendMesg(mem, queue_to_director, 1, osemu::os_mesg_block);
    }
}

void stopper_thread(uint8_t* mem, recomp_context*) {
    while (true) {
        // Loops because each later osStartThread resumes it just after this call.
        osStopThread(mem, 0);
    }
}


// Runs a game thread: a fresh context with the argument in r4 and the stack in r29, then the
// function registered for its entry.
void body(uint8_t* mem, uint32_t entry, gpr sp, gpr arg) {
    recomp_context ctx{};
    ctx.r4 = arg;
    ctx.r29 = sp;
    get_function(static_cast<int32_t>(entry))(mem, &ctx);
}

void start_game_threads() {
    // The static initializer runs this once, for all three game-thread benchmarks and all their
    // repetitions.
    static const bool started = [] {
        rdram = osemu::reserve_rdram();
        osemu::function_table().set(entry_director, director_thread);
        osemu::function_table().set(entry_echo, echo_thread);
        osemu::function_table().set(entry_stopper, stopper_thread);
        // Set before any thread is created or started, since starting a thread runs its body.
        osemu::set_game_thread_body(body);
        mark_game_thread();
        osCreateMesgQueue(rdram, queue_to_director, 0x80030000, 1);
        osCreateMesgQueue(rdram, queue_to_echo, 0x80030100, 1);
        // Director and echo run at priority 10 and the stopper at 20; the stopper is created here
        // but started only by the director.
        osCreateThread(rdram, static_cast<int32_t>(director), 1, entry_director, 0, 0x80180000, 10);
        osCreateThread(rdram, static_cast<int32_t>(echo), 2, entry_echo, 0, 0x80181000, 10);
        osCreateThread(rdram, static_cast<int32_t>(stopper), 3, entry_stopper, 0, 0x80182000, 20);
        osStartThread(rdram, static_cast<int32_t>(director));
        return true;
    }();
    (void)started;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void run_game_batches(benchmark::State& state, Mode batch_mode, double& best) {
    start_game_threads();
    // Set before go.signal, and never during a batch because each iteration waits on done.
    mode = batch_mode;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        go.signal();
        done.wait();
    }
    // E.g. 5 iterations give 5 * 1000 * 2 = 10000 hand-overs, and the whole elapsed time is
    // divided by that count in nanoseconds.
    const double handovers = static_cast<double>(state.iterations()) * rounds * 2;
    record_best(best, seconds_since(start) * 1e9 / handovers);
    state.SetItemsProcessed(static_cast<int64_t>(handovers));
}

void BM_GameThreadMessages(benchmark::State& state) {
    run_game_batches(state, Mode::messages, messages_ns);
}

void BM_GameThreadStartStop(benchmark::State& state) {
    run_game_batches(state, Mode::start_stop, start_stop_ns);
}

void BM_PlainSemaphorePingPong(benchmark::State& state) {
    static osemu::Semaphore ping;
    static osemu::Semaphore pong;
    static osemu::Semaphore plain_go;
    static osemu::Semaphore plain_done;
    // Two detached OS threads, started once and living for the whole process: the first plays the
    // director's part, the second echo's.
    static const bool started = [] {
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
    record_best(plain_ns, seconds_since(start) * 1e9 / handovers);
    state.SetItemsProcessed(static_cast<int64_t>(handovers));
}

// Ten repetitions each; record_best keeps the fastest per-hand-over time across them.
BENCHMARK(BM_PlainSemaphorePingPong)->UseRealTime()->MinTime(0.1)->Repetitions(10);
BENCHMARK(BM_GameThreadMessages)->UseRealTime()->MinTime(0.1)->Repetitions(10);
BENCHMARK(BM_GameThreadStartStop)->UseRealTime()->MinTime(0.1)->Repetitions(10);

}  // namespace

int main(int argc, char** argv) {
    // Alternate the benchmarks so that a busy moment of the machine does not fall on one only.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Placed right after the program name, as if typed first on the command line.
    args.insert(args.begin() + 1, interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    if (plain_ns > 0) {
        printf("hand-over, best run: plain semaphores %.1f ns\n", plain_ns);
        if (messages_ns > 0) {
            printf("  game threads, message queues: %.1f ns, ratio %.2f (goal <= 1.5)\n", messages_ns,
                   messages_ns / plain_ns);
        }
        if (start_stop_ns > 0) {
            printf("  game threads, start and stop: %.1f ns, ratio %.2f (goal <= 1.5)\n", start_stop_ns,
                   start_stop_ns / plain_ns);
        }
    }
    // Needed because _exit skips the flushing of stdio buffers.
    fflush(stdout);
    // The ping-pong threads never end.
    _exit(0);
}
