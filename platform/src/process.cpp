#include "platform/process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace vurk::platform {

namespace {

using namespace std::chrono_literals;

// How long a cancelled run waits for the killed group before leaving it behind.
constexpr auto kill_grace = 5000ms;
// The delay between a cancel and the kill is at most one slice.
constexpr int poll_slice_ms = 20;

bool is_executable_file(const std::string& path) {
    struct stat info{};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH search is done before fork: between fork and exec only async-signal-safe calls may be
// made, and a program that cannot be found then never costs a process.
std::string resolve_program(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return name;
    }
    const char* search = std::getenv("PATH");
    const std::string folders = search != nullptr ? search : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
        if (is_executable_file(candidate)) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

[[noreturn]] void report_start_failure(int error_pipe) {
    const int error = errno;
    [[maybe_unused]] const ssize_t ignored = ::write(error_pipe, &error, sizeof error);
    ::_exit(127);
}

// Where the child's standard streams go: -1 keeps the host's.
struct ChildStreams {
    int input = -1;
    int output = -1;
    int error = -1;
};

// Between fork and exec: async-signal-safe calls only.
[[noreturn]] void exec_program(const char* program, char* const* argv, const ChildStreams& streams, int error_pipe) {
    // Signal handling the host set up for itself is not the program's business.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction default_action{};
    default_action.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &default_action, nullptr);
    if (streams.input >= 0) {
        ::dup2(streams.input, STDIN_FILENO);
    }
    if (streams.output >= 0) {
        ::dup2(streams.output, STDOUT_FILENO);
    }
    if (streams.error >= 0) {
        ::dup2(streams.error, STDERR_FILENO);
    }
    // Only the standard streams pass to the program: descriptors that others in the host left
    // inheritable must not keep pipes or files open for as long as the tool (or its children) run.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program, argv, ::environ);
    report_start_failure(error_pipe);
}

// A child of the host, in a group of its own that dies with the host.
[[noreturn]] void exec_child(const char* program, char* const* argv, const ChildStreams& streams, int error_pipe,
                             pid_t parent) {
    ::setpgid(0, 0);
    // The child must not outlive the host; the parent may have died before the request took.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
        report_start_failure(error_pipe);
    }
    if (::getppid() != parent) {
        ::_exit(127);
    }
    exec_program(program, argv, streams, error_pipe);
}

int exit_code_of(int status) {
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

enum class ChildState { running, ended, lost };

// `lost` only when someone else reaped the child: its exit code is then unknown.
ChildState reap(pid_t pid, int& status, int options) {
    pid_t result;
    do {
        result = ::waitpid(pid, &status, options);
    } while (result < 0 && errno == EINTR);
    if (result == pid) {
        return ChildState::ended;
    }
    return result == 0 ? ChildState::running : ChildState::lost;
}

void wait_slice(int pidfd) {
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        ::poll(&entry, 1, poll_slice_ms);
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(poll_slice_ms));
    }
}

// The size of what the child wrote to its log so far; -1 without a log.
off_t output_size(int log) {
    struct stat info{};
    return log >= 0 && ::fstat(log, &info) == 0 ? info.st_size : -1;
}

// Kills the child's whole group and waits a while for the child to go.
void end_group(pid_t pid, int pidfd) {
    // The child is not reaped yet, so its process group id still names its group.
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + kill_grace;
    while (reap(pid, status, WNOHANG) == ChildState::running && std::chrono::steady_clock::now() < deadline) {
        wait_slice(pidfd);
    }
}

int wait_for_child(pid_t pid, const std::atomic<bool>* cancel, const ProcessWatch& watch = {}, int log = -1) {
    int status = 0;
    const bool heartbeats = watch.heartbeat_interval.count() > 0 && watch.heartbeat;
    const bool silence_limited = watch.silence_limit.count() > 0;
    if (cancel == nullptr && !heartbeats && !silence_limited) {
        return reap(pid, status, 0) == ChildState::ended ? exit_code_of(status) : process_cannot_start;
    }
#ifdef SYS_pidfd_open
    // Wakes the poll as soon as the child ends, so short runs do not wait out a whole slice.
    Descriptor pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
    Descriptor pidfd;
#endif
    using std::chrono::milliseconds;
    const auto start = std::chrono::steady_clock::now();
    auto last_output = start;
    auto next_heartbeat = start + watch.heartbeat_interval;
    off_t size = output_size(log);
    ChildState state;
    while ((state = reap(pid, status, WNOHANG)) == ChildState::running) {
        const auto now = std::chrono::steady_clock::now();
        if (const off_t current = output_size(log); current != size) {
            size = current;
            last_output = now;
        }
        if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
            end_group(pid, pidfd.get());
            return process_cancelled;
        }
        if (silence_limited && now - last_output >= watch.silence_limit) {
            end_group(pid, pidfd.get());
            return process_silent;
        }
        if (heartbeats && now >= next_heartbeat) {
            watch.heartbeat(std::chrono::duration_cast<milliseconds>(now - start),
                            std::chrono::duration_cast<milliseconds>(now - last_output));
            next_heartbeat = now + watch.heartbeat_interval;
        }
        wait_slice(pidfd.get());
    }
    return state == ChildState::ended ? exit_code_of(status) : process_cannot_start;
}

// Forks and starts the program with the streams given; the pid, or -1 when it could not start.
pid_t spawn(const std::string& program, const std::vector<std::string>& argv, const ChildStreams& streams) {
    std::vector<char*> arguments;
    arguments.reserve(argv.size() + 1);
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);

    // The child reports a failed exec through this pipe; a successful exec closes it empty.
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return -1;
    }
    Descriptor error_read(pipe_ends[0]);
    Descriptor error_write(pipe_ends[1]);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        exec_child(program.c_str(), arguments.data(), streams, error_write.get(), parent);
    }
    // Also set here so that a cancel right after fork already finds the group.
    ::setpgid(pid, pid);
    error_write.reset();

    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(error_read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
        int status = 0;
        reap(pid, status, 0);
        return -1;
    }
    return pid;
}

}  // namespace

int run_child_process(const std::vector<std::string>& argv, const std::filesystem::path& log_path,
                      const std::atomic<bool>* cancel, const ProcessWatch& watch) {
    if (argv.empty()) {
        return process_cannot_start;
    }
    if (cancel != nullptr && cancel->load()) {
        return process_cancelled;
    }
    const std::string program = resolve_program(argv.front());
    if (program.empty()) {
        return process_cannot_start;
    }
    Descriptor log(log_path.empty() ? -1 : ::open(log_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    const pid_t pid = spawn(program, argv, {.output = log.get(), .error = log.get()});
    if (pid < 0) {
        return process_cannot_start;
    }
    // Kept open: its size tells whether the child still makes output.
    return wait_for_child(pid, cancel, watch, log.get());
}

int run_process(const std::vector<std::string>& arguments, const std::filesystem::path& log_path) {
    return run_child_process(arguments, log_path, nullptr);
}

int run_process_output(const std::vector<std::string>& argv, std::string& output, std::size_t limit) {
    output.clear();
    const std::string program = argv.empty() ? std::string() : resolve_program(argv.front());
    if (program.empty()) {
        return process_cannot_start;
    }
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return process_cannot_start;
    }
    Descriptor out_read(pipe_ends[0]);
    Descriptor out_write(pipe_ends[1]);
    const pid_t pid = spawn(program, argv, {.output = out_write.get()});
    out_write.reset();
    if (pid < 0) {
        return process_cannot_start;
    }
    // Read to the end even past the limit, so the program never blocks on a full pipe.
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out_read.get(), buffer, sizeof buffer)) != 0) {
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        const std::size_t room = limit - std::min(limit, output.size());
        output.append(buffer, std::min(room, static_cast<std::size_t>(got)));
    }
    return wait_for_child(pid, nullptr);
}

bool start_detached_process(const std::vector<std::string>& argv) {
    const std::string program = argv.empty() ? std::string() : resolve_program(argv.front());
    if (program.empty()) {
        return false;
    }
    std::vector<char*> arguments;
    for (const std::string& argument : argv) {
        arguments.push_back(const_cast<char*>(argument.c_str()));
    }
    arguments.push_back(nullptr);
    Descriptor null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
    int pipe_ends[2];
    if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
        return false;
    }
    Descriptor error_read(pipe_ends[0]);
    Descriptor error_write(pipe_ends[1]);
    const pid_t middle = ::fork();
    if (middle < 0) {
        return false;
    }
    if (middle == 0) {
        // The program's own session, and a parent that ends at once, so it belongs to init and
        // neither waits for the host nor dies with it.
        ::setsid();
        const pid_t program_pid = ::fork();
        if (program_pid < 0) {
            report_start_failure(error_write.get());
        }
        if (program_pid == 0) {
            const int null_fd = null_device.get();
            exec_program(program.c_str(), arguments.data(), {.input = null_fd, .output = null_fd, .error = null_fd},
                         error_write.get());
        }
        ::_exit(0);
    }
    error_write.reset();
    int status = 0;
    reap(middle, status, 0);
    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(error_read.get(), &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    return got == 0;
}

}  // namespace vurk::platform
