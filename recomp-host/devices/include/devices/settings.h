#pragma once
// The command-line switches the devices read. The shell fills this record once its options are
// parsed (set_device_settings); input reads no_keyboard on every key event and pad update, so a
// later call (for "--keyboard" given at run time) takes effect at once.
#include <string>

namespace vurk {

struct DeviceSettings {
    bool verbose = false;
    bool no_keyboard = false;
    bool no_pads = false;
    bool mute = false;
    int audio_fifo = 800;      // frames above which the audio FIFO reports full
    std::string wav_path;      // empty: no WAV copy of the audio output
    bool no_pak = false;       // no Controller Pak on any port
    bool rumble_pak = false;   // the ports hold a Rumble Pak instead
    std::string save_dir;      // UTF-8; the folder of the Controller Pak images
};

void set_device_settings(const DeviceSettings& settings);
DeviceSettings device_settings();

}  // namespace vurk
