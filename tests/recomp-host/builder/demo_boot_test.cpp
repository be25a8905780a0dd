// The player's start on the demo cartridge, end to end: the game library built from the ROM loads,
// the game boots through the host's boot, QVK, DMA and overlay hooks, skips its intro, saves to
// the Controller Pak, and keeps drawing and sounding for the whole run. Each case is one start
// (two for the pak's second start) on a settings folder of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "demo_library.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

const fs::path host = vurk::test::demo_host();

// A settings folder as the first start leaves it: the stored ROM and the current game library.
class DemoStart : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(vurk::test::demo_library_error().empty()) << vurk::test::demo_library_error();
        vurk::test::copy_demo_start(config());
    }

    const fs::path& config() const { return temp_.path(); }
    fs::path pak_image() const { return config() / "saves" / "vurk2_pak1.mpk"; }

    // Runs are seconds of wall time: long enough that the game reaches its pak save and several
    // status lines even when a loaded two-core machine runs other tests beside it. The game starts
    // only once the renderer is set up, and its first frame waits for the uber pipelines, which
    // the software driver compiles slowly under load; that start-up comes on top.
    static constexpr int renderer_start_up_seconds = 10;
    vurk::romgen::RunResult start(int seconds, const std::vector<std::string>& extra = {}) const {
        std::vector<std::string> args = {"--config",  config().string(), "--no-ui", "--verbose", "--skip-intro",
                                         "--seconds", std::to_string(seconds + renderer_start_up_seconds)};
        args.insert(args.end(), extra.begin(), extra.end());
        return vurk::romgen::run_program(host, args);
    }

private:
    vurk::test::TempFolder temp_{"demo-start"};
};

// The graphics and audio task counts of each second's "status" line, in order.
struct TaskCounts {
    long gfx = 0;
    long audio = 0;
};

std::vector<TaskCounts> status_counts(const std::string& out) {
    static const std::regex status_line("\\[vurk\\] status t=[0-9.]+s presented=[0-9]+ gfx_tasks=([0-9]+) "
                                        "audio_tasks=([0-9]+) ");
    std::vector<TaskCounts> counts;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), status_line); it != std::sregex_iterator(); ++it)
        counts.push_back({std::stol((*it)[1]), std::stol((*it)[2])});
    return counts;
}

// Where a line first appears in the output; npos when it does not.
size_t position_of(const std::string& out, const std::regex& line) {
    std::smatch m;
    return std::regex_search(out, m, line) ? static_cast<size_t>(m.position(0)) : std::string::npos;
}

TEST_F(DemoStart, BootsThroughTheHooksSkipsTheIntroAndKeepsDrawing) {
    const auto run = start(10);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string& out = run.out;
    EXPECT_THAT(out, HasSubstr("[vurk] entrypoint (vurk2, code class us): main sections registered at 0x80016B20; "
                               "running Boot_Entry\n"));
    // The boot copy leaves up to three bytes of a chunk behind, which the QVK hook fetches.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[vurk\\] Boot_PioCopy tail: completed [123] missing byte\\(s\\) "
                                                  "of the chunk at 0x80400000 from the ROM\n")))
        << out;
    // The hook's own decode of every chunk, compared byte for byte with what the game unpacked.
    EXPECT_THAT(out, HasSubstr("[vurk] GameEntry reached: main image in RDRAM matches a native inflate (949776 bytes, "
                               "15 chunks)\n"));
    EXPECT_THAT(out, Not(HasSubstr("[vurk] QVK unpack")));

    // The notice gets its B press, the game loads the intro by raw DMA, and its timer is moved on.
    const size_t press = position_of(out, std::regex("\\[vurk\\] skip intro: pressing B on the Expansion Pak notice "
                                                     "\\(frame [0-9]+\\)\n"));
    const size_t intro = position_of(out, std::regex("\\[vurk\\] overlay k4_intro: code blob ROM 0x[0-9A-F]+ "
                                                     "\\(\\+0x[0-9A-F]+\\) loaded at 0x80380000\n"));
    const size_t skipped =
        position_of(out, std::regex("\\[vurk\\] skip intro: legal screen skipped \\(frame [0-9]+\\)\n"));
    ASSERT_NE(press, std::string::npos) << out;
    ASSERT_NE(intro, std::string::npos) << out;
    ASSERT_NE(skipped, std::string::npos) << out;
    EXPECT_LT(press, intro);
    EXPECT_LT(intro, skipped);
    EXPECT_THAT(out, HasSubstr("[vurk] overlay k4_menu: "));

    // 1 + 2 per chunk boot copies and 15 clean unpacks in the run counters; frames and sound up to
    // the last second, not only at the start.
    EXPECT_TRUE(std::regex_search(out, std::regex("\\[vurk\\] quit t=[0-9.]+s .* pio=31 qvk=15\\(err 0\\) "))) << out;
    const std::vector<TaskCounts> counts = status_counts(out);
    ASSERT_GE(counts.size(), 4u) << out;
    const TaskCounts& last = counts.back();
    const TaskCounts& second_last = counts[counts.size() - 2];
    EXPECT_GT(last.gfx, second_last.gfx) << "graphics tasks stopped before the end of the run\n" << out;
    EXPECT_GT(last.audio, second_last.audio) << "audio tasks stopped before the end of the run\n" << out;
}

TEST_F(DemoStart, FormatsAPakOnTheFirstStartAndLoadsItOnTheNext) {
    const std::string image = pak_image().string();
    const auto first = start(8);
    ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
    const size_t formatted = first.out.find("[vurk] pak 1: new formatted pak " + image + "\n");
    const size_t allocated = first.out.find("[vurk] pak 1: allocated note 0 (1 pages)\n");
    ASSERT_NE(formatted, std::string::npos) << first.out;
    ASSERT_NE(allocated, std::string::npos) << first.out;
    EXPECT_LT(formatted, allocated);
    EXPECT_EQ(fs::file_size(pak_image()), 32768u);

    // The second start reads the image back and finds the game's note in it.
    const auto second = start(8);
    ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
    EXPECT_THAT(second.out, HasSubstr("[vurk] pak 1: loaded " + image + "\n"));
    EXPECT_THAT(second.out, HasSubstr("[vurk] pak 1: read 256 bytes at 0 of note 0\n"));
    EXPECT_THAT(second.out, Not(HasSubstr("new formatted pak")));
    EXPECT_THAT(second.out, Not(HasSubstr("allocated note")));
}

TEST_F(DemoStart, RunsWithoutAPakWhenToldSo) {
    const auto run = start(6, {"--no-pak"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_THAT(run.out, Not(HasSubstr("[vurk] pak"))) << run.out;
    EXPECT_FALSE(fs::exists(pak_image()));
    const std::vector<TaskCounts> counts = status_counts(run.out);
    ASSERT_FALSE(counts.empty()) << run.out;
    EXPECT_GT(counts.back().gfx, 0);
    EXPECT_GT(counts.back().audio, 0);
}

}  // namespace
