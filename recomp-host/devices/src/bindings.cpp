/*
 * Holds the text side of the control bindings: the table of the game's inputs with their config
 * keys and labels, the pad bit each button input sets, the two built-in presets, and the
 * conversion between a binding and its text form ("key:", "button:" or "axis:" with a trailing +
 * or -). A binding is a kind and a code, and an axis code carries its direction in its sign. The
 * shared ControlsState has a lock; update_binding_conflicts raises its generation so readers can
 * tell the bindings changed, and it flags when B and C-right share a binding.
 */
#include <SDL.h>

#include <cstdlib>

#include "controls_state.h"

namespace vurk {

// Matched by index with the first kButtonInputCount entries of kInputs: entry i is the pad bit
// that input sets, so a gives 0x8000 and c_right gives 0x0001.
const uint16_t N64ButtonMask[kButtonInputCount] = {
    0x8000, 0x4000, 0x2000, 0x0020, 0x0010, 0x1000, 0x0008,
    0x0004, 0x0002, 0x0001, 0x0800, 0x0400, 0x0200, 0x0100,
};

namespace {

struct InputInfo {
    const char* key;
    const char* label;
};

// Positions in this table are the input indices; may_share_binding relies on a and b being 0 and
// 1.
constexpr InputInfo kInputs[kInputCount] = {
    {"a", "Ollie + menu accept (N64 A)"},
    {"b", "Flip + menu back (N64 B)"},
    {"z", "Z (unused)"},
    {"l", "Spin left / nollie (L)"},
    {"r", "Spin right / switch (R)"},
    {"start", "Pause (Start)"},
    {"c_up", "Grind (C-up)"},
    {"c_down", "Ollie (C-down)"},
    {"c_left", "Flip trick (C-left)"},
    {"c_right", "Grab trick (C-right)"},
    {"dpad_up", "D-pad up"},
    {"dpad_down", "D-pad down"},
    {"dpad_left", "D-pad left"},
    {"dpad_right", "D-pad right"},
    {"stick_left", "Stick left"},
    {"stick_right", "Stick right"},
    {"stick_up", "Stick up"},
    {"stick_down", "Stick down"},
};

// Indexed by the SDL game-controller button value, from 0 (A) to 20 (Touchpad).
constexpr const char* kButtonTexts[21] = {
    "A", "B", "X", "Y", "Back", "Guide", "Start", "L3", "R3", "LB", "RB",
    "D-pad up", "D-pad down", "D-pad left", "D-pad right", "Share",
    "Paddle 1", "Paddle 2", "Paddle 3", "Paddle 4", "Touchpad",
};

// Per axis code 1..6: the negative direction's text, then the positive one's.
constexpr const char* kAxisTexts[6][2] = {
    {"L-stick left", "L-stick right"}, {"L-stick up", "L-stick down"},
    {"R-stick left", "R-stick right"}, {"R-stick up", "R-stick down"},
    {"LT (released)", "LT"}, {"RT (released)", "RT"},
};

InputBinding key(SDL_Scancode s) { return make_key_binding(s); }
InputBinding button(SDL_GameControllerButton b) { return make_button_binding(b); }
InputBinding axis(SDL_GameControllerAxis a, bool positive) { return make_axis_binding(a, positive); }

// rfind from position 0 can match only at the start.
bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

void trim_controls_text(std::string& s) {
    // Only spaces are trimmed at the front; at the end, spaces and the CR of a CRLF line go too. A
    // string of only spaces becomes empty.
    size_t start = s.find_first_not_of(' ');
    if (start == std::string::npos) {
        s.clear();
        return;
    }
    s.erase(0, start);
    size_t end = s.find_last_not_of(" \r");
    s.erase(end + 1);
}

ControlsState& controls_state() {
    static ControlsState state;
    return state;
}

bool binding_equals(const InputBinding& a, const InputBinding& b) {
    return a.kind == b.kind && a.code == b.code;
}
InputBinding make_key_binding(int32_t scancode) { return {kBindKey, scancode}; }
InputBinding make_button_binding(int32_t button) { return {kBindButton, button}; }
InputBinding make_axis_binding(int32_t axis, bool positive) {
    // The axis number is shifted by one so that its sign can carry the direction: LEFTY (1)
    // negative is -2 and RIGHTX (2) positive is 3, so 0 is never an axis code.
    return {kBindAxis, positive ? axis + 1 : -(axis + 1)};
}

// Any value other than kPresetN64 names vurk-xbox.
std::string controls_preset_name(int32_t preset) { return preset == kPresetN64 ? "n64" : "vurk-xbox"; }

bool parse_controls_preset(const std::string& name, ControlsPreset& out) {
    // Aliases: vurk and xbox mean vurk-xbox, and raw means n64.
    if (name == "vurk-xbox" || name == "vurk" || name == "xbox") {
        out = kPresetVurkXbox;
        return true;
    }
    if (name == "n64" || name == "raw") {
        out = kPresetN64;
        return true;
    }
    return false;
}

unsigned input_count() { return kInputCount; }
std::string input_key_name(unsigned index) { return index < kInputCount ? kInputs[index].key : ""; }
std::string input_label(unsigned index) { return index < kInputCount ? kInputs[index].label : ""; }
// Unlike input_label, an unknown index gives "?" instead of an empty string.
std::string input_label_text(unsigned index) { return index < kInputCount ? kInputs[index].label : "?"; }

int32_t input_index(const std::string& key_name) {
    for (unsigned i = 0; i < kInputCount; ++i)
        if (key_name == kInputs[i].key) return static_cast<int32_t>(i);
    return -1;
}

// After trimming, an empty field or none is an unbound binding and returns true; anything else
// must parse fully, or the result is false with out left default.
bool parse_binding_field(std::string field, InputBinding& out) {
    trim_controls_text(field);
    out = {};
    if (field.empty() || field == "none") return true;
    // Three characters or fewer can't hold both a prefix and a name.
    if (field.size() <= 3) return false;
    if (starts_with(field, "key:")) {
        SDL_Scancode sc = SDL_GetScancodeFromName(field.c_str() + 4);
        // A "key:" field with an empty or unknown name fails here.
        if (sc == SDL_SCANCODE_UNKNOWN) return false;
        out = make_key_binding(sc);
        return true;
    }
    if (field.size() > 6 && starts_with(field, "button:")) {
        SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(field.c_str() + 7);
        if (b == SDL_CONTROLLER_BUTTON_INVALID) return false;
        out = make_button_binding(b);
        return true;
    }
    // Example: axis:lefty- drops the five-character prefix and the sign to look up lefty, giving
    // axis 1 negative, code -2.
    if (field.size() > 6 && starts_with(field, "axis:") && (field.back() == '+' || field.back() == '-')) {
        std::string name = field.substr(5, field.size() - 6);
        SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(name.c_str());
        if (a == SDL_CONTROLLER_AXIS_INVALID) return false;
        out = make_axis_binding(a, field.back() == '+');
        return true;
    }
    return false;
}

// The inverse of parse_binding_field. When SDL has no name, the text ends right after the prefix
// (key: for example), and parse_binding_field then refuses it.
std::string format_binding_field(int32_t kind, int32_t code) {
    auto text = [](const char* s) { return std::string(s ? s : ""); };
    switch (kind) {
    case kBindAxis:
        // A code of 0 or below is written with a minus sign.
        return "axis:" +
               text(SDL_GameControllerGetStringForAxis(
                   static_cast<SDL_GameControllerAxis>(std::abs(code) - 1))) +
               (code <= 0 ? "-" : "+");
    case kBindButton:
        return "button:" + text(SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(code)));
    case kBindKey:
        return "key:" + text(SDL_GetScancodeName(static_cast<SDL_Scancode>(code)));
    default:
        return "none";
    }
}

// Menu text rather than config text: a scancode without a name falls back to "key" and its number,
// and codes outside the tables fall back to their kind and number.
std::string describe_binding(const InputBinding& b) {
    switch (b.kind) {
    case kBindKey: {
        const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(b.code));
        if (!name || !*name) return "key " + std::to_string(b.code);
        return name;
    }
    case kBindButton:
        if (b.code >= 0 && b.code <= 20) return kButtonTexts[b.code];
        return "button " + std::to_string(b.code);
    case kBindAxis: {
        int a = std::abs(b.code);
        // Example: code -2 picks kAxisTexts[1][0], "L-stick up"; code 5 picks "LT".
        if (a >= 1 && a <= 6) return kAxisTexts[a - 1][b.code > 0 ? 1 : 0];
        return "axis " + std::to_string(b.code);
    }
    default:
        return "";
    }
}

// Text that doesn't parse is shown as written.
std::string describe_binding_field(const std::string& field) {
    InputBinding b;
    if (parse_binding_field(field, b)) return describe_binding(b);
    return field;
}

// keys selects the keyboard bindings; false gives every other kind, buttons and axes alike. Read
// under the state lock.
std::vector<std::string> binding_texts(unsigned index, bool keys) {
    std::vector<std::string> out;
    if (index >= kInputCount) return out;
    ControlsState& st = controls_state();
    std::lock_guard guard(st.lock);
    for (const InputBinding& b : st.bindings[index])
        if ((b.kind == kBindKey) == keys) out.push_back(format_binding_field(b.kind, b.code));
    return out;
}

// Here some physical inputs drive two game inputs: the A button and Space press both A and C-down,
// and the B button presses both B and C-right. Both triggers are bound as positive half-axes.
void controls_preset_vurk_xbox(BindingSet& out) {
    out[kInputA] = {key(SDL_SCANCODE_SPACE), button(SDL_CONTROLLER_BUTTON_A)};
    out[kInputB] = {key(SDL_SCANCODE_D), button(SDL_CONTROLLER_BUTTON_B)};
    out[kInputZ] = {key(SDL_SCANCODE_S), axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, true)};
    out[kInputL] = {key(SDL_SCANCODE_Q), button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER)};
    out[kInputR] = {key(SDL_SCANCODE_E), button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER),
                    axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true)};
    out[kInputStart] = {key(SDL_SCANCODE_RETURN), key(SDL_SCANCODE_KP_ENTER), button(SDL_CONTROLLER_BUTTON_START)};
    out[kInputCUp] = {key(SDL_SCANCODE_I), button(SDL_CONTROLLER_BUTTON_Y), axis(SDL_CONTROLLER_AXIS_RIGHTY, false)};
    out[kInputCDown] = {key(SDL_SCANCODE_K), key(SDL_SCANCODE_SPACE), button(SDL_CONTROLLER_BUTTON_A),
                        axis(SDL_CONTROLLER_AXIS_RIGHTY, true)};
    out[kInputCLeft] = {key(SDL_SCANCODE_J), button(SDL_CONTROLLER_BUTTON_X), axis(SDL_CONTROLLER_AXIS_RIGHTX, false)};
    out[kInputCRight] = {key(SDL_SCANCODE_L), button(SDL_CONTROLLER_BUTTON_B), axis(SDL_CONTROLLER_AXIS_RIGHTX, true)};
    out[kInputDUp] = {button(SDL_CONTROLLER_BUTTON_DPAD_UP)};
    out[kInputDDown] = {button(SDL_CONTROLLER_BUTTON_DPAD_DOWN)};
    out[kInputDLeft] = {button(SDL_CONTROLLER_BUTTON_DPAD_LEFT)};
    out[kInputDRight] = {button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT)};
    out[kInputStickLeft] = {key(SDL_SCANCODE_LEFT), axis(SDL_CONTROLLER_AXIS_LEFTX, false)};
    out[kInputStickRight] = {key(SDL_SCANCODE_RIGHT), axis(SDL_CONTROLLER_AXIS_LEFTX, true)};
    out[kInputStickUp] = {key(SDL_SCANCODE_UP), axis(SDL_CONTROLLER_AXIS_LEFTY, false)};
    out[kInputStickDown] = {key(SDL_SCANCODE_DOWN), axis(SDL_CONTROLLER_AXIS_LEFTY, true)};
}

// Starts from vurk-xbox and replaces only B, R and the four C inputs; A, Z, L, Start, the D-pad
// and the stick stay as in vurk-xbox.
void controls_preset_n64(BindingSet& out) {
    controls_preset_vurk_xbox(out);
    out[kInputB] = {key(SDL_SCANCODE_D), button(SDL_CONTROLLER_BUTTON_X)};
    out[kInputR] = {key(SDL_SCANCODE_E), axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, true)};
    out[kInputCUp] = {key(SDL_SCANCODE_I), axis(SDL_CONTROLLER_AXIS_RIGHTY, false),
                      button(SDL_CONTROLLER_BUTTON_RIGHTSTICK)};
    out[kInputCDown] = {key(SDL_SCANCODE_K), axis(SDL_CONTROLLER_AXIS_RIGHTY, true),
                        button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER)};
    out[kInputCLeft] = {key(SDL_SCANCODE_J), axis(SDL_CONTROLLER_AXIS_RIGHTX, false), button(SDL_CONTROLLER_BUTTON_Y)};
    out[kInputCRight] = {key(SDL_SCANCODE_L), axis(SDL_CONTROLLER_AXIS_RIGHTX, true), button(SDL_CONTROLLER_BUTTON_B)};
}

void build_controls_preset(int32_t preset, BindingSet& out) {
    if (preset == kPresetN64)
        controls_preset_n64(out);
    else
        controls_preset_vurk_xbox(out);
}

// Order within an input does not matter: the two lists must have the same length, and each binding
// of a must appear in b. A mask entry other than 1 leaves that input out, and a null mask compares
// every input.
bool bindings_match(const BindingSet& a, const BindingSet& b, const uint8_t* mask) {
    for (unsigned i = 0; i < kInputCount; ++i) {
        if (mask && mask[i] != 1) continue;
        if (a[i].size() != b[i].size()) return false;
        for (const InputBinding& x : a[i]) {
            bool found = false;
            for (const InputBinding& y : b[i]) found = found || binding_equals(x, y);
            if (!found) return false;
        }
    }
    return true;
}

// True when exactly one of the two is A or B (index 0 or 1): B with C-right (1 and 9) may share,
// but A with B, or Start with C-right, may not.
bool may_share_binding(unsigned x, unsigned y) { return (x < 2) != (y < 2); }

void assign_all_bindings(BindingSet& dst, const BindingSet& src) {
    for (unsigned i = 0; i < kInputCount; ++i) dst[i] = src[i];
}

void copy_input_bindings(unsigned index, InputBindingList& out) {
    ControlsState& st = controls_state();
    std::lock_guard guard(st.lock);
    // An index out of range yields an empty list.
    out = index < kInputCount ? st.bindings[index] : InputBindingList{};
}

// Flags whether B and C-right have any binding in common: true with vurk-xbox, where the B button
// is on both, and false with n64. The generation is then bumped on every call, whether or not
// anything changed.
void update_binding_conflicts() {
    ControlsState& st = controls_state();
    bool shared = false;
    for (const InputBinding& x : st.bindings[kInputB])
        for (const InputBinding& y : st.bindings[kInputCRight]) shared = shared || binding_equals(x, y);
    st.shared_binding.exchange(shared);
    st.generation.fetch_add(1);
}

uint64_t bindings_generation() { return controls_state().generation.load(); }
bool shared_binding_flag() { return controls_state().shared_binding.load(std::memory_order_relaxed); }

// Compares with each preset in turn, every input included; any difference gives custom.
std::string detect_preset_name(const BindingSet& bindings) {
    BindingSet preset;
    controls_preset_vurk_xbox(preset);
    if (bindings_match(bindings, preset)) return "vurk-xbox";
    // controls_preset_n64 rewrites every entry, so reusing preset carries nothing over from the
    // first check.
    controls_preset_n64(preset);
    if (bindings_match(bindings, preset)) return "n64";
    return "custom";
}

}  // namespace vurk
