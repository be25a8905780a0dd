// Throughput of the translator on a generated code image of about 1 MiB, and the wall time of
// compiling its output with 8 and with 2 parallel compiler jobs. Each figure comes with a ratio
// against a baseline measured in the same run: translation against decoding alone, live
// translation into native code against the C text of the same image, the 8-job compile against
// the 2-job one.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "fixtures/temp_folder.h"
#include "mipsgen/decoder.h"
#include "mipsgen/live_generator.h"
#include "mipsgen/project.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVram = 0x80000400;
constexpr size_t kFunctionWords = 64;
constexpr size_t kFunctions = (1u << 20) / (4 * kFunctionWords);  // 1 MiB of code

uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa, uint32_t funct) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | funct;
}
uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF); }

void put(std::vector<uint8_t>& image, uint32_t word) {
    for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<uint8_t>(word >> shift));
}

// Functions shaped like compiled game code: a frame, integer and memory work on temporaries,
// forward branches, a call to another function, and a return.
struct Image {
    std::vector<uint8_t> code;
    std::string symbols;
};

const Image& image() {
    static const Image built = [] {
        Image img;
        std::mt19937 rng(1234);
        auto reg = [&] { return 8 + rng() % 16; };  // t0..t7, s0..s7
        img.symbols = fmt::format("[[section]]\nname = \".code\"\nrom = 0x0\nvram = 0x{:08X}\nsize = 0x{:X}\nfunctions = [\n",
                                  kVram, kFunctions * kFunctionWords * 4);
        for (size_t f = 0; f < kFunctions; ++f) {
            const uint32_t base = kVram + static_cast<uint32_t>(f * kFunctionWords * 4);
            img.symbols += fmt::format("    {{ name = \"fn_{:05}\", vram = 0x{:08X}, size = 0x{:X} }},\n", f, base, kFunctionWords * 4);
            put(img.code, i_type(9, 29, 29, static_cast<uint32_t>(-32)));  // addiu sp, sp, -32
            put(img.code, i_type(43, 29, 31, 28));                         // sw ra, 28(sp)
            const size_t body = kFunctionWords - 7;
            bool in_delay_slot = false;
            for (size_t k = 0; k < body; ++k) {
                const uint32_t pick = rng() % 10;
                const size_t left = body - k;
                // Like a compiler's output, no branch sits in another branch's delay slot.
                const bool branch = pick == 0 && left > 3 && !in_delay_slot;
                in_delay_slot = branch;
                if (branch) {
                    const uint32_t skip = 1 + rng() % static_cast<uint32_t>(std::min<size_t>(left - 2, 8));
                    put(img.code, i_type(5, reg(), reg(), skip));  // bne forward
                } else if (pick == 1) {
                    put(img.code, i_type(35, 29, reg(), 4 * (rng() % 6)));  // lw from the frame
                } else if (pick == 2) {
                    put(img.code, i_type(43, 29, reg(), 4 * (rng() % 6)));  // sw to the frame
                } else if (pick == 3) {
                    put(img.code, r_type(0, reg(), reg(), rng() % 32, 0));  // sll
                } else if (pick == 4) {
                    put(img.code, i_type(10, reg(), reg(), rng()));  // slti
                } else if (pick == 5) {
                    put(img.code, r_type(reg(), reg(), 0, 0, 24));  // mult
                } else {
                    put(img.code, r_type(reg(), reg(), reg(), 0, 33));  // addu
                }
            }
            const uint32_t callee = kVram + static_cast<uint32_t>(((f + 1) % kFunctions) * kFunctionWords * 4);
            put(img.code, 3u << 26 | ((callee >> 2) & 0x03FFFFFF));  // jal next function
            put(img.code, 0);
            put(img.code, i_type(35, 29, 31, 28));  // lw ra, 28(sp)
            put(img.code, r_type(31, 0, 0, 0, 8));  // jr ra
            put(img.code, i_type(9, 29, 29, 32));   // addiu sp, sp, 32
        }
        img.symbols += "]\n";
        return img;
    }();
    return built;
}

size_t instruction_count() { return image().code.size() / 4; }

double g_decode_seconds = 0;
double g_c_seconds = 0;  // one C translation of the image, from BM_Translate

void BM_Translate(benchmark::State& state) {
    Mipsgen::HostConfig config;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Mipsgen::Program program;
        std::string error;
        if (!Mipsgen::build_program(image().symbols, image().code, config, program, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::vector<Mipsgen::GeneratedFile> files;
        Mipsgen::TranslationStats stats;
        if (!Mipsgen::translate_program(program, config, files, stats)) {
            state.SkipWithError("translation failed");
            return;
        }
        benchmark::DoNotOptimize(files.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Baseline in the same run: decoding and writing the comment text of every instruction.
    const auto start = std::chrono::steady_clock::now();
    size_t sum = 0;
    const auto& code = image().code;
    for (size_t off = 0; off < code.size(); off += 4) {
        const uint32_t word = uint32_t{code[off]} << 24 | uint32_t{code[off + 1]} << 16 | uint32_t{code[off + 2]} << 8 | code[off + 3];
        sum += Mipsgen::disassemble(Mipsgen::decode(word, kVram), Mipsgen::TargetStyle::Label).size();
    }
    benchmark::DoNotOptimize(sum);
    g_decode_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double per_run = seconds / static_cast<double>(state.iterations());
    g_c_seconds = per_run;
    state.counters["instructions_per_s"] = static_cast<double>(instruction_count()) / per_run;
    state.counters["x_decode_time"] = per_run / g_decode_seconds;
}

uint32_t host_cop0_read(recomp_context*) { return 0; }

// The same image as one live module, `finish` included, against the C text of BM_Translate.
void BM_TranslateLive(benchmark::State& state) {
    Mipsgen::LiveGeneratorInputs inputs;
    inputs.cop0_status_read = host_cop0_read;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        Mipsgen::Program program;
        std::string error;
        if (!Mipsgen::build_program(image().symbols, image().code, Mipsgen::HostConfig{}, program, error)) {
            state.SkipWithError(error.c_str());
            return;
        }
        const Mipsgen::Context& ctx = program.context;
        Mipsgen::LiveGenerator generator(ctx.functions.size(), inputs);
        Mipsgen::StaticFunctionLists statics(ctx.sections.size());
        std::ostringstream discarded;
        for (size_t i = 0; i < ctx.functions.size(); ++i) {
            discarded.str({});
            Mipsgen::recompile_function_live(generator, ctx, i, discarded, statics, true);
        }
        Mipsgen::LiveGeneratorOutput output = generator.finish();
        if (!output.good) {
            state.SkipWithError("live translation failed");
            return;
        }
        benchmark::DoNotOptimize(output.functions.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double per_run = seconds / static_cast<double>(state.iterations());
    state.counters["instructions_per_s"] = static_cast<double>(instruction_count()) / per_run;
    if (g_c_seconds > 0) state.counters["x_c_text_time"] = per_run / g_c_seconds;
}

// The translated image on disk, written once and removed when the run ends.
std::optional<vurk::test::TempFolder> g_output;

// Compiles every generated file with N jobs.
double compile_seconds(int jobs) {
    if (!g_output) {
        const fs::path& d = g_output.emplace("mipsgen-bench").path();
        fs::create_directories(d / "mipsgen");
        fs::create_directories(d / "obj");
        Mipsgen::HostConfig config;
        Mipsgen::Program program;
        std::string error;
        Mipsgen::build_program(image().symbols, image().code, config, program, error);
        std::vector<Mipsgen::GeneratedFile> files;
        Mipsgen::TranslationStats stats;
        Mipsgen::translate_program(program, config, files, stats);
        for (const auto& file : files) std::ofstream(d / file.name) << file.text;
    }
    const fs::path& dir = g_output->path();
    std::vector<fs::path> sources;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".c") sources.push_back(entry.path());
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (int j = 0; j < jobs; ++j) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < sources.size();) {
                const std::string command = fmt::format(
                    "'{}' -std=gnu11 -O2 -w -DNDEBUG -fno-strict-aliasing -fPIC -fvisibility=hidden -I'{}' -I'{}' -c '{}' -o '{}'",
                    MIPSGEN_BENCH_CC, MIPSGEN_RECOMP_INCLUDE, dir.string(), sources[i].string(),
                    (dir / "obj" / sources[i].filename()).string() + ".o");
                if (std::system(command.c_str()) != 0) failed = true;
            }
        });
    }
    for (auto& w : workers) w.join();
    return failed ? -1.0 : std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double g_compile_j2 = 0;

void BM_CompileJ2(benchmark::State& state) {
    for (auto _ : state) {
        g_compile_j2 = compile_seconds(2);
        if (g_compile_j2 < 0) state.SkipWithError("compile failed");
    }
    state.counters["compile_s"] = g_compile_j2;
}

void BM_CompileJ8(benchmark::State& state) {
    double seconds = 0;
    for (auto _ : state) {
        seconds = compile_seconds(8);
        if (seconds < 0) state.SkipWithError("compile failed");
    }
    state.counters["compile_s"] = seconds;
    if (g_compile_j2 > 0) state.counters["speedup_vs_j2"] = g_compile_j2 / seconds;
}

BENCHMARK(BM_Translate)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TranslateLive)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CompileJ2)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_CompileJ8)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
