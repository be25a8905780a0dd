#pragma once
// Running a program as a child process: an argument vector, never a shell command line.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vurk::platform {

inline constexpr int process_cannot_start = -1;
inline constexpr int process_cancelled = -2;
inline constexpr int process_silent = -3;

// What a run watches while its child runs, besides the cancel flag.
struct ProcessWatch {
    // A child whose output has not grown for this long is killed with its whole process group
    // (zero: never). Output is what reaches the log; without a log none is seen, so the limit then
    // counts from the start.
    std::chrono::milliseconds silence_limit{0};
    // Every this often while the child runs (zero: never), `heartbeat` is called on the waiting
    // thread with how long the child has run and how long its output has not grown.
    std::chrono::milliseconds heartbeat_interval{0};
    std::function<void(std::chrono::milliseconds running, std::chrono::milliseconds silent)> heartbeat;
};

// Runs argv[0] (searched in PATH when it holds no '/') with the arguments as given, in a process
// group of its own, and waits for it. With a non-empty log path the child's standard output and
// standard error are appended to that file (a log that cannot be opened is skipped). When
// `cancel` is given and becomes true, or the watch's silence limit passes, the whole process
// group is killed.
// Result: the child's exit code; 128 + the signal number when a signal ended it;
// process_cannot_start when argv is empty or the program cannot be started; process_cancelled;
// process_silent.
int run_child_process(const std::vector<std::string>& argv, const std::filesystem::path& log_path,
                      const std::atomic<bool>* cancel, const ProcessWatch& watch = {});

// The same run without a way to cancel it.
int run_process(const std::vector<std::string>& arguments, const std::filesystem::path& log_path);

// The same run, with the child's standard output collected (at most `limit` bytes are kept)
// and its standard error left on the host's.
int run_process_output(const std::vector<std::string>& argv, std::string& output, std::size_t limit = 1 << 16);

// Starts a program that is not the host's to wait for (a file manager, a browser): in a session
// of its own, not ended with the host, its standard streams on /dev/null. True when it started.
bool start_detached_process(const std::vector<std::string>& argv);

}  // namespace vurk::platform
