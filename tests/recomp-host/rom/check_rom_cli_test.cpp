// "vurk --check-rom" as a player runs it: a copy of the host beside its own resources folder,
// ROMs written by the romgen tool, the release values filled in through the resources file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"

namespace {

using vurk::romgen::RunResult;
using vurk::romgen::TestInstall;
using vurk::test::read_text;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Every test gets its own install with an installed copy of the host and a "us" recipe, plus a
// generated us.z64 whose values are registered as vurk2.
class CheckRomCli : public ::testing::Test {
protected:
    TestInstall install{"checkrom-cli"};
    std::filesystem::path vurk;

    std::filesystem::path file(const char* name) const { return install.root() / name; }
    // The config folder under the install root is passed as --config on every run.
    std::string config() const { return (install.root() / "config").string(); }

    void romgen(const char* out, std::vector<std::string> args) {
        // The output file goes first, followed by the romgen options.
        args.insert(args.begin(), file(out).string());
        const RunResult r = vurk::romgen::run_program(ROMGEN_BINARY, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    // The US release is runnable and registered with the values of the generated us.z64.
    void SetUp() override {
        vurk = install.install_program(VURK_BINARY);
        install.add_recipe("us", {"vurk2"});
        // Size 1M and seed 5 fix the ROM content, so later ROMs made with the same options have
        // the registered content.
        romgen("us.z64", {"--size", "1M", "--seed", "5"});
        install.write_release_values(TestInstall::release_values_for("vurk2", file("us.z64")));
    }

    // The installed copy is run, not the build-tree binary, so it uses the resources beside it.
    RunResult check(const std::string& path) { return vurk::romgen::run_program(vurk, {"--config", config(), "--check-rom", path}); }
};

TEST_F(CheckRomCli, RegisteredDumpIsOkInEveryByteOrder) {
    // The same size and seed in the v64 and n64 byte orders give the registered dump in another
    // order, and each must pass.
    romgen("us.v64", {"--size", "1M", "--seed", "5", "--order", "v64"});
    romgen("us.n64", {"--size", "1M", "--seed", "5", "--order", "n64"});
    for (const char* name : {"us.z64", "us.v64", "us.n64"}) {
        SCOPED_TRACE(name);
        const RunResult r = check(file(name).string());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        // An accepted file reports outcome 0 and the release name vurk2, then the OK text.
        EXPECT_THAT(r.out, EndsWith("[vurk] check-rom " + file(name).string() + ": 0 vurk2\nOK: Zandrel (USA).\n"));
    }
}

// Every refusal exits with 3, and the outcome number on the check-rom line tells them apart: 3
// another game, 5 a Zandrel header with an unknown hash, 2 not a ROM, 1 unreadable.
TEST_F(CheckRomCli, RefusalsExitWith3AndSayWhy) {
    romgen("other.z64", {"--size", "1M", "--name", "METAL KART", "--code", "NMKE"});
    romgen("changed.z64", {"--size", "1M", "--seed", "5", "--put", "0x80000:5A"});
    romgen("rev1.z64", {"--size", "1M", "--seed", "5", "--revision", "1"});
    const std::string dump = read_text(file("us.z64"));
    // Half of the registered dump keeps its header but no longer matches the hash.
    std::ofstream(file("truncated.z64"), std::ios::binary) << dump.substr(0, dump.size() / 2);
    std::ofstream(file("readme.z64"), std::ios::binary) << "Zandrel (USA) dump, see the archive\n";
    std::filesystem::create_directory(file("folder.z64"));

    const struct {
        const char* name;
        int outcome;
        const char* text;
    } cases[] = {
        {"other.z64", 3, "\"other.z64\" is an N64 ROM, but not Zandrel. It is \"METAL KART\" (game code NMKE, USA)."},
        {"changed.z64", 5, "\n\nIts header says Zandrel (USA), but the hash does not match any known dump of it"},
        {"rev1.z64", 5, "header revision 1), but it is not a dump this app knows"},
        {"truncated.z64", 5, "\n\nIts header says Zandrel (USA), but the hash does not match any known dump of it"},
        {"readme.z64", 2, "\"readme.z64\" is not an N64 ROM."},
        {"folder.z64", 1, "The file \"folder.z64\" could not be read."},
        {"missing.z64", 1, "The file \"missing.z64\" could not be read."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = check(file(c.name).string());
        EXPECT_EQ(r.exit_code, 3) << r.err;
        EXPECT_THAT(r.out, HasSubstr("[vurk] check-rom " + file(c.name).string() + ": " + std::to_string(c.outcome) + "\n"));
        EXPECT_THAT(r.out, HasSubstr(c.text));
        // Only outcomes that got past reading and ROM detection list the runnable releases.
        if (c.outcome != 1 && c.outcome != 2) {
            EXPECT_THAT(r.out, HasSubstr("\n\nThis app can run:\n  Zandrel (USA), SHA-1 "));
        }
    }
}

TEST_F(CheckRomCli, GraphicsOptionsAreWrittenBackOnlyWhenGiven) {
    // The first start gets an aspect and a volume, and graphics.cfg records the aspect.
    const RunResult first = vurk::romgen::run_program(vurk, {"--config", config(), "--no-ui", "--aspect", "21:9", "--volume", "30"});
    EXPECT_THAT(first.out, HasSubstr("[vurk] start: seconds=0.0 config=" + config() + " gfx: "));
    EXPECT_THAT(first.out, HasSubstr(" volume=30% "));
    const std::filesystem::path cfg = install.root() / "config" / "graphics.cfg";
    const std::string written = read_text(cfg);
    EXPECT_THAT(written, HasSubstr("aspect=21:9\n"));

    // A line of our own survives a start without graphics options: the file is not rewritten.
    std::ofstream(cfg, std::ios::app) << "# kept by hand\n";
    const RunResult second = vurk::romgen::run_program(vurk, {"--config", config(), "--no-ui"});
    EXPECT_THAT(second.out, HasSubstr("[vurk] start: "));
    EXPECT_EQ(read_text(cfg), written + "# kept by hand\n");
    // The second start does not report the volume given to the first.
    EXPECT_THAT(second.out, Not(HasSubstr("volume=30%")));
}

}  // namespace
