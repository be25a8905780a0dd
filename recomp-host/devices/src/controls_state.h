#pragma once
// The process-wide bindings record shared by the model, the controls file and the editor.
#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>

#include "devices/bindings.h"

namespace vurk {

struct ControlsState {
    std::mutex lock;
    BindingSet bindings;
    std::string preset_name = "vurk-xbox";
    int32_t base_preset = kPresetVurkXbox;
    std::filesystem::path path;
    std::atomic<bool> shared_binding{true};
    std::atomic<uint64_t> generation{1};
    bool rebind_backup_done = false;

    ControlsState() { controls_preset_vurk_xbox(bindings); }
};

ControlsState& controls_state();

// Drops the blanks around a field or value of the controls file, and the CR a CRLF line leaves.
void trim_controls_text(std::string& text);

// Which preset the bindings now equal, or "custom"; caller holds the lock.
std::string detect_preset_name(const BindingSet& bindings);

}  // namespace vurk
