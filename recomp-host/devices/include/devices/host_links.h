#pragma once
// What the devices ask of the rest of the host: the settings menu, the renderer bridge, the run's
// volume, RDRAM, the game's symbol addresses, the running release, the cheat and skip-intro
// switches and the frame-time recorder. The shell fills this once before the runtime
// starts; until then (and in tests) every link answers as if nothing were there yet.
#include <cstdint>

namespace vurk {

struct VersionInfo;

struct DeviceHostLinks {
    bool (*menu_open)() = nullptr;                        // the settings menu is open
    bool (*in_3d_view)() = nullptr;                       // the game draws its 3D view
    uint64_t (*vi_counter)() = nullptr;                   // screen updates so far
    float (*volume_level)() = nullptr;                    // 0..1
    uint8_t* (*rdram_base)() = nullptr;                   // null until the boot thread runs
    uint32_t (*symbol_address)(const char* name) = nullptr;  // guest address, 0 when unknown
    const VersionInfo* (*active_version)() = nullptr;     // null before a release is activated
    bool (*cheat_is_on)(int index) = nullptr;
    bool (*skip_intro_enabled)() = nullptr;
    // Records one timed event (name, start in steady-clock ns) while the recorder runs.
    void (*ftime_event)(const char* name, int64_t start_ns) = nullptr;
};

void set_device_host_links(const DeviceHostLinks& links);

// Whether the game is in a run: its run-active word is set.
bool game_run_active();

}  // namespace vurk
