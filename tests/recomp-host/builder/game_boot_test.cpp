// The host run the way a player runs it, with the hand-written test game as its game library: a
// copy of the host beside its own resources folder, a generated ROM whose values are registered
// through the resources' release values.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "platform/files.h"

namespace {

namespace fs = std::filesystem;
using vurk::romgen::RunResult;
using vurk::romgen::TestInstall;
using vurk::test::read_text;
using ::testing::EndsWith;
using ::testing::HasSubstr;

std::string game(const char* name) { return std::string(TEST_GAME_DIR) + "/" + name + ".so"; }

class GameBoot : public ::testing::Test {
protected:
    TestInstall install{"game-boot"};
    fs::path vurk;

    fs::path file(const char* name) const { return install.root() / name; }
    std::string config() const { return file("T").string(); }

    void SetUp() override {
        vurk = install.install_program(VURK_BINARY);
        install.add_recipe("us", {"vurk2"});
        vurk::romgen::write_rom(file("us.z64"), {.size = 0x100000, .seed = 5});
        install.write_release_values(TestInstall::release_values_for("vurk2", file("us.z64")));
    }

    RunResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--config", config()});
        return vurk::romgen::run_program(vurk, args);
    }
};

// The graphics-task count of the last line, or -1 when the line is not a quit line.
long quit_gfx_tasks(const std::string& out) {
    static const std::regex quit_line("\\[vurk\\] quit t=[0-9.]+s presented=[0-9]+ gfx_tasks=([0-9]+) .* entry=2\n$");
    std::smatch m;
    return std::regex_search(out, m, quit_line) ? std::stol(m[1]) : -1;
}

TEST_F(GameBoot, TestGameRunsUnderTheRealHostAndLaterFromTheStoredCopy) {
    const RunResult r = run({"--rom", file("us.z64").string(), "--game-lib", game("vurk_test_game"), "--no-ui",
                             "--seconds", "18", "--verbose"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("[vurk] start: seconds=18.0 config=" + config() + " gfx: "));
    EXPECT_THAT(r.out, HasSubstr("\n[vurk] version: Zandrel (USA) (vurk2), code class us, osTvType 1\n"));
    EXPECT_THAT(r.out, HasSubstr("\n[vurk] entrypoint (vurk2, code class us): main sections registered at 0x80016B20; "
                                 "running Boot_Entry\n"));
    EXPECT_THAT(r.out, HasSubstr("\n[vurk] status t=1.0s presented="));
    EXPECT_THAT(r.out, HasSubstr("\n[vurk] perf t="));
    EXPECT_GT(quit_gfx_tasks(r.out), 0) << r.out;
    EXPECT_THAT(read_text(file("T") / "first-run.log"), HasSubstr("] ROM: Zandrel (USA)\n"));

    // The ROM was stored: the next start needs no "--rom".
    // The game starts once the renderer is set up on the software driver, which compiles its uber
    // pipelines before the first frame; eighteen seconds leave a loaded machine time for its first task.
    const RunResult again = run({"--game-lib", game("vurk_test_game"), "--no-ui", "--seconds", "18"});
    EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_GT(quit_gfx_tasks(again.out), 0) << again.out;
}

TEST_F(GameBoot, ASecondHostOnTheSameSettingsFolderExitsWith6) {
    fs::create_directories(file("T"));
    const auto first = vurk::platform::LockFile::acquire(file("T") / "vurk2.lock");
    ASSERT_TRUE(first.locked());
    const RunResult r = run({"--rom", file("us.z64").string(), "--game-lib", game("vurk_test_game"), "--no-ui"});
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_THAT(r.err, HasSubstr("[vurk] Already running: Zandrel is already open (or is still preparing the game) "
                                 "with this settings folder:\n  " + config() + "\n\nOnly one copy can use the same folder"));
    // The running copy's log is left alone.
    EXPECT_FALSE(fs::exists(file("T") / "first-run.log"));
}

TEST_F(GameBoot, ConsoleModeWithoutAUsableRomExitsWith1) {
    const RunResult none = run({"--game-lib", game("vurk_test_game"), "--no-ui"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_THAT(none.err, HasSubstr("[vurk] no stored ROM; pass --rom /path/to/vurk2.z64 (.n64/.v64 also accepted)\n"
                                    "[vurk] this build runs:\n  Zandrel (USA), SHA-1 "));

    vurk::romgen::write_rom(file("other.z64"), {.name = "METAL KART", .game_code = "NMKE", .size = 0x100000});
    const RunResult other = run({"--rom", file("other.z64").string(), "--game-lib", game("vurk_test_game"), "--no-ui"});
    EXPECT_EQ(other.exit_code, 1);
    EXPECT_THAT(other.err, HasSubstr("[vurk] \"other.z64\" is an N64 ROM, but not Zandrel."));
    EXPECT_THAT(read_text(file("T") / "first-run.log"), HasSubstr("ROM offered: " + file("other.z64").string() + " -> rom_not_vurk2\n"));
}

TEST_F(GameBoot, EveryLibraryThatCannotBeUsedEndsWith4AndSaysWhyAndAGoodOneIsReady) {
    const struct {
        const char* library;
        std::string text;
    } cases[] = {
        {"vurk_test_game_abi6", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_size96", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_null", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_eu", " is for code class eu, not us"},
        {"vurk_test_game_noexport", " has no vurk_game_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const RunResult r = run({"--rom", file("us.z64").string(), "--game-lib", game(c.library), "--no-ui"});
        EXPECT_EQ(r.exit_code, 4);
        EXPECT_THAT(r.err, EndsWith("[vurk] cannot prepare the game for Zandrel (USA):\n" + game(c.library) + c.text + "\n"));
    }

    // The same library named through the environment.
    const RunResult env = vurk::romgen::run_program(
        "/usr/bin/env", {"VURK_GAME_LIB=" + game("vurk_test_game_eu"), vurk.string(), "--config", config(), "--no-ui"});
    EXPECT_EQ(env.exit_code, 4);
    EXPECT_THAT(env.err, HasSubstr(game("vurk_test_game_eu") + " is for code class eu, not us\n"));

    // "--build-game" stops once the library is there.
    const RunResult built = run({"--rom", file("us.z64").string(), "--game-lib", game("vurk_test_game"), "--build-game"});
    EXPECT_EQ(built.exit_code, 0) << built.err;
    EXPECT_THAT(built.out, EndsWith("[vurk] game library ready\n"));

    // Without a library to name, the game would have to be built.
    const RunResult build = run({"--rom", file("us.z64").string(), "--no-ui"});
    EXPECT_EQ(build.exit_code, 4);
    EXPECT_THAT(build.err, HasSubstr("[vurk] cannot prepare the game for Zandrel (USA):\n"));
}

// "--version" names the only release the run takes: another one, or one this build cannot run,
// ends before anything is prepared.
TEST_F(GameBoot, VersionNamesTheOnlyReleaseTheRunTakes) {
    const RunResult other = run({"--version", "vurk2_eu", "--rom", file("us.z64").string(), "--no-ui"});
    EXPECT_EQ(other.exit_code, 2);
    EXPECT_THAT(other.err, HasSubstr("[vurk] --version vurk2_eu: not a version this build runs. Runnable:\n"
                                     "  Zandrel (USA), SHA-1 "));
    EXPECT_FALSE(fs::exists(file("T") / "first-run.log"));

    const RunResult named = run({"--version", "vurk2.n64.us", "--rom", file("us.z64").string(), "--game-lib",
                                 game("vurk_test_game"), "--build-game"});
    EXPECT_EQ(named.exit_code, 0) << named.err;
    EXPECT_THAT(named.out, EndsWith("[vurk] game library ready\n"));
}

// A hidden window is never seen, so its frames are not presented; a graphics interface named in
// graphics.cfg is no key of that file: it is reported once and the renderer comes up as it would
// without it.
TEST_F(GameBoot, AHiddenWindowSkipsItsPresentsAndAnApiInGraphicsCfgIsIgnored) {
    fs::create_directories(file("T"));
    std::ofstream(file("T") / "graphics.cfg") << "cfg_rev=3\napi = d3d12\n";
    const RunResult r = run({"--rom", file("us.z64").string(), "--game-lib", game("vurk_test_game"), "--no-ui",
                             "--hidden", "--verbose", "--seconds", "10"});
    EXPECT_NE(r.exit_code, 150) << r.out << r.err;
    const std::string ignored = "[vurk] " + config() + "/graphics.cfg: ignoring api = d3d12\n";
    EXPECT_THAT(r.err, HasSubstr(ignored));
    EXPECT_EQ(r.err.find(ignored), r.err.rfind(ignored)) << "reported once";
    EXPECT_THAT(r.out, HasSubstr("[vurk] window occluded: skipping presents\n"));
    EXPECT_THAT(r.out, HasSubstr("[vurk] Prism setup result=0 chosen API=Vulkan\n"));
}

}  // namespace
