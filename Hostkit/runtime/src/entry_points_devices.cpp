// Console-library calls that reach the devices: audio, controllers, rumble, the RSP, video and
// the event messages.
#include "recomp/entry_points.h"

#include "entry_args.h"
#include "osemu/events.h"
#include "osemu/glue.h"

using namespace recomp::entry;

extern "C" {

// Returns, zero-extended in v0, whatever the audio glue reports as still queued.
void osAiGetLength_recomp(uint8_t*, recomp_context* ctx) { return_u32(ctx, osemu::get_remaining_audio_bytes()); }

void osAiSetFrequency_recomp(uint8_t*, recomp_context* ctx) {
    // The game gets back the rate it asked for, not one the audio device chose.
    const uint32_t hz = arg(ctx, 0);
    // v0 is written before the device is told, so the result cannot depend on what
    // set_audio_frequency does.
    return_u32(ctx, hz);
    osemu::set_audio_frequency(hz);
}

void osAiSetNextBuffer_recomp(uint8_t* rdram, recomp_context* ctx) {
    osemu::queue_audio_buffer(rdram, arg(ctx, 0), arg(ctx, 1));
    // Queuing a buffer reports 0 in every case.
    return_s32(ctx, 0);
}

void osContGetReadData_recomp(uint8_t* rdram, recomp_context* ctx) { osContGetReadData(rdram, arg(ctx, 0)); }

void osContInit_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osContInit(rdram, arg(ctx, 0), arg(ctx, 1), arg(ctx, 2)));
}

void osContStartQuery_recomp(uint8_t* rdram, recomp_context* ctx) { return_s32(ctx, osContStartQuery(rdram)); }

void osContStartReadData_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osContStartReadData(rdram));
}

void osContGetQuery_recomp(uint8_t* rdram, recomp_context* ctx) { osContGetQuery(rdram, arg(ctx, 0)); }

void osMotorInit_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osMotorInit(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2))));
}

void osMotorStart_recomp(uint8_t* rdram, recomp_context* ctx) { return_s32(ctx, osMotorStart(rdram, arg(ctx, 0))); }

void osMotorStop_recomp(uint8_t* rdram, recomp_context* ctx) { return_s32(ctx, osMotorStop(rdram, arg(ctx, 0))); }

void osSetEventMesg_recomp(uint8_t*, recomp_context* ctx) {
    // The event number is taken as signed; the other two words go on as raw guest values.
    osSetEventMesg(static_cast<int32_t>(arg(ctx, 0)), arg(ctx, 1), arg(ctx, 2));
}

// No result is written, so v0 keeps whatever value it already held.
void osSpTaskStartGo_recomp(uint8_t* rdram, recomp_context* ctx) { submit_rsp_task(rdram, arg(ctx, 0)); }

void osVirtualToPhysical_recomp(uint8_t*, recomp_context* ctx) { return_u32(ctx, osVirtualToPhysical(arg(ctx, 0))); }

// Only the low byte of a0 counts, as for a boolean passed in a register: 0x100 is false and 0x01
// is true.
void osViBlack_recomp(uint8_t*, recomp_context* ctx) { osViBlack((arg(ctx, 0) & 0xFFu) != 0); }

void osViGetCurrentFramebuffer_recomp(uint8_t*, recomp_context* ctx) {
    // The address is sign-extended from 32 bits, so a framebuffer at 0x80xxxxxx becomes a negative
    // 64-bit value in v0.
    return_s32(ctx, static_cast<int32_t>(osViGetCurrentFramebuffer()));
}

void osViSetEvent_recomp(uint8_t*, recomp_context* ctx) { osViSetEvent(arg(ctx, 0), arg(ctx, 1), arg(ctx, 2)); }

void osViSetMode_recomp(uint8_t* rdram, recomp_context* ctx) { osViSetMode(rdram, arg(ctx, 0)); }

void osViSetSpecialFeatures_recomp(uint8_t*, recomp_context* ctx) { osViSetSpecialFeatures(arg(ctx, 0)); }

void osViSwapBuffer_recomp(uint8_t*, recomp_context* ctx) { osViSwapBuffer(arg(ctx, 0)); }

} // extern "C"
