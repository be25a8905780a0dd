// The game library build: its small rules as tables, tool runs and their cancel, and the whole
// build of the demo cartridge's library in process (cancel, a missing compiler, too little space).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <thread>

#include "builder/build.h"
#include "builder/build_progress.h"
#include "builder/first_run.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "recipes/stamp.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Creates the parent folders first, so nested paths such as resources/toolchain/bin/clang can be
// written directly. Binary mode keeps "\r\n" byte for byte, which the log tail case depends on.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Reads the whole file as bytes. A file that cannot be opened reads as an empty string, which
// processes_naming relies on for /proc entries that are not processes.
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    // Remembers any earlier value before overwriting it; a null value unsets the variable for the
    // scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) setenv(name, value, 1); else unsetenv(name);
    }
    // Puts back the remembered value, or unsets the variable when there was none before.
    ~ScopedEnv() {
        if (old_) setenv(name_, old_->c_str(), 1); else unsetenv(name_);
    }
private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* name_;
    std::optional<std::string> old_;
};

// The record a build reports to, installed for one scope.
struct Installed {
    vurk::BuildProgress progress;
    // The record is built before its address is installed. The destructor uninstalls it, so no
    // build is left reporting to a destroyed record.
    Installed() { vurk::build::install_progress(&progress); }
    ~Installed() { vurk::build::install_progress(nullptr); }
};

TEST(BuildRules, JobCountFromTheVariable) {
    // Unset, empty, zero, negative and non-numeric values all fall back to the default 6. A
    // leading number is taken ("12 jobs" gives 12), and so is a plus sign ("+2" gives 2).
    struct Case { const char* value; unsigned expected; } cases[] = {
        {nullptr, 6}, {"", 6}, {"0", 6}, {"-4", 6}, {"many", 6}, {"3", 3}, {"12 jobs", 12}, {"+2", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(vurk::build::build_job_count(c.value, 6), c.expected) << (c.value ? c.value : "unset");
    // A default of 0 is still raised to one job.
    EXPECT_EQ(vurk::build::build_job_count(nullptr, 0), 1u);
}

TEST(BuildRules, LogTailKeepsTheLastTwelveLinesIndented) {
    vurk::test::TempFolder temp{"log-tail"};
    std::string twenty, expected;
    for (int i = 1; i <= 20; ++i) {
        twenty += "line " + std::to_string(i) + "\r\n";
        if (i > 8) expected += "    line " + std::to_string(i) + "\n";
    }
    write(temp / "twenty.log", twenty);
    EXPECT_EQ(vurk::build::log_tail(temp / "twenty.log"), expected);
    write(temp / "three.log", "a\nb\nno newline");
    // A last line without a newline still gets one, and a missing log gives an empty tail.
    EXPECT_EQ(vurk::build::log_tail(temp / "three.log"), "    a\n    b\n    no newline\n");
    EXPECT_EQ(vurk::build::log_tail(temp / "missing.log"), "");
}

TEST(BuildRules, GeneratedSourcesAreTheTranslatorsFilesByName) {
    vurk::test::TempFolder temp{"sources"};
    // Only funcs_*.c files are expected back: funcs.h, funcs_3.cpp and other.c drop out, while
    // funcs_.c with an empty suffix stays. The order is plain string order, so funcs_10.c sorts
    // before funcs_2.c.
    for (const char* name : {"funcs_2.c", "funcs_10.c", "funcs_1.c", "funcs.h", "funcs_3.cpp", "other.c", "funcs_.c"})
        write(temp / name, "");
    std::vector<std::string> names;
    for (const fs::path& p : vurk::build::generated_sources(temp.path())) names.push_back(p.filename().string());
    EXPECT_THAT(names, ::testing::ElementsAre("funcs_.c", "funcs_1.c", "funcs_10.c", "funcs_2.c"));
}

TEST(BuildRules, StepsTitlesAndTheBar) {
    EXPECT_EQ(vurk::step_title(0), "Find the compiler");
    EXPECT_EQ(vurk::step_title(6), "Link the game library");
    EXPECT_EQ(vurk::step_title(-1), "");
    EXPECT_EQ(vurk::step_title(7), "");
    // Step 4 runs from 0.14 at 0 of 10 through 0.44 at 5 of 10 to 0.74, and 20 of 10 is capped
    // there. Step 5 with no total gives 0.74, the last step done gives 0.999, step 7 gives 1.0,
    // and out-of-range or empty starts give 0.
    struct Case { int step, done, total; double fraction; } cases[] = {
        {-1, 0, 0, 0.0}, {0, 0, 0, 0.0}, {4, 0, 10, 0.14}, {4, 5, 10, 0.44}, {4, 20, 10, 0.74},
        {6, 1, 1, 0.999}, {7, 0, 0, 1.0}, {5, 1, 0, 0.74},
    };
    for (const Case& c : cases) {
        vurk::BuildProgress p;
        p.step = c.step;
        p.done = c.done;
        p.total = c.total;
        EXPECT_NEAR(vurk::build_progress_fraction(p), c.fraction, 1e-9) << c.step << " " << c.done << "/" << c.total;
    }
}

TEST(BuildRules, AFullDiskIsExplainedFirst) {
    // The failure text alone marks the disk as full (ENOSPC, "No space left on device") even with
    // 30000 MB free. With a neutral text, 10 MB free counts as full and 24 MB does not.
    struct Case { const char* error; std::uint64_t free_mb; bool full; } cases[] = {
        {"cc job 0 failed (exit 1):\n    write error: ENOSPC", 30000, true},
        {"cannot write x: No space left on device", 30000, true},
        {"Mipsgen failed (exit 3):\n", 10, true},
        {"Mipsgen failed (exit 3):\n", 24, false},
        {"linking the game library failed (exit 1):\n    ld: licence", 30000, false},
    };
    for (const Case& c : cases) {
        bool full = false;
        // Free space is passed in bytes (MB times 1048576) but reported in MB. When the disk
        // counts as full the advice comes first and the original error follows after a newline.
        const std::string text = vurk::build::explain_build_failure(c.error, c.free_mb * 1048576, "/g", full);
        EXPECT_EQ(full, c.full) << c.error;
        if (c.full)
            EXPECT_EQ(text, "The disk is full: only " + std::to_string(c.free_mb) +
                                " MB are free where the game is built (/g). Free some space and try again.\n" + c.error);
        else
            EXPECT_EQ(text, c.error);  // no advice for other platforms' licences
    }
}

TEST(BuildRules, CommandsInTheLogQuoteArgumentsWithBlanks) {
    // Only the argument containing a blank is quoted; -DX="us" has none and is passed through
    // unchanged.
    EXPECT_EQ(vurk::build::display_command({"/usr/bin/clang", "-c", "a b.c", "-DX=\"us\""}),
              "/usr/bin/clang -c \"a b.c\" -DX=\"us\"");
}

TEST(ToolRuns, ResultsAndAppendedOutput) {
    vurk::test::TempFolder temp{"tool-runs"};
    const fs::path log = temp / "run.log";
    write(log, "earlier\n");
    // The exit code is returned, and stdout and stderr are both appended after the log's earlier
    // content. A tool that cannot start and an empty command both give -1.
    EXPECT_EQ(vurk::build::run_logged_process({"sh", "-c", "echo out; echo err >&2; exit 3"}, log), 3);
    EXPECT_EQ(read(log), "earlier\nout\nerr\n");
    EXPECT_EQ(vurk::build::run_logged_process({(temp / "no-such-tool").string()}, log), -1);
    EXPECT_EQ(vurk::build::run_logged_process({}, log), -1);
}

// Every process whose command line names the marker, by /proc.
std::vector<std::string> processes_naming(const std::string& marker) {
    std::vector<std::string> found;
    std::error_code ec;
    // The error code keeps the walk from throwing; entries that are not processes read as empty
    // and never match.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string cmdline = read(entry.path() / "cmdline");
        if (cmdline.find(marker) != std::string::npos) found.push_back(entry.path().filename().string());
    }
    return found;
}

// Cancels after 200 ms; -2 is the cancelled result. The marker is $0 of both the outer shell and
// the grandchild shell, so an empty process list shows both were ended. The 10 s limit is far
// below their 30 s sleeps.
TEST(ToolRuns, ACancelEndsTheProgramAndWhatItStarted) {
    vurk::test::TempFolder temp{"tool-cancel"};
    const std::string marker = (temp / "marker").string();
    Installed installed;
    std::jthread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        installed.progress.cancel = true;
    });
    const auto start = std::chrono::steady_clock::now();
    // A child that starts a grandchild of its own, as a compiler driver does.
    const int result = vurk::build::run_logged_process(
        {"sh", "-c", "sh -c 'sleep 30; true' " + marker + " & sleep 30; wait", marker}, temp / "run.log");
    EXPECT_EQ(result, -2);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // Gives the ended processes a moment to leave /proc before the check.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(processes_naming(marker), ::testing::IsEmpty());
}

// The tool watch for one scope, then the defaults again.
struct ShortWatch {
    explicit ShortWatch(const vurk::build::ToolWatch& watch) { vurk::build::set_tool_watch(watch); }
    // Restores the default watch, so later tests do not inherit the short limits.
    ~ShortWatch() { vurk::build::set_tool_watch({}); }
};

TEST(ToolRuns, ASilentCompilerIsEndedWithWhatItStartedAndHeartbeatsMeanwhile) {
    vurk::test::TempFolder temp{"tool-silence"};
    // The stand-in compiler in the bundled toolchain folder, which wins over the PATH's: it starts
    // a grandchild, as a compiler driver does, and then makes no output.
    const fs::path resources = temp / "resources";
    const fs::path stand_in = resources / "toolchain" / "bin" / "clang";
    write(stand_in, "#!/bin/sh\nsh -c 'sleep 30; true' grandchild \"$@\" &\nsleep 30\nwait\n");
    // Makes the script executable; find_toolchain must pick it over any clang on the PATH, as the
    // next assertion checks.
    fs::permissions(stand_in, fs::perms::owner_all);
    vurk::build::Toolchain toolchain;
    std::string error;
    ASSERT_TRUE(vurk::build::find_toolchain(resources, std::getenv("PATH"), toolchain, error)) << error;
    ASSERT_EQ(toolchain.cc, stand_in.string());
    const std::string marker = (temp / "marker.o").string();
    const std::vector<vurk::build::Command> jobs = {{toolchain.cc, "-c", (temp / "funcs_0.c").string(), "-o", marker}};
    // A 1 s silence limit, which is the "1 s" the error and log lines expect.
    ShortWatch watch({std::chrono::seconds(1), std::chrono::milliseconds(250)});

    // In the first-run window (a progress record to cancel through) and in console mode alike.
    for (const bool window : {true, false}) {
        SCOPED_TRACE(window ? "window" : "console");
        // The progress record exists only in the window pass; the console pass runs with none
        // installed.
        std::optional<Installed> installed;
        if (window) installed.emplace();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(vurk::build::compile_all(jobs, temp.path(), "cc", error));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(error, "cc job 0 failed (no output for 1 s):\n");
        EXPECT_THAT(printed, HasSubstr("[first-run]   cc-0.log: still running after 0 s, no output for 0 s\n"));
        EXPECT_THAT(printed, HasSubstr("[first-run]   cc-0.log: no output for 1 s, ended with every process it "
                                       "started\n"));
        std::size_t heartbeats = 0;
        // Counts every "still running" line; at least two heartbeats must come before the 1 s
        // silence ends the job.
        for (std::size_t at = 0; (at = printed.find("still running", at)) != std::string::npos; ++at) ++heartbeats;
        EXPECT_GE(heartbeats, 2u);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_THAT(processes_naming(marker), ::testing::IsEmpty());
    }
}

TEST(ToolRuns, APoolStopsAtTheFirstFailureAndNamesIt) {
    vurk::test::TempFolder temp{"pool"};
    // With a single worker the jobs run in order. Job 1 fails with exit 2, and its output appears
    // indented in the error. cc-2.log never being created shows the third job never started. An
    // empty job list succeeds.
    ScopedEnv jobs("VURK_BUILD_JOBS", "1");
    std::vector<vurk::build::Command> commands = {
        {"sh", "-c", "echo one"}, {"sh", "-c", "echo broken; exit 2"}, {"sh", "-c", "echo three"}};
    std::string error;
    EXPECT_FALSE(vurk::build::compile_all(commands, temp.path(), "cc", error));
    EXPECT_EQ(error, "cc job 1 failed (exit 2):\n    broken\n");
    EXPECT_FALSE(fs::exists(temp / "cc-2.log"));  // one worker: nothing after the failure
    EXPECT_TRUE(vurk::build::compile_all({}, temp.path(), "cc", error));
}

// The demo cartridge's release and resources, as its own tree has them.
class DemoBuild : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path resources = fs::path(DEMO_DIR) / "bin" / "resources";
        // Points the resources at the demo tree. load_release_values must report nothing for the
        // vurk2 release to be found.
        vurk::set_resources_folder(resources, false);
        ASSERT_THAT(vurk::load_release_values(resources / "releases.txt"), ::testing::IsEmpty());
        release = vurk::find_version("vurk2");
        ASSERT_NE(release, nullptr);
        rom = fs::path(DEMO_DIR) / "vurk2-demo-us.z64";
    }
    // Clears the resources folder again so later tests start without it.
    void TearDown() override { vurk::set_resources_folder({}, false); }

    bool build(std::string& error) {
        return vurk::build::run_build_guarded(*release, rom, game, library, "abi=7 test\n", false, error);
    }

    vurk::test::TempFolder temp{"demo-build"};
    const vurk::VersionInfo* release = nullptr;
    fs::path rom;
    // These members depend on temp being declared, and so initialised, before them.
    fs::path game = temp / "game";
    fs::path library = game / "vurk2_game_us.so";
};

TEST_F(DemoBuild, ACancelDuringTheCompileEndsEveryCompilerAndLeavesTheOldLibrary) {
    write(library, "old library");
    write(vurk::stamp_path(library), "old stamp\n");
    Installed installed;
    std::jthread canceller([&] {
        while (installed.progress.step.load() < 4) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        installed.progress.cancel = true;
    });
    std::string error;
    EXPECT_FALSE(build(error));
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(installed.progress.status.load(), vurk::build_status_cancelled);
    EXPECT_FALSE(fs::exists(game / "work-us"));
    EXPECT_THAT(processes_naming((game / "work-us").string()), ::testing::IsEmpty());
    EXPECT_EQ(read(library), "old library");
    EXPECT_EQ(read(vurk::stamp_path(library)), "old stamp\n");
}

TEST_F(DemoBuild, AMissingCompilerKeepsItsStatusThroughTheGuard) {
    // An empty value still sets the variable. The no-compiler status must survive the guard, with
    // the build stopped at step 0.
    ScopedEnv no_compiler("VURK_FAKE_NO_COMPILER", "");
    Installed installed;
    std::string error;
    EXPECT_FALSE(build(error));
    EXPECT_EQ(error, "The bundled compiler (resources/toolchain/bin/clang) is missing and no clang is on the PATH: "
                     "reinstall the app.");
    EXPECT_EQ(installed.progress.status.load(), vurk::build_status_no_compiler);
    EXPECT_EQ(installed.progress.step.load(), 0);
}

TEST_F(DemoBuild, ACodeBlobOfAnotherHashRunsNoTool) {
    // A ROM edited inside its code keeps its chunk table but not the recipe's hash.
    std::string bytes = read(rom);
    const std::string expected_hash = vurk::read_recipe_value(
        vurk::read_text_file(vurk::class_recipe_folder("us") / "blob.txt"), "xxh3.vurk2");
    // Changing one byte of the ROM head changes the code blob's hash while keeping its chunk
    // table. The build must then fail before mipsgen runs, which leaves no mipsgen.log.
    bytes[0x40] ^= 0x5A;  // the ROM head is part of the code blob
    rom = temp / "edited.z64";
    write(rom, bytes);
    Installed installed;
    std::string error;
    EXPECT_FALSE(build(error));
    EXPECT_THAT(error, StartsWith("this ROM's code is not the code this release was prepared for (vurk2: code blob "));
    EXPECT_THAT(error, HasSubstr(", expected " + expected_hash + "). The ROM is probably a modified dump."));
    EXPECT_EQ(installed.progress.status.load(), vurk::build_status_failed);
    EXPECT_FALSE(fs::exists(game / "work-us" / "logs" / "mipsgen.log"));
}

// Recipes of a damaged installation: a copy of the demo's resources with one file changed.
TEST_F(DemoBuild, RecipeFaultsStopTheCheckOfTheRom) {
    struct Case { const char* file; const char* text; const char* error; } cases[] = {
        {"blob.txt", "versions=Zandrel demo cartridge (vurk2_eu)\n",
         "this release has no recipe for Zandrel (USA) yet (it can build: Zandrel demo cartridge (vurk2_eu))."},
        {"overlays.txt", "", "this release has no front-end overlay recipe for Zandrel (USA) (resources/classes/us/overlays.txt)"},
        {"overlays.txt", "o k4_menu 0xZZ\n", "the overlay recipe shipped with this app is damaged: "},
    };
    // Works on a copy, so the demo tree stays intact. Each case damages one recipe file and
    // restores it afterwards, so each case sees only its own fault; every case must stop at step 1
    // with the failed status.
    const fs::path copy = temp / "resources";
    fs::copy(fs::path(DEMO_DIR) / "bin" / "resources", copy, fs::copy_options::recursive);
    vurk::set_resources_folder(copy, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const fs::path file = copy / "classes" / "us" / c.file;
        const std::string original = read(file);
        write(file, c.text);
        Installed installed;
        std::string error;
        EXPECT_FALSE(build(error));
        EXPECT_THAT(error, StartsWith(c.error));
        EXPECT_EQ(installed.progress.step.load(), 1);
        EXPECT_EQ(installed.progress.status.load(), vurk::build_status_failed);
        write(file, original);
    }
}

TEST_F(DemoBuild, TooLittleSpaceIsRefusedBeforeAnyBuild) {
    // Fakes 50 MB free against the roughly 100 MB a build needs. The refusal sets disk_full and
    // leaves no progress record installed.
    ScopedEnv space("VURK_FAKE_FREE_MB", "50");
    vurk::BuildProgress progress;
    vurk::firstrun::Params params;
    params.settings_path = temp.path();
    params.options.progress = &progress;
    std::string error;
    EXPECT_FALSE(vurk::firstrun::prepare_game_library(*release, rom, params, params.options, error));
    EXPECT_EQ(error, "Not enough free disk space: the game needs about 100 MB while it is being built, but only 50 MB "
                     "are free where the app keeps its files (" + (temp / "game").string() +
                     "). Free some space and try again.");
    EXPECT_EQ(progress.status.load(), vurk::build_status_disk_full);
    EXPECT_EQ(vurk::build::installed_progress(), nullptr);
}

// The player's first start on each demo ROM, then the second start that finds the library current.
TEST(DemoBuildGame, BuildsOnceThenFindsTheLibraryCurrent) {
    vurk::test::TempFolder temp{"demo-build-game"};
    const fs::path host = fs::path(DEMO_DIR) / "bin" / "vurk";
    // For each code class, the first run builds and logs every step by name, writes a stamp in the
    // given format and removes the work folder. The second, verbose run finds the library current,
    // runs no step, and leaves the library and stamp identical byte for byte.
    for (const char* code_class : {"us", "eu"}) {
        SCOPED_TRACE(code_class);
        const std::string rom = (fs::path(DEMO_DIR) / (std::string("vurk2-demo-") + code_class + ".z64")).string();
        const std::vector<std::string> args = {"--build-game", "--no-ui", "--config", temp.path().string(), "--rom", rom};
        const vurk::romgen::RunResult first = vurk::romgen::run_program(host, args);
        ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
        for (int step = 0; step < vurk::build_step_count; ++step)
            EXPECT_THAT(first.out, HasSubstr("[first-run] " + vurk::step_log_name(step) + ": ")) << step;
        EXPECT_THAT(first.out, HasSubstr("  3 front-end screens, "));
        EXPECT_THAT(first.out, HasSubstr("[first-run] done in "));
        EXPECT_THAT(first.out, HasSubstr("[first-run] timings: \"find compiler\"="));
        EXPECT_THAT(first.out, HasSubstr("[vurk] game library ready"));

        const fs::path library = temp / "game" / (std::string("vurk2_game_") + code_class + ".so");
        const std::string stamp = read(vurk::stamp_path(library));
        EXPECT_THAT(stamp, ::testing::MatchesRegex(std::string("abi=7 class=") + code_class +
                                                   " res=[0-9a-f]{16} rom=[0-9a-f]{16}\n"
                                                   "lib=[0-9a-f]{16} size=[0-9]+\n"));
        EXPECT_FALSE(fs::exists(temp / "game" / (std::string("work-") + code_class)));
        const std::string built = read(library);

        std::vector<std::string> again = args;
        again.push_back("--verbose");
        const vurk::romgen::RunResult second = vurk::romgen::run_program(host, again);
        ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
        EXPECT_THAT(second.out, ::testing::Not(HasSubstr("[first-run] find compiler")));
        EXPECT_THAT(second.out, HasSubstr("[vurk] game library ready"));
        EXPECT_EQ(read(library), built);
        EXPECT_EQ(read(vurk::stamp_path(library)), stamp);
    }
    EXPECT_THAT(read(temp / "first-run.log"), HasSubstr("the game library is current: no build needed"));
}

}  // namespace
