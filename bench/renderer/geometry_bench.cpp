// Vertex loads and triangles against their baseline, as a ratio measured in the same run:
// G_VTX of 32 vertices and 16 G_TRI2 after each, for 100,000 triangles, against a plain loop that
// transforms the same vertices by the same matrix four lanes wide. Goal: within 4.
#include <benchmark/benchmark.h>

#include <xxhash.h>

#include <chrono>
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

constexpr uint32_t RdramSize = 16u << 20;
// The text segment is 0x1390 (5,008) bytes, so it ends at 0x11390, below the data segment.
constexpr uint32_t Text = 0x00010000, Data = 0x00014000;
// The viewport takes 16 bytes (four scale and four translate int16 values), so the matrix follows
// it directly; 32 vertices of 16 bytes fill 0x181000 to 0x181200.
constexpr uint32_t Viewport = 0x00180000, Matrix = 0x00180010, Vertices = 0x00181000;
constexpr uint32_t ListStart = 0x00200000;
constexpr uint32_t TriangleCount = 100000;
constexpr uint32_t VerticesPerLoad = 32;

void noInterruptCheck() {}

// Owns the RDRAM and a state built on it, with the processor identifying F3DEX2 from a microcode
// database.
struct Core {
    uint8_t *rdram = dlb_rdram_create(RdramSize);
    uint32_t miRegister = 0;
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    Prism::MicrocodeDatabase database;
    std::unique_ptr<Prism::State> state;

    Core() {
        fixtures::writeMicrocodeSegment(rdram, Text, 0x1390, 1);
        fixtures::writeMicrocodeSegment(rdram, Data, 0x420, 2);
        // Each row pairs a segment size with the XXH3 hash of the bytes just written, so the rows
        // match exactly these segments.
        database.loadText(
            fixtures::microcodeRow(true, 0x1390, XXH3_64bits(rdram + Text, 0x1390), {"F3DEX2.fifo 2.08"}) +
                fixtures::microcodeRow(false, 0x420, XXH3_64bits(rdram + Data, 0x420), {"F3DEX2.fifo 2.08"}),
            "bench rows");
        // The state is built after the segments are written, over the same RDRAM.
        state = std::make_unique<Prism::State>(rdram, RdramSize, &miRegister, &noInterruptCheck);
        Prism::StateContext context;
        context.processor = &processor;
        context.workloadQueue = &queue;
        state->setup(context);
        processor.setup(state.get());
        // The database and the RDP command record are attached before loadGBI runs on the two
        // segments.
        processor.gbiManager.useDatabase(&database);
        state->rdp->commandRecord = processor.gbiManager.getRDP();
        processor.loadGBI(Text, Data, true);
    }
    // Without the reset, the state would be destroyed after the destructor body, once its RDRAM
    // was already freed.
    ~Core() {
        state.reset();
        dlb_rdram_destroy(rdram);
    }
};

void BM_VerticesAndTrianglesVsTransformLoop(benchmark::State &bench) {
    Core core;
    // activeGBI stays null when loadGBI found no match, and then nothing is measured.
    if (core.processor.activeGBI == nullptr) {
        bench.SkipWithError("the synthetic microcode was not identified");
        return;
    }
    DlbBuilder b;
    dlb_init(&b, core.rdram, RdramSize, ListStart);
    // The same four values serve as both scale and translate.
    const int16_t scale[4] = {640, 480, 511, 0};
    dlb_put_viewport(&b, Viewport, scale, scale);
    const float m[16] = {0.01f, 0, 0, 0, 0, 0.01f, 0, 0, 0, 0, 0.01f, -0.01f, 0, 0, -2, 1};
    dlb_put_matrix(&b, Matrix, m);
    for (uint32_t i = 0; i < VerticesPerLoad; i++) {
        dlb_put_vertex(&b, Vertices + i * 16, int16_t(i * 7 - 100), int16_t((i * 13) % 200 - 100), int16_t(i), 0, 0,
                       255, 255, 255, 255);
    }
    dlb_rdp_color_image(&b, 0, 2, 320, 0x00400000);
    dlb_f3dex2_viewport(&b, Viewport);
    // The same matrix is loaded as both projection and modelview, which is why the baseline
    // squares it.
    dlb_f3dex2_matrix(&b, Matrix, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
    dlb_f3dex2_matrix(&b, Matrix, DLB_F3DEX2_MTX_LOAD);
    // t advances by 32 per load, so t = 0, 32, …, 99,968 gives 3,125 vertex loads.
    for (uint32_t t = 0; t < TriangleCount; t += 2 * (VerticesPerLoad / 2)) {
        dlb_f3dex2_vertex(&b, Vertices, VerticesPerLoad, 0);
        // k runs 0, 2, …, 28; each G_TRI2 draws (k, k+1, k+2) and (k+1, k+3, k+2), a strip over
        // the loaded vertices.
        for (uint32_t k = 0; k + 3 < VerticesPerLoad; k += 2) {
            dlb_f3dex2_triangle2(&b, k, k + 1, k + 2, k + 1, k + 3, k + 2);
        }
    }
    dlb_f3dex2_end_display_list(&b);

    // The baseline: every loaded vertex once through the same matrix, a row of four lanes each.
    // The combined matrix the vertices go through: modelview times projection.
    Prism::Matrix4 matrix;
    for (int i = 0; i < 16; i++) {
        matrix.m[i] = m[i];
    }
    matrix = matrix * matrix;
    // (100,000 + 31) / 32 = 3,125, the same number of loads the list makes.
    const uint32_t loads = (TriangleCount + VerticesPerLoad - 1) / VerticesPerLoad;
    alignas(16) float out[4] = {};

    double walkSeconds = 0, loopSeconds = 0;
    for (auto _ : bench) {
        auto start = Clock::now();
        core.processor.processDisplayLists(ListStart, reinterpret_cast<Prism::DisplayList *>(core.rdram + ListStart));
        walkSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        // fullSync is already outside both manual clocks; pausing also keeps it out of the
        // framework's own time.
        bench.PauseTiming();
        core.state->fullSync();
        bench.ResumeTiming();

        start = Clock::now();
        for (uint32_t load = 0; load < loads; load++) {
            for (uint32_t i = 0; i < VerticesPerLoad; i++) {
                // Recomputes the same coordinates that dlb_put_vertex stored, with w = 1.
                const float p[4] = {float(int16_t(i * 7 - 100)), float(int16_t((i * 13) % 200 - 100)), float(i), 1.0f};
                for (int c = 0; c < 4; c++) {
                    // A row vector times the matrix: each output lane sums p[r] × matrix(r, c)
                    // over the four rows.
                    out[c] = p[0] * matrix(0, c) + p[1] * matrix(1, c) + p[2] * matrix(2, c) + p[3] * matrix(3, c);
                }
                // Forcing each result out keeps the compiler from dropping or merging the
                // per-vertex work.
                benchmark::DoNotOptimize(out);
            }
        }
        loopSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    bench.counters["geometry_to_transform_loop"] = loopSeconds > 0 ? walkSeconds / loopSeconds : 0;
    // Items are counted as TriangleCount, per walk of the list.
    bench.SetItemsProcessed(int64_t(bench.iterations()) * TriangleCount);
}
BENCHMARK(BM_VerticesAndTrianglesVsTransformLoop)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
