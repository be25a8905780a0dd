/*
 * Builds the demo's game library once per process by running the host with --build-game into the
 * shared folder. While another process holds that folder, it retries. Tests check
 * demo_library_error and then copy the built library into their own settings folder with
 * copy_demo_start.
 */
#include "demo_library.h"

#include <chrono>
#include <thread>

#include "fixtures/test_install.h"

namespace fs = std::filesystem;

namespace vurk::test {
namespace {

// The host's exit status when another process holds the settings folder.
constexpr int exit_folder_in_use = 6;

std::string build_shared_library() {
    // The retries stop four minutes after the first attempt.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (true) {
        const auto build = romgen::run_program(
            demo_host(), {"--build-game", "--no-ui", "--config", DEMO_LIB_DIR, "--rom", demo_rom().string()});
        // A build counts as done only when the exit status is 0 and the output has the ready line.
        if (build.exit_code == 0 && build.out.find("[vurk] game library ready") != std::string::npos) return {};
        // Any other failure, or running out of time, returns the captured output as the error.
        if (build.exit_code != exit_folder_in_use || std::chrono::steady_clock::now() > give_up) {
            return "the demo's game library was not built (exit " + std::to_string(build.exit_code) + "):\n" +
                   build.out + build.err;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
}

}  // namespace

fs::path demo_host() { return fs::path(DEMO_DIR) / "bin" / "vurk"; }
fs::path demo_rom() { return fs::path(DEMO_DIR) / "vurk2-demo-us.z64"; }

const std::string& demo_library_error() {
    // As a function-local static, the build runs on the first call only. Every later call returns
    // the same string.
    static const std::string error = build_shared_library();
    return error;
}

std::vector<std::string> level0_presses() {
    std::vector<std::string> args;
    // With the last press at second 23, START is pressed at 3, 5, …, 23, eleven times, for 0.3 s
    // each.
    for (int t = 3; t <= level0_last_press_second; t += 2) {
        args.push_back("--press");
        args.push_back(std::to_string(t) + ":START:0.3");
    }
    return args;
}

void copy_demo_start(const fs::path& config) {
    const fs::path shared = DEMO_LIB_DIR;
    fs::copy(shared / "game", config / "game", fs::copy_options::recursive);
    // Only the top-level .z64 files are copied, next to the copied game folder.
    for (const auto& entry : fs::directory_iterator(shared))
        if (entry.is_regular_file() && entry.path().extension() == ".z64")
            fs::copy_file(entry.path(), config / entry.path().filename());
}

}  // namespace vurk::test
