#pragma once
// Shared by the console-OS tests: real RDRAM, game-callable test functions found by guest
// address, an event log that game threads write, and child processes for scenarios that start
// threads which never end.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "recomp.h"

namespace osemu_test {

// Guest addresses used by the scenarios.
inline constexpr uint32_t thread_record(int i) { return 0x80010000u + 0x200u * static_cast<uint32_t>(i); }
inline constexpr uint32_t stack_top(int i) { return 0x80180000u + 0x1000u * static_cast<uint32_t>(i); }
inline constexpr uint32_t queue_record(int i) { return 0x80020000u + 0x40u * static_cast<uint32_t>(i); }
inline constexpr uint32_t message_array(int i) { return 0x80030000u + 0x100u * static_cast<uint32_t>(i); }
inline constexpr uint32_t scratch(int i) { return 0x80040000u + 4u * static_cast<uint32_t>(i); }

// The RDRAM of the current process, reserved on first use and kept for its life.
uint8_t* rdram();

// Makes `func` findable by get_function; returns its guest address.
uint32_t register_function(recomp_func_t* func);
// Installs the lookup and a game-thread body that calls the entry with a0 = argument.
void install_game_glue();

// Creates a game thread over thread_record(index) with id = index.
void create_thread(int index, recomp_func_t* func, int32_t priority, uint32_t arg = 0);

// A line-per-event log, shared by all threads.
void log(const std::string& line);
std::vector<std::string> log_lines();
// Waits until the log holds at least `count` lines; false on time-out.
bool wait_for_log(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(20));
// The log as one "a,b,c" text, for readable failures.
std::string joined_log();

// Whether an OS thread of this process carries the name.
bool os_thread_named(const std::string& name);
bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

struct ChildResult {
    bool exited = false;  // false: ended by a signal (then `signal` holds it)
    int status = -1;
    int signal = 0;
    std::string output;  // standard output and standard error
};
// Runs `body` in a forked child: the child's exit status is 0 when `body` returns an empty text,
// else 1 after printing the text. Also used for scenarios that must end the process.
ChildResult run_in_child(const std::function<std::string()>& body);

}  // namespace osemu_test

// Expects a scenario run in a child to succeed, showing the child's output otherwise.
#define EXPECT_CHILD_OK(...)                                                             \
    do {                                                                                  \
        const auto child_result_ = ::osemu_test::run_in_child(__VA_ARGS__);                      \
        EXPECT_TRUE(child_result_.exited && child_result_.status == 0) << child_result_.output; \
    } while (0)
