#pragma once
// The game library build inside the builder: the pipeline, its toolchain and compile pool, and
// the tool runs. One build runs at a time; the progress record it reports to is process-wide.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vurk {
struct BuildProgress;
struct VersionInfo;
}  // namespace vurk

namespace vurk::build {

using Command = std::vector<std::string>;

// The record of the build under way, or null (console mode, or no build).
void install_progress(BuildProgress* progress);
BuildProgress* installed_progress();
// Stores the code into the installed record's status, when there is one.
void post_build_status(int code);
bool build_cancelled();

// The compiler pair: a bundled clang in the resources' toolchain folder wins over the PATH's.
struct Toolchain {
    std::string cc;
    std::string cxx;
    std::vector<std::string> arguments;  // right after the compiler in every command
    std::string description;
};
// `path_variable` is the PATH to search; false with status 2 and the text when none is found.
bool find_toolchain(const std::filesystem::path& resources, const char* path_variable, Toolchain& toolchain,
                    std::string& error);

// "VURK_BUILD_JOBS"'s leading integer when it is set and at least 1, else the hardware threads.
unsigned build_job_count(const char* variable, unsigned hardware_threads);

// The translator's "funcs_*.c" files of a folder, by name (funcs_10.c before funcs_2.c).
std::vector<std::filesystem::path> generated_sources(const std::filesystem::path& folder);

// Runs the jobs on a pool; the first failure's text (with its log's tail) goes to `error`.
bool compile_all(const std::vector<Command>& jobs, const std::filesystem::path& log_folder, std::string_view label,
                 std::string& error);

// How long a tool run may make no output before it is ended with every process it started (a
// hung compiler would otherwise hang the first start), and how often a run still going says so.
struct ToolWatch {
    std::chrono::milliseconds silence_limit = std::chrono::minutes(10);
    std::chrono::milliseconds heartbeat_interval = std::chrono::seconds(10);
};
// The watch of every later tool run; the defaults above until set (tests shorten them).
void set_tool_watch(const ToolWatch& watch);

// One tool run: its command and outcome in the first-run log, its output appended to `log`.
// Result: the exit code, -1 when it cannot start, -2 when the build was cancelled, -3 when it
// made no output for the watch's silence limit.
int run_logged_process(const Command& command, const std::filesystem::path& log);
// How a run's result stands in an error text: "exit N", or what ended a silent run.
std::string exit_text(int result);
// How a command stands in the log: arguments with a blank in double quotes.
std::string display_command(const Command& command);
// The last `lines` lines of a log, each indented by four blanks and ended by a line feed.
std::string log_tail(const std::filesystem::path& log, std::size_t lines = 12);

// One build of the release's library at `library`, stamped with `inputs_key`.
bool run_build(const VersionInfo& release, const std::filesystem::path& rom, const std::filesystem::path& build_folder,
               const std::filesystem::path& library, const std::string& inputs_key, bool keep_work,
               std::string& error);
// run_build, with each failure turned into the user's text and a status code.
bool run_build_guarded(const VersionInfo& release, const std::filesystem::path& rom,
                       const std::filesystem::path& build_folder, const std::filesystem::path& library,
                       const std::string& inputs_key, bool keep_work, std::string& error);
// A failed build's text, as the user reads it: a full disk is explained first.
std::string explain_build_failure(const std::string& error, std::uint64_t free_bytes,
                                  const std::filesystem::path& build_folder, bool& disk_full);
void remove_work_folder(const std::filesystem::path& work);

}  // namespace vurk::build
