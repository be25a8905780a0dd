// The host with the drawing test game library: the renderer comes up on the software driver in
// the host's window, and the game's tasks name a microcode that the renderer identifies from the
// rows in the installation's resources folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <vector>

#include "fixtures/romgen.h"
#include "fixtures/test_install.h"
#include "drawing_microcode.h"
#include "game/drawing_frame.h"

namespace {

namespace fs = std::filesystem;
using vurk::romgen::TestInstall;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(DrawingGameBoot, TheRendererComesUpAndIdentifiesTheGamesMicrocode) {
    TestInstall install{"drawing-boot"};
    const fs::path vurk = install.install_program(VURK_BINARY);
    install.add_recipe("us", {"vurk2"});
    const fs::path rom = install.root() / "us.z64";
    vurk::romgen::write_rom(rom, {.size = 0x100000, .seed = 5});
    install.write_release_values(TestInstall::release_values_for("vurk2", rom));
    std::ofstream(install.resources() / "microcode.txt") << drawing_microcode_rows();

    const auto r = vurk::romgen::run_program(
        vurk, {"--config", (install.root() / "T").string(), "--rom", rom.string(), "--game-lib",
               std::string(TEST_GAME_DIR) + "/vurk_test_game_drawing.so", "--no-ui", "--seconds", "18", "--verbose"});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Device Name: llvmpipe"));
    EXPECT_THAT(r.out, HasSubstr("[vurk] Prism setup result=0 chosen API=Vulkan\n"));
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("no microcode identified")));
    static const std::regex quit("\\[vurk\\] quit t=[0-9.]+s presented=([0-9]+) gfx_tasks=([0-9]+) ");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, quit)) << r.out;
    EXPECT_GT(std::stol(m[1]), 0) << "screen updates";
    EXPECT_GT(std::stol(m[2]), 0) << "graphics tasks";
}

} // namespace
