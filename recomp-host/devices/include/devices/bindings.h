#pragma once
// The player's bindings: which keys, controller buttons and axes drive each of the controller's
// 18 inputs, the two built-in layouts, and "controls.cfg" that keeps them between runs.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vurk {

enum N64Input : unsigned {
    kInputA, kInputB, kInputZ, kInputL, kInputR, kInputStart,
    kInputCUp, kInputCDown, kInputCLeft, kInputCRight,
    kInputDUp, kInputDDown, kInputDLeft, kInputDRight,
    kInputStickLeft, kInputStickRight, kInputStickUp, kInputStickDown,
};
inline constexpr unsigned kInputCount = 18;
inline constexpr unsigned kButtonInputCount = 14;
extern const uint16_t N64ButtonMask[kButtonInputCount];

enum BindingKind : int32_t { kBindNone = 0, kBindKey = 1, kBindButton = 2, kBindAxis = 3 };

// Axis codes are the SDL axis plus one, negative for the negative direction.
struct InputBinding {
    int32_t kind = kBindNone;
    int32_t code = 0;
};
bool binding_equals(const InputBinding& a, const InputBinding& b);
InputBinding make_key_binding(int32_t scancode);
InputBinding make_button_binding(int32_t button);
InputBinding make_axis_binding(int32_t axis, bool positive);

using InputBindingList = std::vector<InputBinding>;
using BindingSet = std::array<InputBindingList, kInputCount>;

enum ControlsPreset : int32_t { kPresetVurkXbox = 0, kPresetN64 = 1 };
std::string controls_preset_name(int32_t preset);
bool parse_controls_preset(const std::string& name, ControlsPreset& out);

unsigned input_count();
std::string input_key_name(unsigned index);
std::string input_label(unsigned index);
std::string input_label_text(unsigned index);
int32_t input_index(const std::string& key_name);

bool parse_binding_field(std::string field, InputBinding& out);
std::string format_binding_field(int32_t kind, int32_t code);
std::string describe_binding(const InputBinding& binding);
std::string describe_binding_field(const std::string& field);
std::vector<std::string> binding_texts(unsigned index, bool keys);

void controls_preset_vurk_xbox(BindingSet& out);
void controls_preset_n64(BindingSet& out);
void build_controls_preset(int32_t preset, BindingSet& out);
// mask: null compares every input, else only those whose byte is exactly 1.
bool bindings_match(const BindingSet& a, const BindingSet& b, const uint8_t* mask = nullptr);
bool may_share_binding(unsigned x, unsigned y);
void assign_all_bindings(BindingSet& dst, const BindingSet& src);
void copy_input_bindings(unsigned index, InputBindingList& out);
void update_binding_conflicts();  // caller holds the bindings lock
uint64_t bindings_generation();
bool shared_binding_flag();  // b and c_right share a binding

bool backup_controls_cfg(const std::filesystem::path& target, bool overwrite);
void load_controls_cfg(const std::filesystem::path& settings_folder);
std::string controls_cfg_path();  // UTF-8, empty before load_controls_cfg
// True only when this write reached the disk and replaced the controls file.
bool save_controls_cfg();

// The bindings editor: whole presets and the console's "bind".
std::string apply_controls_preset(const std::string& name);
std::string current_controls_preset();
std::string controls_base_preset();
std::string ctl_bind(const std::string& args);
std::vector<std::string> base_binding_texts(unsigned index, bool keys);

// The settings menu's slot edits.
struct BindResult {
    bool ok = false;
    std::string message;
    std::string detail;
};
BindResult rebind_input(unsigned index, bool keyboard_slot, unsigned slot, const std::string& field);
BindResult reset_bindings(unsigned index);

}  // namespace vurk
