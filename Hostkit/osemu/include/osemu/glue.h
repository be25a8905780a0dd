#pragma once
// The console OS start-up and the small services between the game's console calls and the host's
// devices: audio buffers, controllers, rumble and address conversion.

#include <cstdint>

#include "osemu/callbacks.h"

// On the runtime's start thread, after osemu_set_callbacks: event threads, timer thread, audio
// frequency and thread cleaner.
void osemu_init(uint8_t* rdram, WindowHandle window);

// KSEG0 and KSEG1 addresses lose their segment bits; any other address comes back unchanged.
uint32_t osVirtualToPhysical(uint32_t address);

namespace osemu {

void set_audio_frequency(uint32_t hz);
void queue_audio_buffer(uint8_t* rdram, uint32_t buffer, uint32_t bytes);
uint32_t get_remaining_audio_bytes();

// A stick position (each axis nominally -1..1) on the console's octagonal range.
struct StickPosition {
    int8_t x;
    int8_t y;
};
StickPosition map_stick(float x, float y);

}  // namespace osemu

// Controllers; status and pad arrays are guest addresses of the console's records.
int32_t osContInit(uint8_t* rdram, uint32_t queue, uint32_t bit_pattern, uint32_t status_array);
void osContGetQuery(uint8_t* rdram, uint32_t status_array);
int32_t osContStartQuery(uint8_t* rdram);
int32_t osContStartReadData(uint8_t* rdram);
void osContGetReadData(uint8_t* rdram, uint32_t pad_array);

// Rumble through an OSPfs record; the console library's codes (0, 1 no pak, 4 controller
// failure, 5 not initialised, 11 wrong device).
int32_t osMotorInit(uint8_t* rdram, uint32_t queue, uint32_t pfs, int32_t channel);
int32_t osMotorStart(uint8_t* rdram, uint32_t pfs);
int32_t osMotorStop(uint8_t* rdram, uint32_t pfs);
int32_t set_motor(uint8_t* rdram, uint32_t pfs, bool on);
