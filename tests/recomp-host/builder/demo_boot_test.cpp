// The player's whole first start on the demo cartridge: the host builds the game library from the
// ROM, then a start loads it and the game boots through the host's hooks to its frames and sound.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "fixtures/test_install.h"
#include "fixtures/temp_folder.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// The task counts of the "quit" statistics line; -1 when there is none.
struct QuitCounts {
    long gfx_tasks = -1;
    long audio_tasks = -1;
};

QuitCounts quit_counts(const std::string& out) {
    static const std::regex quit_line("\\[vurk\\] quit t=[0-9.]+s presented=[0-9]+ gfx_tasks=([0-9]+) "
                                      "audio_tasks=([0-9]+) ");
    std::smatch m;
    if (!std::regex_search(out, m, quit_line)) return {};
    return {std::stol(m[1]), std::stol(m[2])};
}

TEST(DemoBoot, BuildsTheLibraryThenBootsToFramesAndSound) {
    vurk::test::TempFolder temp{"demo-boot"};
    const fs::path host = fs::path(DEMO_DIR) / "bin" / "vurk";
    const std::string config = temp.path().string();
    const std::string rom = (fs::path(DEMO_DIR) / "vurk2-demo-us.z64").string();

    const auto build = vurk::romgen::run_program(host, {"--build-game", "--no-ui", "--config", config, "--rom", rom});
    ASSERT_EQ(build.exit_code, 0) << build.out << build.err;
    ASSERT_THAT(build.out, HasSubstr("[vurk] game library ready"));

    const auto run = vurk::romgen::run_program(
        host, {"--config", config, "--no-ui", "--verbose", "--skip-intro", "--seconds", "4"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("[vurk] entrypoint (vurk2, code class us): main sections registered at "
                                   "0x80016B20; running Boot_Entry\n"));
    const QuitCounts counts = quit_counts(run.out);
    EXPECT_GT(counts.gfx_tasks, 0) << run.out;
    EXPECT_GT(counts.audio_tasks, 0) << run.out;
}

}  // namespace
