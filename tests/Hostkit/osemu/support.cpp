/*
 * Builds a test harness around the console-OS emulation. register_function gives each test
 * function a guest address and enters it into osemu's function table. The body installed by
 * install_game_glue finds that function again through get_function when a game thread starts. Game
 * threads report through a mutex-guarded log, and host threads wait on it with a condition
 * variable. run_in_child forks so that a scenario's never-ending threads die with the child, and
 * it installs the glue there before running the scenario body.
 */
#include "support.h"

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "osemu/threads.h"

namespace osemu_test {
namespace {

std::mutex registry_mutex;
std::map<uint32_t, recomp_func_t*> registry;

std::mutex log_mutex;
std::condition_variable log_changed;
std::vector<std::string> log_storage;

// Starts from a zeroed context with a0 (r4) holding the thread argument and sp (r29) the stack
// top. f_odd points into the context itself at RECOMP_F_ODD_FR0_OFFSET.
void body(uint8_t* rdram, uint32_t entry, gpr sp, gpr arg) {
    recomp_context ctx{};
    ctx.r4 = arg;
    ctx.r29 = sp;
    ctx.f_odd = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(&ctx) + RECOMP_F_ODD_FR0_OFFSET);
    get_function(static_cast<int32_t>(entry))(rdram, &ctx);
}

}  // namespace

uint8_t* rdram() {
    // The function-local static runs reserve_rdram once, on the first call, and every later call
    // returns the same block.
    static uint8_t* block = osemu::reserve_rdram();
    return block;
}

uint32_t register_function(recomp_func_t* func) {
    std::lock_guard lock(registry_mutex);
    // Scans linearly, so registering the same function twice returns the address it got the first
    // time.
    for (const auto& [address, known] : registry) {
        if (known == func) {
            return address;
        }
    }
    // Entries are never removed, so the size gives a fresh slot 0x10 apart: the first function
    // gets 0x80200000, the third 0x80200020.
    const uint32_t address = 0x80200000u + 0x10u * static_cast<uint32_t>(registry.size());
    registry[address] = func;
    osemu::function_table().set(address, func);
    return address;
}

void install_game_glue() {
    osemu::set_game_thread_body(body);
}

void create_thread(int index, recomp_func_t* func, int32_t priority, uint32_t arg) {
    osCreateThread(rdram(), static_cast<int32_t>(thread_record(index)), index, register_function(func), arg,
                   stack_top(index), priority);
}

void log(const std::string& line) {
    {
        std::lock_guard lock(log_mutex);
        log_storage.push_back(line);
    }
    // Notifies after the lock is released, so woken waiters don't block at once on the mutex.
    log_changed.notify_all();
}

std::vector<std::string> log_lines() {
    std::lock_guard lock(log_mutex);
    // Returns a copy, so callers can iterate it without holding the lock while game threads keep
    // logging.
    return log_storage;
}

bool wait_for_log(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(log_mutex);
    // The predicate form copes with spurious wake-ups and with lines logged before the wait began.
    // It returns false only when the timeout passes with fewer than `count` lines.
    return log_changed.wait_for(lock, timeout, [&] { return log_storage.size() >= count; });
}

std::string joined_log() {
    std::string text;
    for (const auto& line : log_lines()) {
        // Puts commas only between lines: {"a","b"} gives "a,b", and an empty log gives "".
        text += (text.empty() ? "" : ",") + line;
    }
    return text;
}

bool os_thread_named(const std::string& name) {
    // Each entry of /proc/self/task is one thread of this process, and its comm file holds that
    // thread's name.
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return false;
    }
    bool found = false;
    while (dirent* entry = readdir(dir)) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (std::getline(comm, line) && line == name) {
            found = true;
        }
    }
    closedir(dir);
    return found;
}

// Checks the condition before the clock, so a condition that is already true succeeds even at zero
// timeout. Polling every 2 ms can overshoot the deadline by about one poll.
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

ChildResult run_in_child(const std::function<std::string()>& child_body) {
    ChildResult result;
    int fds[2];
    if (pipe(fds) != 0) {
        result.output = "pipe failed";
        return result;
    }
    // Flushes first so that output still buffered in stdio is not copied into the child and
    // printed twice.
    fflush(stdout);
    fflush(stderr);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // Sends both of the child's output streams into the pipe, so the parent collects
        // everything in one text.
        dup2(fds[1], STDOUT_FILENO);
        dup2(fds[1], STDERR_FILENO);
        install_game_glue();
        const std::string failure = child_body();
        if (!failure.empty()) {
            fprintf(stderr, "%s\n", failure.c_str());
        }
        fflush(stdout);
        fflush(stderr);
        // Game threads never end: leave without running destructors under them.
        _exit(failure.empty() ? 0 : 1);
    }
    // The parent must close its write end, or read would never see end-of-file after the child
    // exits.
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) {
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Reaps the child only after the pipe is drained; waiting first could stall a child that fills
    // the pipe.
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    // When a signal killed the child there is no exit status, so status stays -1.
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace osemu_test
