// What mods cost the game on its hot paths, each against the same work without mods in the same
// run: a hook slot with two hooks and an event with two callbacks against calling the two
// functions straight, and a call that enters a function through its redirected entry against a
// call of the target itself. Goals: at most 3x, 3x and 1.2x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "mods/entry_patch.h"
#include "mods/events.h"
#include "mods/hooks.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Calls per timed half of each iteration.
constexpr int kCallsPerRound = 1024;

// About as much as a small translated function does: a few loads and stores of guest words.
inline void guest_work(uint8_t* rdram, recomp_context* ctx, uint32_t salt) {
    auto* words = reinterpret_cast<uint32_t*>(rdram);
    // The mask keeps base between 0 and 1008, so words[base + 7] stays inside the 4096 words of
    // rdram; r4 = 37 gives base 32.
    const uint32_t base = static_cast<uint32_t>(ctx->r4) & 0x3F0;
    for (uint32_t i = 0; i < 8; ++i) words[base + i] += salt + i;
    ctx->r2 = words[base];
}

// noinline keeps every call a real call, so direct and dispatched paths pay the same call cost.
__attribute__((noinline)) void first(uint8_t* rdram, recomp_context* ctx) { guest_work(rdram, ctx, 1); }
__attribute__((noinline)) void second(uint8_t* rdram, recomp_context* ctx) { guest_work(rdram, ctx, 2); }
__attribute__((noinline)) void redirected(uint8_t* rdram, recomp_context* ctx) { guest_work(rdram, ctx, 3); }
__attribute__((noinline)) void replacement(uint8_t* rdram, recomp_context* ctx) { guest_work(rdram, ctx, 4); }

double ratio(clock_type::duration measured, clock_type::duration baseline) {
    return static_cast<double>(measured.count()) / static_cast<double>(std::max<clock_type::rep>(baseline.count(), 1));
}

// Baseline and measured halves run back to back in each iteration, so both see the same machine
// state; their totals are compared only at the end.
template <typename Baseline, typename Measured>
void compare(benchmark::State& state, const char* counter, Baseline baseline, Measured measured) {
    clock_type::duration base_time{}, measured_time{};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        for (int i = 0; i < kCallsPerRound; ++i) baseline(i);
        const auto t1 = clock_type::now();
        for (int i = 0; i < kCallsPerRound; ++i) measured(i);
        const auto t2 = clock_type::now();
        base_time += t1 - t0;
        measured_time += t2 - t1;
    }
    state.counters[counter] = ratio(measured_time, base_time);
}

std::vector<uint8_t> rdram(0x1000 * 4);
recomp_context ctx{};
// Volatile so the compiler must load the pointer and cannot inline the baseline calls.
recomp_func_t* volatile first_fn = first;
recomp_func_t* volatile second_fn = second;

void BM_RunHookWithTwoHooks(benchmark::State& state) {
    recomp::mods::resize_hook_slots(1);
    recomp::mods::add_hook(0, 0, first);
    recomp::mods::add_hook(0, 1, second);
    compare(
        state, "hook_vs_direct",
        [](int i) {
            ctx.r4 = static_cast<uint64_t>(i);
            first_fn(rdram.data(), &ctx);
            second_fn(rdram.data(), &ctx);
        },
        [](int i) {
            ctx.r4 = static_cast<uint64_t>(i);
            recomp::mods::run_hook(rdram.data(), &ctx, 0);
        });
    // Cleared so later benchmarks run without the two hooks.
    recomp::mods::clear_hook_slots();
    benchmark::DoNotOptimize(rdram.data());
}
BENCHMARK(BM_RunHookWithTwoHooks);

void BM_TriggerEventWithTwoCallbacks(benchmark::State& state) {
    recomp::mods::resize_event_callbacks(1);
    recomp::mods::add_event_callback(0, 0, first);
    recomp::mods::add_event_callback(0, 1, second);
    compare(
        state, "event_vs_direct",
        [](int i) {
            ctx.r4 = static_cast<uint64_t>(i);
            first_fn(rdram.data(), &ctx);
            second_fn(rdram.data(), &ctx);
        },
        [](int i) {
            ctx.r4 = static_cast<uint64_t>(i);
            recomp::mods::recomp_trigger_event(rdram.data(), &ctx, 0);
        });
    recomp::mods::clear_event_callbacks();
    benchmark::DoNotOptimize(rdram.data());
}
BENCHMARK(BM_TriggerEventWithTwoCallbacks);

void BM_CallThroughPatchedEntry(benchmark::State& state) {
    // The entry bytes are saved before patching so they can be put back at the end.
    const recomp::mods::FunctionEntryBytes saved = recomp::mods::read_function_entry(redirected);
    if (!recomp::mods::patch_function_entry(redirected, replacement)) {
        state.SkipWithError("the entry could not be patched");
        return;
    }
    // Static, since the captureless lambdas can only reach globals, and volatile so each call goes
    // through the patched entry.
    static recomp_func_t* volatile patched_fn = redirected;
    static recomp_func_t* volatile target_fn = replacement;
    compare(
        state, "patched_vs_direct",
        [](int i) {
            ctx.r4 = static_cast<uint64_t>(i);
            target_fn(rdram.data(), &ctx);
        },
        [](int i) {
            ctx.r4 = static_cast<uint64_t>(i);
            // Enters redirected, whose entry now leads to replacement; the baseline calls
            // replacement directly.
            patched_fn(rdram.data(), &ctx);
        });
    // Restored so redirected runs its own code again after the benchmark.
    recomp::mods::restore_function_entry(redirected, saved);
    benchmark::DoNotOptimize(rdram.data());
}
BENCHMARK(BM_CallThroughPatchedEntry);

}  // namespace

BENCHMARK_MAIN();
