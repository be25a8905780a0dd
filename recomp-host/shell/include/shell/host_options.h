#pragma once
// The option values of one run. The option loop writes them before any other thread starts;
// the devices, the renderer bridge, the interpolation and the automation tools read them.
#include <cstdint>
#include <filesystem>
#include <string>

namespace vurk {

struct HostOptions {
    bool verbose = false;
    int32_t dl_log = -1;  // -1 until settled from verbose after the option pass
    int32_t dl_every = -1;
    std::filesystem::path dump_dir;
    std::string dump_frames;
    int32_t dump_every = 0;
    int32_t dl_trace = -1;
    int32_t prism_dump_every = 0;
    std::string prism_dump_frames;
    bool no_pak = false;
    bool si_requeue = false;
    bool rumble_pak = false;
    std::filesystem::path save_dir;  // settings folder / "saves" unless "--save-dir"
    bool no_keyboard = false;
    bool no_pads = false;
    bool edge_fix = true;
    bool always_present = false;
    bool mute = false;
    bool null_audio = false;
    int32_t audio_fifo = 800;
    std::filesystem::path wav_path;
    bool control = false;
    int32_t present_dump_every = 0;
    int32_t present_width = 0;
    int32_t present_height = 0;
    bool present_pair = false;
    bool hidden = false;
    float cull_extra = 1.0f;
    std::string api = "auto";
    int32_t tv_override = -1;  // 0 pal, 1 ntsc, 2 mpal
};

// The one record of the process. Inline so that rooms which only read it need no library.
inline HostOptions& host_options() {
    static HostOptions options;
    return options;
}

}  // namespace vurk
