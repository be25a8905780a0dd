// The demo's game library built through the pipeline (steps 0 to 6: logging, tool runs through
// the child process, the compile pool, placing and stamping) at 2 and 8 compile jobs, each with
// a ratio against the same translator runs, compiles and link started directly by a plain pool of
// threads in the same run, so the ratio is the pipeline's own overhead.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "builder/build.h"
#include "fixtures/temp_folder.h"
#include "platform/process.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Paths under DEMO_DIR, which the build must define; release and ready are filled in once by
// demo().
struct Demo {
    fs::path resources = fs::path(DEMO_DIR) / "bin" / "resources";
    fs::path rom = fs::path(DEMO_DIR) / "vurk2-demo-us.z64";
    const vurk::VersionInfo* release = nullptr;
    bool ready = false;
};

// Builds one Demo on the first call through a function-local static, so later calls reuse it.
// ready needs load_release_values to return an empty result and, by short-circuit, find_version to
// be reached and return non-null; otherwise release may stay null.
const Demo& demo() {
    static const Demo d = [] {
        Demo d;
        vurk::set_resources_folder(d.resources, false);
        d.ready = vurk::load_release_values(d.resources / "releases.txt").empty() &&
                  (d.release = vurk::find_version("vurk2")) != nullptr;
        return d;
    }();
    return d;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The pipeline's build, keeping its work folder for the direct run.
double pipeline_seconds(const fs::path& game, int jobs) {
    // The job count reaches the pipeline only through VURK_BUILD_JOBS, set here with overwrite and
    // removed after the build so it does not carry into the direct run or the next call.
    setenv("VURK_BUILD_JOBS", std::to_string(jobs).c_str(), 1);
    std::string error;
    const auto start = Clock::now();
    const bool ok = vurk::build::run_build(*demo().release, demo().rom, game, game / "vurk2_game_us.so", "bench\n", true,
                                           error);
    const double seconds = seconds_since(start);
    unsetenv("VURK_BUILD_JOBS");
    // A failed build returns -1 so the caller can tell failure from a time.
    return ok ? seconds : -1;
}

// The same work without the pipeline: both translators, one clang per file on `jobs` threads,
// the glue, the link.
double direct_seconds(const fs::path& work, int jobs) {
    const fs::path sdk = demo().resources / "sdk";
    // These three include directories go into every C and C++ compile command below.
    const std::vector<std::string> includes = {"-I" + (sdk / "include").string(), "-I" + (sdk / "src").string(),
                                               "-I" + (work / "RecompiledFuncs").string()};
    const auto start = Clock::now();
    const fs::path log = work / "direct.log";
    // Every command writes to the same direct.log in the work folder and counts as success only on
    // exit status 0.
    auto run = [&log](const std::vector<std::string>& argv) { return vurk::platform::run_process(argv, log) == 0; };
    // The two translators run in turn before any compile, since the compiles read what they
    // generate; if the first fails, short-circuit skips the second.
    bool ok = run({(demo().resources / "tools" / "Mipsgen").string(), (work / "vurk2.host.toml").string()}) &&
              run({(demo().resources / "tools" / "Ucodegen").string(), (work / "vurk2.aspMain.toml").string()});
    std::vector<std::vector<std::string>> commands;
    std::vector<std::string> objects;
    // One C compile per generated source, its object named after the source's stem in work/obj and
    // recorded for the link.
    for (const fs::path& source : vurk::build::generated_sources(work / "RecompiledFuncs")) {
        std::vector<std::string> c = {"clang", "-std=gnu11", "-O2", "-w", "-DNDEBUG", "-fno-strict-aliasing", "-fPIC",
                                      "-fvisibility=hidden"};
        c.insert(c.end(), includes.begin(), includes.end());
        objects.push_back((work / "obj" / (source.stem().string() + ".o")).string());
        c.insert(c.end(), {"-c", source.string(), "-o", objects.back()});
        commands.push_back(std::move(c));
    }
    // Three C++ glue units, each with its own extra flags; their objects follow the generated ones
    // in the link line.
    const std::pair<fs::path, std::vector<std::string>> glue[] = {
        {sdk / "game" / "game_lib.cpp", {"-DVURK_CODE_CLASS=\"us\"", "-DVURK_HAS_OVERLAYS=1", "-I" + work.string()}},
        {sdk / "game" / "game_rsp.cpp", {"-Ddmem=vurk_game_dmem", "-msse4.1"}},
        {work / "n_aspMain.cpp", {"-Ddmem=vurk_game_dmem", "-msse4.1"}},
    };
    for (const auto& [source, extra] : glue) {
        std::vector<std::string> c = {"clang++", "-std=c++20", "-O2", "-w", "-DNDEBUG", "-fPIC", "-fvisibility=hidden"};
        c.insert(c.end(), includes.begin(), includes.end());
        c.insert(c.end(), extra.begin(), extra.end());
        objects.push_back((work / "obj" / (source.stem().string() + ".o")).string());
        c.insert(c.end(), {"-c", source.string(), "-o", objects.back()});
        commands.push_back(std::move(c));
    }
    // Each thread claims the next index with fetch_add until it passes the command count, so each
    // command runs once across the jobs threads; failed records any nonzero exit.
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    {
        std::vector<std::jthread> pool;
        for (int t = 0; t < jobs; ++t)
            pool.emplace_back([&] {
                for (size_t i; (i = next.fetch_add(1)) < commands.size();)
                    if (!run(commands[i])) failed = true;
            });
    }
    std::vector<std::string> link = {"clang++", "-shared", "-o", (work / "direct.so").string()};
    link.insert(link.end(), objects.begin(), objects.end());
    // The link runs only if the translators and every compile succeeded.
    ok = ok && !failed && run(link);
    const double seconds = seconds_since(start);
    return ok ? seconds : -1;
}

void BM_DemoBuild(benchmark::State& state) {
    if (!demo().ready) {
        state.SkipWithError("the demo cartridge's tree is not built");
        return;
    }
    const int jobs = static_cast<int>(state.range(0));
    double pipeline = 0, direct = 0;
    for (auto _ : state) {
        // A fresh temporary folder per iteration, so each pipeline build starts cold; the direct
        // run then reuses the pipeline's work-us folder and the files it left there.
        vurk::test::TempFolder temp{"builder-bench"};
        const double p = pipeline_seconds(temp / "game", jobs);
        // The direct run is attempted only after a successful pipeline build, whose work folder
        // holds the translator inputs it needs.
        const double d = p < 0 ? -1 : direct_seconds(temp / "game" / "work-us", jobs);
        if (p < 0 || d < 0) {
            state.SkipWithError("a build failed");
            return;
        }
        pipeline += p;
        direct += d;
        // Under manual time the iteration's reported time is the pipeline's seconds alone; the
        // direct time only feeds the counters.
        state.SetIterationTime(p);
    }
    state.counters["pipeline_s"] = pipeline / state.iterations();
    state.counters["direct_s"] = direct / state.iterations();
    // Pipeline 40 s against direct 32 s gives 1.25; direct is positive here, as any failure
    // skipped out above.
    state.counters["ratio_vs_direct"] = pipeline / direct;
}

// Two job counts, exactly two iterations each, reported in seconds from the manual times.
BENCHMARK(BM_DemoBuild)->Arg(2)->Arg(8)->Iterations(2)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
