#pragma once
// The option values of one run. The command line's pass publishes them, and start-up settles the
// folders in them, before any other thread starts; from then on they are only read. Other rooms
// get the values they need as a copy when they are set up, never through this record.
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

const HostOptions& host_options();
// Replaces the record whole; only before the runtime starts.
void set_host_options(const HostOptions& options);

}  // namespace vurk
