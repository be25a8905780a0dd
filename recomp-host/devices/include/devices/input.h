#pragma once
// What the host shell calls of the input devices. Everything here runs on the main thread except
// read_pad and port_connected, which game threads call.
#include <cstdint>
#include <filesystem>
#include <string>

union SDL_Event;

namespace vurk {

// Reads "controls.cfg" in the settings folder (writing the default layout when it is missing).
void load_controls_cfg(const std::filesystem::path& settings_folder);
// A reply beginning "err" means the preset was refused.
std::string apply_controls_preset(const std::string& name);
void add_scripted_press(double start_s, double duration_s, uint16_t buttons, float stick_x,
                        float stick_y);

void init_input();
void handle_input_event(const SDL_Event& event);
void update_input(double run_seconds);
bool read_pad(int index, uint16_t& buttons, float& stick_x, float& stick_y);
bool port_connected(int index);

// One byte per controller index 0 and 1, written by the host's rumble callback.
void set_rumble_request(int index, uint8_t on);

}  // namespace vurk
