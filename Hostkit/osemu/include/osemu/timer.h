#pragma once
// The console clock (the count register, 46.875 MHz since the clock start) and the game's timers,
// kept by the "Timer Thread", which posts their messages through the external queue.

#include <cstdint>

namespace osemu {

// OSTimer field offsets (guest); interval and value are native 64-bit host values.
inline constexpr uint32_t timer_interval = 0x08;
inline constexpr uint32_t timer_value = 0x10;
inline constexpr uint32_t timer_queue = 0x18;
inline constexpr uint32_t timer_message = 0x1C;

// Counts for a span since the clock start (whole microseconds first), and back.
uint64_t count_from_ns(uint64_t ns);
uint64_t ns_from_count(uint64_t count);

// Host monotonic time in nanoseconds, the clock start, and the time since it.
uint64_t host_time_ns();
uint64_t clock_start_ns();
uint64_t time_since_start_ns();

// When the time point (host nanoseconds) is still ahead, sleeps the whole milliseconds up to it.
void sleep_until(uint64_t time_point_ns);
void sleep_milliseconds(uint32_t ms);

}  // namespace osemu

uint64_t osGetCount();
uint64_t osGetTime();
int32_t osSetTimer(uint8_t* rdram, uint32_t timer, uint64_t countdown, uint64_t interval, uint32_t queue,
                   uint32_t message);
void start_timer_thread(uint8_t* rdram);
