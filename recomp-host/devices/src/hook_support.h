#pragma once
// What the game hooks share: guest registers and RDRAM under the byte-order rule, and the timing
// of the slow operations for the frame-time recorder.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "host_links.h"
#include "osemu/rdram.h"
#include "recomp.h"

namespace vurk::hooks {

inline constexpr uint32_t kGuestBase = 0x80000000u;
inline constexpr uint32_t kGuestEnd = 0x80800000u;
inline constexpr uint32_t kRomBase = 0x10000000u;

inline uint32_t low32(gpr value) { return static_cast<uint32_t>(value); }
inline gpr sign_extend(uint32_t value) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }

inline uint8_t& byte_at(uint8_t* rdram, uint32_t guest) { return osemu::rdram_byte(rdram, guest); }
inline uint32_t& word_at(uint8_t* rdram, uint32_t guest) { return osemu::rdram_word(rdram, guest); }
// A big-endian guest word at any alignment, byte by byte.
inline uint32_t read_be32(uint8_t* rdram, uint32_t guest) {
    return uint32_t{byte_at(rdram, guest)} << 24 | uint32_t{byte_at(rdram, guest + 1)} << 16 |
           uint32_t{byte_at(rdram, guest + 2)} << 8 | byte_at(rdram, guest + 3);
}

inline int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline void raise_to(std::atomic<uint64_t>& maximum, uint64_t value) {
    uint64_t seen = maximum.load(std::memory_order_relaxed);
    while (seen < value && !maximum.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// Times one operation: the recorder sees the event, the total grows by its length and the
// maximum (when there is one) is raised to it.
class TimedScope {
public:
    TimedScope(std::atomic<uint64_t>& total, std::atomic<uint64_t>* maximum, const char* name)
        : total_(total), maximum_(maximum), name_(name), start_(steady_ns()) {}
    ~TimedScope() {
        links::ftime_event(name_, start_);
        const auto elapsed = static_cast<uint64_t>(steady_ns() - start_);
        total_.fetch_add(elapsed, std::memory_order_relaxed);
        if (maximum_) raise_to(*maximum_, elapsed);
    }
    TimedScope(const TimedScope&) = delete;
    TimedScope& operator=(const TimedScope&) = delete;

private:
    std::atomic<uint64_t>& total_;
    std::atomic<uint64_t>* maximum_;
    const char* name_;
    int64_t start_;
};

}  // namespace vurk::hooks
