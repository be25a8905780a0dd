// Temporary entry points while the audio room is filled in.
#include "devices/audio.h"

namespace vurk {
void init_audio() {}
void audio_set_frequency(uint32_t) {}
void audio_queue_samples(const int16_t*, size_t) {}
size_t audio_frames_remaining() { return 0; }
void close_audio() {}
}  // namespace vurk
