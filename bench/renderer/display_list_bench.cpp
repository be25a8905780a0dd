// The display-list walk and microcode identification, each as a ratio to a baseline measured in
// the same run:
// - the walk over one million commands (G_SPNOOP, G_SETPRIMCOLOR and G_RDPPIPESYNC in turn)
//   against a loop that reads the same words and calls through a 256-entry function table;
//   goal 1.5;
// - identification's streaming hash over databases shaped like the real ones (about a hundred
//   rows per segment over a few dozen prefix sizes) against one-shot XXH3 of the same bytes;
//   goal 1.2.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "fixtures/dl_builder.h"
#include "fixtures/microcode_segments.h"
#include "prism/display_list_processor.h"
#include "prism/microcode_database.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint32_t RdramSize = 32u << 20;
constexpr uint32_t Text = 0x00010000, Data = 0x00014000;
constexpr uint32_t TextSize = 0x18D0, DataSize = 0xFC0;
constexpr uint32_t ListStart = 0x00100000;
constexpr uint32_t CommandCount = 1000000;

void noInterruptCheck() {}

// A renderer's display-list core over a synthetic F3DEX2 microcode.
struct Core {
    uint8_t *rdram = dlb_rdram_create(RdramSize);
    uint32_t miRegister = 0;
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    Prism::MicrocodeDatabase database;
    std::unique_ptr<Prism::State> state;

    // Rows shaped like the real databases: 94 text rows over 31 prefix sizes up to the largest
    // text prefix, 105 data rows over 15 sizes up to the largest data prefix; only the largest
    // of each matches.
    Core() {
        fixtures::writeMicrocodeSegment(rdram, Text, TextSize, 3);
        fixtures::writeMicrocodeSegment(rdram, Data, DataSize, 4);
        std::string rows;
        addRows(rows, true, Text, TextSize, 31, 94);
        addRows(rows, false, Data, DataSize, 15, 105);
        database.loadText(rows, "bench rows");
        state = std::make_unique<Prism::State>(rdram, RdramSize, &miRegister, &noInterruptCheck);
        Prism::StateContext context;
        context.processor = &processor;
        context.workloadQueue = &queue;
        state->setup(context);
        processor.setup(state.get());
        processor.gbiManager.useDatabase(&database);
        state->rdp->commandRecord = processor.gbiManager.getRDP();
    }
    ~Core() {
        state.reset();
        dlb_rdram_destroy(rdram);
    }

    void addRows(std::string &rows, bool text, uint32_t address, uint32_t largest, uint32_t sizes, uint32_t count) {
        for (uint32_t i = 0; i < count; i++) {
            const uint32_t size = largest - (i % sizes) * 0x40;
            const uint64_t hash = i == 0 ? XXH3_64bits(rdram + address, size) : 0x1234567800000000ull + i;
            rows += fixtures::microcodeRow(text, size, hash, {"F3DEX2.fifo 2.08"});
        }
    }
};

// The baseline's handlers: as little as a handler can do, through the same kind of pointer.
uint32_t baselineSink = 0;
void baselineNoop(const uint32_t *) {}
void baselinePrimColor(const uint32_t *words) { baselineSink = words[1]; }
using BaselineHandler = void (*)(const uint32_t *);

void BM_WalkVsFunctionTable(benchmark::State &bench) {
    Core core;
    core.processor.loadGBI(Text, Data, true);
    if (core.processor.activeGBI == nullptr) {
        bench.SkipWithError("the synthetic microcode was not identified");
        return;
    }
    DlbBuilder b;
    dlb_init(&b, core.rdram, RdramSize, ListStart);
    for (uint32_t i = 0; i < CommandCount; i++) {
        switch (i % 3) {
        case 0:
            dlb_f3dex2_noop(&b);
            break;
        case 1:
            dlb_rdp_prim_color(&b, 0, uint8_t(i), i);
            break;
        default:
            dlb_rdp_pipe_sync(&b);
            break;
        }
    }
    dlb_f3dex2_end_display_list(&b);
    const uint32_t end = dlb_here(&b);

    BaselineHandler table[256];
    for (BaselineHandler &handler : table) {
        handler = &baselineNoop;
    }
    table[0xFA] = &baselinePrimColor;

    double walkSeconds = 0, tableSeconds = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        core.processor.processDisplayLists(ListStart, reinterpret_cast<Prism::DisplayList *>(core.rdram + ListStart));
        walkSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        const auto *words = reinterpret_cast<const uint32_t *>(core.rdram + ListStart);
        const auto *last = reinterpret_cast<const uint32_t *>(core.rdram + end);
        for (; words < last; words += 2) {
            table[words[0] >> 24](words);
        }
        benchmark::DoNotOptimize(baselineSink);
        tableSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench.counters["walk_to_function_table"] = tableSeconds > 0 ? walkSeconds / tableSeconds : 0;
    bench.SetItemsProcessed(int64_t(bench.iterations()) * CommandCount);
}
BENCHMARK(BM_WalkVsFunctionTable)->Unit(benchmark::kMillisecond);

void BM_IdentifyVsOneShotHash(benchmark::State &bench) {
    Core core;
    Prism::GBIManager &manager = core.processor.gbiManager;
    double identifySeconds = 0, hashSeconds = 0;
    uint64_t sink = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        for (int i = 0; i < 100; i++) {
            benchmark::DoNotOptimize(manager.identify(core.rdram, RdramSize, Text, Data));
        }
        identifySeconds += std::chrono::duration<double>(Clock::now() - start).count();

        start = Clock::now();
        for (int i = 0; i < 100; i++) {
            sink += XXH3_64bits(core.rdram + Text, TextSize);
            sink += XXH3_64bits(core.rdram + Data, DataSize);
            benchmark::DoNotOptimize(sink);
        }
        hashSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench.counters["identify_to_one_shot_xxh3"] = hashSeconds > 0 ? identifySeconds / hashSeconds : 0;
    bench.SetBytesProcessed(int64_t(bench.iterations()) * 100 * (TextSize + DataSize));
}
BENCHMARK(BM_IdentifyVsOneShotHash)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
