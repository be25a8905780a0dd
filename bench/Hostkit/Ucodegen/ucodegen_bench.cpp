// Mixer tasks per second: the translated mixer microcode run through the runtime's RSP task
// runner, and a plain C++ loop doing the same work (clear, two loads, two mixes, save) on the
// same buffers. The translated run reports its speed as a ratio to the plain loop's.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "osemu/rdram.h"
#include "recomp/rsp.h"
#include "vurk_rsp.h"

namespace {

// Guest offsets into the reserved RDRAM block for the microcode text, its data, the command list,
// the two input buffers, the output buffer and the task header; the plain loop and the translated
// task read and write the same offsets.
constexpr uint32_t kText = 0x100000, kData = 0x110000, kCommands = 0x120000;
constexpr uint32_t kInA = 0x130000, kInB = 0x131000, kOut = 0x132000, kTask = 0x140000;
// 256 halfword samples per buffer, or 0x200 bytes, which is the length that appears in the load
// and save commands of the list.
constexpr uint32_t kSamples = 256;
// Gains are signed fixed-point: plain_task computes (2 * x * gain + 0x8000) >> 16, so 0x4000
// halves a sample and 0x6000 takes three quarters; for x = 1000 and 0x4000, (32768000 + 32768) >>
// 16 = 500.
constexpr uint16_t kGainA = 0x4000, kGainB = 0x6000;


// A file that cannot be opened yields an empty vector, so Setup then copies no microcode at all.
std::vector<uint8_t> read_file(const char* name) {
    std::ifstream in(std::string(UCODEGEN_MIXER_DIR) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Setup {
    uint8_t* rdram = osemu::reserve_rdram();
    // word() reads the host 32-bit value at the offset as it stands; half() XORs the offset with
    // 2, so guest halfword 0x130000 is host bytes 0x130002..3 of the same word.
    uint32_t& word(uint32_t offset) const { return *reinterpret_cast<uint32_t*>(rdram + offset); }
    uint16_t& half(uint32_t offset) const { return *reinterpret_cast<uint16_t*>(rdram + (offset ^ 2)); }

    Setup() {
        const auto text = read_file("mixer.text.bin");
        const auto data = read_file("mixer.data.bin");
        // Each byte goes to its address XOR 3, reversing the bytes within every 32-bit word; this
        // is the layout word() and half() assume.
        for (size_t i = 0; i < text.size(); ++i) rdram[(kText + i) ^ 3] = text[i];
        for (size_t i = 0; i < data.size(); ++i) rdram[(kData + i) ^ 3] = data[i];
        std::mt19937 rng(1);
        // A fixed seed gives every run and both benchmarks the same input samples.
        for (uint32_t i = 0; i < kSamples; ++i) {
            half(kInA + 2 * i) = static_cast<uint16_t>(rng());
            half(kInB + 2 * i) = static_cast<uint16_t>(rng());
        }
        // Six two-word commands, then a zero pair, in the order plain_task follows: clear, load A,
        // load B, mix A with kGainA, mix B with kGainB, save to kOut.
        const uint32_t list[] = {
            3u << 24 | 0x200 << 12 | 0x600, 0,
            1u << 24 | 0x200 << 12 | 0x200, 0x80000000 | kInA,
            1u << 24 | 0x200 << 12 | 0x400, 0x80000000 | kInB,
            4u << 24 | 32u << 16 | kGainA, 0x200u << 16 | 0x600,
            4u << 24 | 32u << 16 | kGainB, 0x400u << 16 | 0x600,
            2u << 24 | 0x200 << 12 | 0x600, 0x80000000 | kOut,
            0, 0,
        };
        // Written through word(), so the list is stored in host word order with no byte swizzle.
        for (uint32_t i = 0; i < std::size(list); ++i) word(kCommands + 4 * i) = list[i];
        word(kTask + 0x00) = 2;
        word(kTask + 0x10) = 0x80000000 | kText;
        word(kTask + 0x18) = 0x80000000 | kData;
        word(kTask + 0x30) = 0x80000000 | kCommands;
        // sizeof list counts the trailing zero pair: 14 words, 56 bytes.
        word(kTask + 0x34) = sizeof list;
    }
    ~Setup() { osemu::release_rdram(rdram); }
};

// Saturates to the int16 range, e.g. 40000 becomes 32767 and -40000 becomes -32768.
int32_t clamp(int32_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : x); }

// What the microcode does, written as a C++ programmer would: the same buffers, the same passes.
void plain_task(const Setup& s) {
    int16_t a[kSamples], b[kSamples], out[kSamples];
    std::memset(out, 0, sizeof out);
    for (uint32_t i = 0; i < kSamples; ++i) a[i] = static_cast<int16_t>(s.half(kInA + 2 * i));
    for (uint32_t i = 0; i < kSamples; ++i) b[i] = static_cast<int16_t>(s.half(kInB + 2 * i));
    for (uint32_t i = 0; i < kSamples; ++i) {
        // The gained sample is clamped before it is added, and the sum is clamped again, so A's
        // pass saturates before B's is added on top.
        out[i] = static_cast<int16_t>(clamp(out[i] + clamp((2 * a[i] * int16_t(kGainA) + 0x8000) >> 16)));
    }
    for (uint32_t i = 0; i < kSamples; ++i) {
        out[i] = static_cast<int16_t>(clamp(out[i] + clamp((2 * b[i] * int16_t(kGainB) + 0x8000) >> 16)));
    }
    for (uint32_t i = 0; i < kSamples; ++i) s.half(kOut + 2 * i) = static_cast<uint16_t>(out[i]);
}

int32_t translated(uint8_t* rdram, uint32_t ucode) { return vurk_audio_ucode(rdram, ucode, recomp::dmem()); }
// Ignores the task words and always hands back the translated mixer.
recomp::RspUcodeFunc pick(const uint32_t*) { return translated; }

void BM_PlainMixer(benchmark::State& state) {
    // Built outside the timed loop, so reserving RDRAM and loading the files is not counted.
    Setup s;
    for (auto _ : state) {
        plain_task(s);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_TranslatedMixer(benchmark::State& state) {
    Setup s;
    // Must be registered before the first run_rsp_task, which chooses the microcode through this
    // callback.
    recomp::set_rsp_microcode_callback(pick);
    for (auto _ : state) {
        // Takes a host pointer to the task header; a failure ends the timing at once.
        if (!recomp::run_rsp_task(s.rdram, &s.word(kTask))) {
            state.SkipWithError("the mixer task failed");
            break;
        }
    }
    // One item per task, so items per second is tasks per second.
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_PlainMixer);
BENCHMARK(BM_TranslatedMixer);

// Runs both, then reports the translated mixer's tasks per second as a fraction of the plain
// loop's, so the figure holds across machines.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    struct Ratio : benchmark::ConsoleReporter {
        double plain = 0, translated = 0;
        // Records each benchmark's rate, then prints as the console reporter normally does.
        void ReportRuns(const std::vector<Run>& runs) override {
            for (const Run& run : runs) {
                // Iterations over accumulated real time gives tasks per second; a later run of the
                // same name overwrites the earlier one.
                const double per_s = run.iterations / run.real_accumulated_time;
                if (run.run_name.function_name == "BM_PlainMixer") plain = per_s;
                if (run.run_name.function_name == "BM_TranslatedMixer") translated = per_s;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Skipped when a filter left out either benchmark, since the ratio needs both.
    if (reporter.plain > 0 && reporter.translated > 0) {
        std::printf("mixer tasks/s: plain %.0f, translated %.0f; translated/plain = %.3f\n", reporter.plain,
                    reporter.translated, reporter.translated / reporter.plain);
    }
    benchmark::Shutdown();
    return 0;
}
