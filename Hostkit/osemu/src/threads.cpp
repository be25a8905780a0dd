// The one-at-a-time scheduler. Scheduling state (run queue, thread records, waiter lists) is only
// touched by the game thread that runs, so it takes no lock: every hand-over is one release of the
// next thread's semaphore followed by a wait on the caller's own, which orders memory between them.
#include "osemu/threads.h"

#include <atomic>
#include <cfenv>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "osemu/callbacks.h"
#include "osemu/rdram.h"
#include "osemu/runtime_state.h"
#include "immortal.h"
#include "platform/fault.h"
#include "platform/system.h"

namespace {

using osemu::rdram_native64;
using osemu::rdram_sword;
using osemu::rdram_word;

// Host side of one game thread, freed by the thread cleaner once its OS thread has ended.
struct UltraThreadContext {
    std::thread thread;
    moodycamel::LightweightSemaphore running{0, 10000};
    moodycamel::LightweightSemaphore initialized{0, 10000};
};

thread_local int32_t current_thread = 0;
thread_local bool game_thread_flag = false;

int32_t run_queue_head = 0;

moodycamel::BlockingConcurrentQueue<UltraThreadContext*>& cleaner_queue() {
    static osemu::Immortal<moodycamel::BlockingConcurrentQueue<UltraThreadContext*>> queue;
    return queue.value;
}
osemu::Immortal<std::thread> cleaner_thread;

int32_t& queue_head(uint8_t* rdram, int32_t queue) {
    return queue == osemu::run_queue_id ? run_queue_head : rdram_sword(rdram, static_cast<uint32_t>(queue));
}

int32_t& next_of(uint8_t* rdram, int32_t t) {
    return rdram_sword(rdram, static_cast<uint32_t>(t) + osemu::thread_next);
}
int32_t& priority_of(uint8_t* rdram, int32_t t) {
    return rdram_sword(rdram, static_cast<uint32_t>(t) + osemu::thread_priority);
}
int32_t& queue_of(uint8_t* rdram, int32_t t) {
    return rdram_sword(rdram, static_cast<uint32_t>(t) + osemu::thread_queue);
}
uint16_t& state_of(uint8_t* rdram, int32_t t) {
    return osemu::rdram_half(rdram, static_cast<uint32_t>(t) + osemu::thread_state);
}
UltraThreadContext* context_of(uint8_t* rdram, int32_t t) {
    return reinterpret_cast<UltraThreadContext*>(rdram_native64(rdram, static_cast<uint32_t>(t) + osemu::thread_context));
}
void set_context(uint8_t* rdram, int32_t t, UltraThreadContext* context) {
    rdram_native64(rdram, static_cast<uint32_t>(t) + osemu::thread_context) = reinterpret_cast<uint64_t>(context);
}

void resume_thread(uint8_t* rdram, int32_t t) {
    context_of(rdram, t)->running.signal();
}

void wait_for_resumed(uint8_t* rdram, UltraThreadContext* context) {
    context->running.wait();
    // Destroyed while it slept: unwind without running game code.
    if (context_of(rdram, current_thread) != context) {
        osDestroyThread(rdram, 0);
    }
}

void swap_to_thread(uint8_t* rdram, int32_t t) {
    UltraThreadContext* self = context_of(rdram, current_thread);
    add_to_run_queue(rdram, current_thread);
    resume_thread(rdram, t);
    wait_for_resumed(rdram, self);
}

std::atomic<size_t> awaiting_join{0};

void queue_thread_cleanup(UltraThreadContext* context) {
    awaiting_join.fetch_add(1);
    cleaner_queue().enqueue(context);
}

void thread_entry(uint8_t* rdram, int32_t t, uint32_t entry, uint32_t arg, UltraThreadContext* context) {
    // An OS thread inherits its creator's rounding mode, but a new console thread starts with
    // its FCSR rounding to nearest, as the translated code's per-thread copy of it says.
    std::fesetround(FE_TONEAREST);
    current_thread = t;
    game_thread_flag = true;
    set_native_thread_name(get_game_thread_name(rdram, t));
    vurk::platform::install_thread_fault_stack();
    set_native_thread_priority(2);
    context->initialized.signal();

    try {
        wait_for_resumed(rdram, context);
    } catch (const osemu::thread_terminated&) {
    }
    if (context_of(rdram, t) == context) {
        try {
            const gpr stack = osemu::guest_gpr(rdram_word(rdram, static_cast<uint32_t>(t) + osemu::thread_initial_stack));
            osemu::game_thread_body()(rdram, entry, stack, osemu::guest_gpr(arg));
        } catch (const osemu::thread_terminated&) {
        }
    }
    if (context_of(rdram, t) == context) {
        set_context(rdram, t, nullptr);
        run_next_thread(rdram);
    }
    queue_thread_cleanup(context);
}

void cleaner_loop() {
    while ((recomp::quit_flag.load() & 1) == 0) {
        UltraThreadContext* context = nullptr;
        if (cleaner_queue().wait_dequeue_timed(context, 10000)) {
            std::unique_ptr<UltraThreadContext> owned(context);
            owned->thread.join();
            awaiting_join.fetch_sub(1);
        }
    }
}

}  // namespace

void thread_queue_insert(uint8_t* rdram, int32_t queue, int32_t t) {
    int32_t* link = &queue_head(rdram, queue);
    const int32_t priority = priority_of(rdram, t);
    while (*link != 0 && priority_of(rdram, *link) > priority) {
        link = &next_of(rdram, *link);
    }
    next_of(rdram, t) = *link;
    *link = t;
    queue_of(rdram, t) = queue;
}

int32_t thread_queue_pop(uint8_t* rdram, int32_t queue) {
    int32_t& head = queue_head(rdram, queue);
    const int32_t t = head;
    head = next_of(rdram, t);
    queue_of(rdram, t) = 0;
    return t;
}

bool thread_queue_remove(uint8_t* rdram, int32_t queue, int32_t t) {
    if (queue == 0) {
        return false;
    }
    for (int32_t* link = &queue_head(rdram, queue); *link != 0; link = &next_of(rdram, *link)) {
        if (*link == t) {
            *link = next_of(rdram, t);
            return true;
        }
    }
    return false;
}

bool thread_queue_empty(uint8_t* rdram, int32_t queue) {
    return queue_head(rdram, queue) == 0;
}

int32_t thread_queue_peek(uint8_t* rdram, int32_t queue) {
    return queue_head(rdram, queue);
}

int32_t thread_self() {
    return current_thread;
}

bool is_game_thread() {
    return game_thread_flag;
}

void mark_game_thread() {
    game_thread_flag = true;
}

void run_next_thread(uint8_t* rdram) {
    if (thread_queue_empty(rdram, osemu::run_queue_id)) {
        throw std::runtime_error("No threads left to run!\n");
    }
    resume_thread(rdram, thread_queue_pop(rdram, osemu::run_queue_id));
}

void yield_self(uint8_t* rdram) {
    UltraThreadContext* self = context_of(rdram, current_thread);
    run_next_thread(rdram);
    wait_for_resumed(rdram, self);
}

void add_to_run_queue(uint8_t* rdram, int32_t t) {
    thread_queue_insert(rdram, osemu::run_queue_id, t);
    state_of(rdram, t) = 1;
}

void check_run_queue(uint8_t* rdram) {
    // The start thread has no record of its own and is never preempted.
    if (current_thread == 0 || thread_queue_empty(rdram, osemu::run_queue_id)) {
        return;
    }
    if (priority_of(rdram, current_thread) < priority_of(rdram, thread_queue_peek(rdram, osemu::run_queue_id))) {
        swap_to_thread(rdram, thread_queue_pop(rdram, osemu::run_queue_id));
    }
}

void osCreateThread(uint8_t* rdram, int32_t t, int32_t id, uint32_t entry, uint32_t arg, uint32_t stack_top,
                    int32_t priority) {
    const uint32_t base = static_cast<uint32_t>(t);
    rdram_word(rdram, base + osemu::thread_next) = 0;
    rdram_word(rdram, base + osemu::thread_queue) = 0;
    rdram_sword(rdram, base + osemu::thread_priority) = priority;
    rdram_sword(rdram, base + osemu::thread_id) = id;
    state_of(rdram, t) = 0;
    rdram_word(rdram, base + osemu::thread_initial_stack) = stack_top - 16;

    auto context = std::make_unique<UltraThreadContext>();
    UltraThreadContext* raw = context.get();
    // std::thread reports a failure to start as a system error; the record then keeps no context.
    // The new thread reads its record only once resumed, so storing the context afterwards is safe.
    raw->thread = std::thread(thread_entry, rdram, t, entry, arg, raw);
    set_context(rdram, t, context.release());  // owned by the record until the cleaner frees it
    raw->initialized.wait();
}

void osStartThread(uint8_t* rdram, int32_t t) {
    if (current_thread != 0) {
        add_to_run_queue(rdram, t);
        check_run_queue(rdram);
    } else {
        // From the start thread: runs at once, beside it.
        state_of(rdram, t) = 1;
        resume_thread(rdram, t);
    }
}

void osStopThread(uint8_t* rdram, int32_t t) {
    if (t == 0 || t == current_thread) {
        yield_self(rdram);
    }
}

void osDestroyThread(uint8_t* rdram, int32_t t) {
    if (t == 0) {
        t = current_thread;
    }
    if (t == current_thread) {
        throw osemu::thread_terminated();
    }
    if (state_of(rdram, t) != 0) {
        thread_queue_remove(rdram, queue_of(rdram, t), t);
    }
    UltraThreadContext* context = context_of(rdram, t);
    if (context == nullptr) {
        return;
    }
    set_context(rdram, t, nullptr);
    context->running.signal();
}

void osSetThreadPri(uint8_t* rdram, int32_t t, int32_t priority) {
    if (t == 0) {
        t = current_thread;
    }
    // Boot code may ask before it has created any thread: there is no record to change.
    if (t == 0) {
        return;
    }
    if (priority_of(rdram, t) == priority) {
        return;
    }
    priority_of(rdram, t) = priority;
    const int32_t queue = queue_of(rdram, t);
    if (t != current_thread && state_of(rdram, t) != 0 && queue != 0) {
        thread_queue_remove(rdram, queue, t);
        thread_queue_insert(rdram, queue, t);
    }
    check_run_queue(rdram);
}

// Boot code that asks about "the current thread" before creating any has no record to read: it
// gets 0 rather than a read of guest address 0.
int32_t osGetThreadPri(uint8_t* rdram, int32_t t) {
    const int32_t thread = t == 0 ? current_thread : t;
    return thread == 0 ? 0 : priority_of(rdram, thread);
}

int32_t osGetThreadId(uint8_t* rdram, int32_t t) {
    const int32_t thread = t == 0 ? current_thread : t;
    return thread == 0 ? 0 : rdram_sword(rdram, static_cast<uint32_t>(thread) + osemu::thread_id);
}

void set_native_thread_name(const std::string& name) {
    vurk::platform::set_current_thread_name(name);
}

void set_native_thread_priority(int level) {
    if (level > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
}

std::string get_game_thread_name(uint8_t* rdram, int32_t t) {
    if (ThreadNameCallback callback = osemu::thread_name_callback()) {
        return callback(rdram, t);
    }
    return "Game Thread " + std::to_string(osGetThreadId(rdram, t));
}

void start_thread_cleaner() {
    cleaner_thread.value = std::thread(cleaner_loop);
}

void join_thread_cleaner() {
    if (cleaner_thread.value.joinable()) {
        cleaner_thread.value.join();
    }
}

size_t game_threads_awaiting_join() {
    return awaiting_join.load();
}
