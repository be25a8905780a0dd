// The host with the drawing test game library: the renderer comes up on the software driver in
// the host's window, and the game's tasks name a microcode that the renderer identifies from the
// rows in the installation's resources folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <xxhash.h>

#include <fstream>
#include <regex>
#include <vector>

#include "fixtures/microcode_segments.h"
#include "fixtures/romgen.h"
#include "fixtures/test_install.h"
#include "game/drawing_frame.h"

namespace {

namespace fs = std::filesystem;
using vurk::romgen::TestInstall;
using ::testing::HasSubstr;
using ::testing::Not;

// The rows that name the game's stand-in microcode, measured from the bytes the game writes.
std::string drawing_microcode_rows() {
    std::vector<uint8_t> rdram(0x4000);
    drawing_write_microcode(rdram.data(), uint32_t(rdram.size()), 0, DRAWING_UCODE_TEXT_SIZE);
    const uint8_t* text = rdram.data();
    const uint8_t* data = rdram.data() + DRAWING_UCODE_TEXT_SIZE;
    return fixtures::microcodeRow(true, DRAWING_UCODE_TEXT_SIZE, XXH3_64bits(text, DRAWING_UCODE_TEXT_SIZE),
                                  {"F3DEX2.fifo 2.08"}) +
           fixtures::microcodeRow(false, DRAWING_UCODE_DATA_SIZE, XXH3_64bits(data, DRAWING_UCODE_DATA_SIZE),
                                  {"F3DEX2.fifo 2.08"});
}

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
