#pragma once
// Game threads: each has an OS thread of its own, and exactly one of them runs game code at a
// time, always the most urgent runnable one. Thread records and thread queues live in RDRAM in
// the console's layout; a thread argument is the guest address of an OSThread (0: the caller).

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "recomp.h"

namespace osemu {

// Unwinds a game thread that destroyed itself back to its thread entry.
class thread_terminated : public std::exception {
public:
    const char* what() const noexcept override { return "game thread terminated"; }
};

// OSThread field offsets (guest).
inline constexpr uint32_t thread_next = 0x00;
inline constexpr uint32_t thread_priority = 0x04;
inline constexpr uint32_t thread_queue = 0x08;
inline constexpr uint32_t thread_state = 0x10;
inline constexpr uint32_t thread_id = 0x14;
inline constexpr uint32_t thread_context = 0x20;
inline constexpr uint32_t thread_initial_stack = 0x28;

// Queue id of the run queue; every other id is the guest address of a waiter-list head word.
inline constexpr int32_t run_queue_id = -1;

}  // namespace osemu

// Thread queues: ordered by priority, most urgent first; the last inserted of equal priority first.
void thread_queue_insert(uint8_t* rdram, int32_t queue, int32_t t);
int32_t thread_queue_pop(uint8_t* rdram, int32_t queue);
bool thread_queue_remove(uint8_t* rdram, int32_t queue, int32_t t);
bool thread_queue_empty(uint8_t* rdram, int32_t queue);
int32_t thread_queue_peek(uint8_t* rdram, int32_t queue);

// Scheduler primitives, called only by the running game thread.
int32_t thread_self();
bool is_game_thread();
void mark_game_thread();
void run_next_thread(uint8_t* rdram);
void yield_self(uint8_t* rdram);
void add_to_run_queue(uint8_t* rdram, int32_t t);
void check_run_queue(uint8_t* rdram);

// The console's thread calls.
void osCreateThread(uint8_t* rdram, int32_t t, int32_t id, uint32_t entry, uint32_t arg, uint32_t stack_top,
                    int32_t priority);
void osStartThread(uint8_t* rdram, int32_t t);
void osStopThread(uint8_t* rdram, int32_t t);
void osDestroyThread(uint8_t* rdram, int32_t t);
void osSetThreadPri(uint8_t* rdram, int32_t t, int32_t priority);
int32_t osGetThreadPri(uint8_t* rdram, int32_t t);
int32_t osGetThreadId(uint8_t* rdram, int32_t t);

// Naming and native priority of every OS thread of the console OS.
void set_native_thread_name(const std::string& name);
// Levels 0 to 4 ("SP Task Thread" and "Gfx Thread" 1, game threads 2, "Timer Thread" 3,
// "VI Thread" 4); the host runs them all at its default priority.
void set_native_thread_priority(int level);
std::string get_game_thread_name(uint8_t* rdram, int32_t t);

// The thread cleaner joins and frees the OS threads of finished game threads.
void start_thread_cleaner();
void join_thread_cleaner();
// Game threads that have finished (or are finishing) and that the cleaner has not joined yet.
size_t game_threads_awaiting_join();
