// The console clock and the Timer Thread. Counts are derived on demand from the monotonic clock;
// the thread sleeps on its request queue with the earliest deadline as the time-out, so nothing
// polls or ticks.
#include "osemu/timer.h"

#include <chrono>
#include <set>
#include <thread>
#include <utility>

#include <concurrentqueue/blockingconcurrentqueue.h>

#include "osemu/mesgqueue.h"
#include "osemu/rdram.h"
#include "osemu/threads.h"
#include "immortal.h"
#include "platform/fault.h"

namespace {

const uint64_t clock_start = osemu::host_time_ns();

// Requests to arm a timer: the guest address of its OSTimer.
moodycamel::BlockingConcurrentQueue<uint32_t>& timer_actions() {
    static osemu::Immortal<moodycamel::BlockingConcurrentQueue<uint32_t>> queue;
    return queue.value;
}
[[maybe_unused]] const auto& timer_actions_made = timer_actions();

// Ordered by the value at insertion, then by address.
using ActiveTimers = std::set<std::pair<uint64_t, uint32_t>>;

void insert_timer(uint8_t* rdram, ActiveTimers& active, uint32_t timer) {
    active.emplace(osemu::rdram_native64(rdram, timer + osemu::timer_value), timer);
}

void timer_thread(uint8_t* rdram) {
    set_native_thread_name("Timer Thread");
    vurk::platform::install_thread_fault_stack();
    set_native_thread_priority(3);
    ActiveTimers active;
    uint32_t timer = 0;
    while (true) {
        while (timer_actions().try_dequeue(timer)) {
            insert_timer(rdram, active, timer);
        }
        if (active.empty()) {
            timer_actions().wait_dequeue(timer);
            insert_timer(rdram, active, timer);
            continue;
        }
        const auto [value, t] = *active.begin();
        active.erase(active.begin());
        const uint64_t due = osemu::clock_start_ns() + osemu::ns_from_count(value);
        const uint64_t now = osemu::host_time_ns();
        if (due > now && timer_actions().wait_dequeue_timed(timer, static_cast<int64_t>((due - now) / 1000))) {
            active.emplace(value, t);
            insert_timer(rdram, active, timer);
            continue;
        }
        // The timer is re-armed before its message leaves: the game thread that receives it may
        // read or re-arm the timer at once, and posting is what hands the record over to it.
        const uint32_t queue = osemu::rdram_word(rdram, t + osemu::timer_queue);
        const uint32_t message = osemu::rdram_word(rdram, t + osemu::timer_message);
        const uint64_t interval = osemu::rdram_native64(rdram, t + osemu::timer_interval);
        if (interval != 0) {
            // A late timer is not caught up: the next expiry counts from now.
            osemu::rdram_native64(rdram, t + osemu::timer_value) = osGetCount() + interval;
            insert_timer(rdram, active, t);
        }
        if (queue != 0) {
            enqueue_external_message(queue, message, false, osemu::MessageSource::Timer);
        }
    }
}

}  // namespace

namespace osemu {

uint64_t count_from_ns(uint64_t ns) {
    return (ns / 1000) * 46875 / 1000;
}

uint64_t ns_from_count(uint64_t count) {
    return count * 1000 / 46875 * 1000;
}

uint64_t host_time_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

uint64_t clock_start_ns() {
    return clock_start;
}

uint64_t time_since_start_ns() {
    return host_time_ns() - clock_start;
}

void sleep_until(uint64_t time_point_ns) {
    const uint64_t now = host_time_ns();
    if (time_point_ns > now) {
        const uint64_t ms = (time_point_ns - now + 999999) / 1000000;
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

void sleep_milliseconds(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace osemu

uint64_t osGetCount() {
    return osemu::count_from_ns(osemu::time_since_start_ns());
}

uint64_t osGetTime() {
    return osGetCount();
}

int32_t osSetTimer(uint8_t* rdram, uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t queue,
                   uint32_t message) {
    osemu::rdram_native64(rdram, timer + osemu::timer_value) = osGetCount() + (countdown != 0 ? countdown : interval);
    osemu::rdram_native64(rdram, timer + osemu::timer_interval) = interval;
    osemu::rdram_word(rdram, timer + osemu::timer_queue) = queue;
    osemu::rdram_word(rdram, timer + osemu::timer_message) = message;
    timer_actions().enqueue(timer);
    return 0;
}

void start_timer_thread(uint8_t* rdram) {
    std::thread(timer_thread, rdram).detach();
}
