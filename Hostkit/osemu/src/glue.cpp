/*
 * Carries the game's console-OS calls for startup, audio, controllers and rumble over to host
 * callbacks, checking each callback for null first, and writes the results into guest memory
 * through the rdram accessors. The shared state is two atomics. The audio rate is read back by
 * get_remaining_audio_bytes. active_controllers is set to 4 by osContInit. The motor calls depend
 * on a flag that osMotorInit leaves in the pfs block.
 */
#include "osemu/glue.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "osemu/events.h"
#include "osemu/rdram.h"
#include "osemu/threads.h"
#include "osemu/timer.h"

namespace {

std::atomic<uint32_t> audio_frequency{48000};
// 0 until the game initialises its controllers: pad reads touch no record before that.
std::atomic<int32_t> active_controllers{0};

// Device info packs the device kind in the low 32 bits and the accessory in the high 32 bits.
uint32_t device_of(uint64_t info) {
    return static_cast<uint32_t>(info);
}
uint32_t accessory_of(uint64_t info) {
    return static_cast<uint32_t>(info >> 32);
}

// Writes one 4-byte record per active controller at status_array + 4*i. The returned mask has bit
// i set for each connected controller, so controllers 0 and 2 give 0b101.
uint8_t fill_status_records(uint8_t* rdram, uint32_t status_array) {
    const auto device_info = osemu::input_callbacks().get_connected_device_info;
    uint8_t bit_pattern = 0;
    for (int i = 0; i < active_controllers.load(); ++i) {
        const uint32_t record = status_array + 4u * static_cast<uint32_t>(i);
        const uint64_t info = device_info ? device_info(i) : 0;
        if (device_info && device_of(info) != 0) {
            osemu::rdram_half(rdram, record) = device_of(info) == 1 ? 5 : 0;
            osemu::rdram_byte(rdram, record + 2) = accessory_of(info) != 0 ? 1 : 0;
            osemu::rdram_byte(rdram, record + 3) = 0;
            bit_pattern |= static_cast<uint8_t>(1u << i);
        } else {
            osemu::rdram_byte(rdram, record + 3) = 8;  // no response
        }
    }
    return bit_pattern;
}

}  // namespace

void osemu_init(uint8_t* rdram, WindowHandle window) {
    mark_game_thread();
    init_events(rdram, window);
    start_timer_thread(rdram);
    osemu::set_audio_frequency(48000);
    start_thread_cleaner();
}

// Only addresses in [0x80000000, 0xC0000000) are masked, so 0xA0001000 becomes 0x00001000; other
// addresses pass through unchanged.
uint32_t osVirtualToPhysical(uint32_t address) {
    if (address >= 0x80000000u && address < 0xC0000000u) {
        return address & 0x1FFFFFFFu;
    }
    return address;
}

namespace osemu {

void set_audio_frequency(uint32_t hz) {
    if (const auto set = audio_callbacks().set_frequency) {
        set(hz);
    }
    audio_frequency = hz;
}

// The byte count is halved into a count of 16-bit samples, so an odd last byte is dropped.
void queue_audio_buffer(uint8_t* rdram, uint32_t buffer, uint32_t bytes) {
    const auto queue = audio_callbacks().queue_samples;
    if (bytes >= 2 && queue != nullptr) {
        queue(reinterpret_cast<int16_t*>(rdram + rdram_offset(buffer)), bytes / 2);
    }
}

// Counts 4 bytes per host frame left, or 100 without the callback, minus a sixtieth of the rate.
// At 48000 Hz, 300 frames give 1200 - 800 = 400, and anything under 800 gives 0.
uint32_t get_remaining_audio_bytes() {
    const auto frames = audio_callbacks().get_frames_remaining;
    const uint32_t remaining = frames ? 4 * frames() : 100;
    const uint32_t per_vi = audio_frequency.load() / 60;
    return remaining < per_vi ? 0 : remaining - per_vi;
}

// Folds the angle into [0, pi/4] so the reach depends only on the angle from the nearest axis,
// then scales it by the magnitude clipped to 1. Full right gives about (82, 0) and the full
// diagonal about (69, 69).
StickPosition map_stick(float x, float y) {
    const float magnitude = std::min(1.0f, std::sqrt(x * x + y * y));
    const float angle = std::atan2(y, x);
    float alpha = std::fmod(angle + 6.2831855f, 1.5707964f);
    if (alpha > 0.7853982f) {
        alpha = 1.5707964f - alpha;
    }
    const float reach = 80.7239f / std::sin(3.1415927f - alpha - 1.3941457f) * magnitude;
    return {static_cast<int8_t>(static_cast<int>(std::cos(angle) * reach)),
            static_cast<int8_t>(static_cast<int>(std::sin(angle) * reach))};
}

}  // namespace osemu

// Setting the count first lets the fill cover all four records; pad reads write nothing until this
// runs.
int32_t osContInit(uint8_t* rdram, uint32_t, uint32_t bit_pattern, uint32_t status_array) {
    active_controllers = 4;
    osemu::rdram_byte(rdram, bit_pattern) = fill_status_records(rdram, status_array);
    return 0;
}

void osContGetQuery(uint8_t* rdram, uint32_t status_array) {
    fill_status_records(rdram, status_array);
}

int32_t osContStartQuery(uint8_t*) {
    send_si_message();
    return 0;
}

int32_t osContStartReadData(uint8_t*) {
    if (const auto poll = osemu::input_callbacks().poll_input) {
        poll();
    }
    send_si_message();
    return 0;
}

void osContGetReadData(uint8_t* rdram, uint32_t pad_array) {
    const auto get_input = osemu::input_callbacks().get_input;
    for (int i = 0; i < active_controllers.load(); ++i) {
        uint16_t buttons = 0;
        float x = 0.0f;
        float y = 0.0f;
        if (get_input == nullptr || !get_input(i, &buttons, &x, &y)) {
            continue;  // a failed controller's record stays as it was
        }
        const osemu::StickPosition stick = osemu::map_stick(x, y);
        const uint32_t record = pad_array + 6u * static_cast<uint32_t>(i);
        osemu::rdram_half(rdram, record) = buttons;
        osemu::rdram_byte(rdram, record + 2) = static_cast<uint8_t>(stick.x);
        osemu::rdram_byte(rdram, record + 3) = static_cast<uint8_t>(stick.y);
        osemu::rdram_byte(rdram, record + 4) = 0;
    }
}

namespace {
constexpr uint32_t pfs_status = 0x00;
constexpr uint32_t pfs_queue = 0x04;
constexpr uint32_t pfs_channel = 0x08;
constexpr uint32_t pfs_active_bank = 0x65;
constexpr int32_t pfs_motor_initialized = 8;
}  // namespace

// The fields are reset before any check, so every failure leaves status 0 and later motor calls
// return 5. Only device 1 with accessory 1 returns 0.
int32_t osMotorInit(uint8_t* rdram, uint32_t queue, uint32_t pfs, int32_t channel) {
    osemu::rdram_word(rdram, pfs + pfs_queue) = queue;
    osemu::rdram_sword(rdram, pfs + pfs_channel) = channel;
    osemu::rdram_byte(rdram, pfs + pfs_active_bank) = 0xFF;
    osemu::rdram_sword(rdram, pfs + pfs_status) = 0;
    const auto device_info = osemu::input_callbacks().get_connected_device_info;
    if (device_info == nullptr) {
        return 4;
    }
    const uint64_t info = device_info(channel);
    if (device_of(info) != 1) {
        return 4;
    }
    if (accessory_of(info) == 0) {
        return 1;
    }
    if (accessory_of(info) != 1) {
        return 11;
    }
    osemu::rdram_sword(rdram, pfs + pfs_status) = pfs_motor_initialized;
    return 0;
}

// Returns 0 once initialized, even when no rumble callback is registered.
int32_t set_motor(uint8_t* rdram, uint32_t pfs, bool on) {
    if ((osemu::rdram_sword(rdram, pfs + pfs_status) & pfs_motor_initialized) == 0) {
        return 5;
    }
    if (const auto rumble = osemu::input_callbacks().set_rumble) {
        rumble(osemu::rdram_sword(rdram, pfs + pfs_channel), on);
    }
    return 0;
}

int32_t osMotorStart(uint8_t* rdram, uint32_t pfs) {
    return set_motor(rdram, pfs, true);
}

int32_t osMotorStop(uint8_t* rdram, uint32_t pfs) {
    return set_motor(rdram, pfs, false);
}
