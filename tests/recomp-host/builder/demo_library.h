#pragma once
// The demo's game library, built once into the build tree and shared by every demo start, also
// across the processes ctest starts: the host's own settings-folder lock lets one process build
// while the others wait, and a library that is current is only checked.
#include <filesystem>
#include <string>
#include <vector>

namespace vurk::test {

// The host of the demo tree and the US demo ROM.
std::filesystem::path demo_host();
std::filesystem::path demo_rom();

// Empty: the library is ready in the shared folder; else why it is not.
const std::string& demo_library_error();

// The host's options that press START on the title page and then on the level page, so that
// level 0 starts, counts down for three seconds and runs for twenty. The presses go on long
// enough for a renderer that starts slowly under load and end by `level0_last_press_second` on
// the host's clock; from `level0_run_frame_second` until the run's results ("[vurk] overlay
// q8_results") the frames are run frames with no button held.
inline constexpr int level0_last_press_second = 23, level0_run_frame_second = 25;
std::vector<std::string> level0_presses();

// Makes `config` a settings folder as the first start leaves it: the stored ROM and the current
// game library.
void copy_demo_start(const std::filesystem::path& config);

}  // namespace vurk::test
