// Temporary entry points while the input and audio rooms are filled in.
#include "devices/audio.h"
#include "devices/input.h"

namespace vurk {
void add_scripted_press(double, double, uint16_t, float, float) {}
void init_input() {}
void handle_input_event(const SDL_Event&) {}
void update_input(double) {}
bool read_pad(int index, uint16_t& buttons, float& x, float& y) {
    buttons = 0; x = 0; y = 0;
    return index == 0;
}
bool port_connected(int index) { return index == 0; }
void set_rumble_request(int, uint8_t) {}
void init_audio() {}
void audio_set_frequency(uint32_t) {}
void audio_queue_samples(const int16_t*, size_t) {}
size_t audio_frames_remaining() { return 0; }
void close_audio() {}
}  // namespace vurk
