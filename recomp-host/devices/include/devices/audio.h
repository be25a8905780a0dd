#pragma once
// What the host shell and the game's audio glue call of the audio output.
#include <cstddef>
#include <cstdint>

namespace vurk {

void init_audio();
void audio_set_frequency(uint32_t rate_hz);
// Interleaved stereo 16-bit samples held in RDRAM word order; count is in samples.
void audio_queue_samples(const int16_t* samples, size_t count);
size_t audio_frames_remaining();
void close_audio();

}  // namespace vurk
