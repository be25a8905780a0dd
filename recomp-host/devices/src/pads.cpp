/*
 * Turns SDL keyboard and game-controller input into the state of two N64 pad ports. Once a frame,
 * update_input publishes the scripted presses active at that time, and update_pads then enumerates
 * the controllers. It keeps the existing port owners, applies the settings menu's queued requests,
 * and gives free ports to controllers that press something. It then computes each port's buttons
 * and stick from the bindings, sends rumble changes, and publishes both ports under g_port_lock.
 * The game thread reads them through take_port_state, which counts port-0 reads; a key tapped
 * between two updates stays latched until that count moves. init_input resets all of this and
 * starts SDL's controller subsystems, and handle_input_event records key taps and hot-plugging.
 */
#include <SDL.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "devices/console_input.h"
#include "devices/input.h"
#include "host_links.h"
#include "pad_state.h"
#include "settings_flags.h"

namespace vurk {

// Counts successful reads of port 0; update_pads compares it with reads_at_latch to decide when a
// latched tap may end.
std::atomic<uint64_t> g_port1_reads{0};

namespace {

// Only scancodes 1 to 511 are tracked; others are dropped in handle_input_event, and
// compute_port_state caps SDL's key array at this size.
constexpr int kMaxKeys = 512;
// SDL game-controller button indices 0 to 20 are scanned, and button bindings outside that range
// read 0.
constexpr int kButtonCount = 21;

struct ControllerEntry {
    int32_t instance_id;
    SDL_GameController* controller;
};

// Queued under g_controller_lock by the settings menu, applied in order by the next
// enumerate_controllers, and then cleared.
struct PortRequest {
    int32_t kind;  // 1 swap, else assign
    int32_t instance_id;
    int32_t port_index;
};

// Active on the half-open window [start, start + duration) of the time that update_input receives.
struct ScriptedPress {
    double start, duration;
    int32_t buttons;
    float stick_x, stick_y;
};

// pressed holds keys that went down since the last update; latched holds keys carried past an
// update until port 0 has been read; pressed_flag spares a scan of the arrays when nothing was
// tapped.
struct KeyboardLatch {
    std::array<uint8_t, kMaxKeys> pressed{};
    std::array<uint8_t, kMaxKeys> latched{};
    bool pressed_flag = false;
    bool latch_pending = false;
    uint64_t reads_at_latch = 0;
};

std::mutex g_controller_lock;
std::vector<ControllerEntry> g_controllers;  // written on the main thread only
// SDL instance ids owning ports 0 and 1, or -1 for none; they survive enumeration as long as the
// device is still listed.
int32_t g_port_ids[2] = {-1, -1};
std::vector<PortRequest> g_requests;

std::mutex g_scripted_lock;
std::vector<ScriptedPress> g_presses;
ScriptedPadState g_scripted;

std::mutex g_port_lock;
// Written once a frame by update_pads and read by the game thread through take_port_state and
// published_port_state, always under g_port_lock.
PortState g_ports[2] = {{1, 0, 0.0f, 0.0f}, {}};

std::mutex g_pad_list_lock;
std::vector<PadInfo> g_pad_list;

KeyboardLatch g_latch;

// Requests may be stored from any thread; the applied values are touched only in apply_rumble, so
// SDL is called only when a request changes.
std::atomic<uint8_t> g_rumble_requested[2];
uint8_t g_rumble_applied[2] = {0, 0};

// Falls back when there is no controller or SDL reports a null or empty name.
std::string controller_name(SDL_GameController* c, const char* fallback) {
    const char* name = c ? SDL_GameControllerName(c) : nullptr;
    return name && *name ? name : fallback;
}

void say(const std::string& line) {
    std::printf("[vurk] input: %s\n", line.c_str());
    std::fflush(stdout);
}

// The pointer stays valid only until the next enumerate_controllers clears the list.
const ControllerEntry* find_entry(int32_t id) {
    for (const ControllerEntry& e : g_controllers)
        if (e.instance_id == id) return &e;
    return nullptr;
}

SDL_GameController* port_controller(int port) {
    const ControllerEntry* e = find_entry(g_port_ids[port]);
    return e ? e->controller : nullptr;
}

// Merges the presses active at t; later presses win the stick.
ScriptedPadState merge_presses(double t) {
    ScriptedPadState s;
    for (const ScriptedPress& p : g_presses) {
        // A press with start 2.0 and duration 0.5 counts for 2.0 <= t < 2.5.
        if (!(p.start <= t && t < p.start + p.duration)) continue;
        s.buttons |= static_cast<uint16_t>(p.buttons);
        if (p.stick_x != 0.0f) s.stick_x = p.stick_x;
        if (p.stick_y != 0.0f) s.stick_y = p.stick_y;
    }
    return s;
}

// A change turns both motors on at 0xC000 for 10000 ms, or stops them. A port with no controller
// keeps its old applied value, so a request still differing from it is sent once a controller
// appears.
void apply_rumble(SDL_GameController* const (&ports)[2]) {
    for (int p = 0; p < 2; ++p) {
        if (!ports[p]) continue;
        const uint8_t requested = g_rumble_requested[p].load(std::memory_order_relaxed);
        if (requested == g_rumble_applied[p]) continue;
        if (requested)
            SDL_GameControllerRumble(ports[p], 0xC000, 0xC000, 10000);
        else
            SDL_GameControllerRumble(ports[p], 0, 0, 0);
        g_rumble_applied[p] = requested;
    }
}

}  // namespace

// Clears every device id, port, latch and rumble value before SDL starts its subsystems. Then it
// opens every controller SDL lists, and count reports how many opened.
void init_input() {
    // SDL starts over here, so nothing held from an earlier start names a live device.
    {
        std::lock_guard lock(g_controller_lock);
        g_controllers.clear();
        g_port_ids[0] = g_port_ids[1] = -1;
        g_requests.clear();
    }
    {
        std::lock_guard lock(g_port_lock);
        g_ports[0] = {1, 0, 0.0f, 0.0f};
        g_ports[1] = {};
    }
    {
        std::lock_guard lock(g_pad_list_lock);
        g_pad_list.clear();
    }
    g_latch = {};
    for (int p = 0; p < 2; ++p) {
        g_rumble_requested[p] = 0;
        g_rumble_applied[p] = 0;
    }
    forget_virtual_pads();
    reset_pad_reads();
    // Button labels off keeps SDL's positional layout for the face buttons; background events keep
    // controllers working while the window lacks focus.
    SDL_SetHint("SDL_GAMECONTROLLER_USE_BUTTON_LABELS", "0");
    SDL_SetHint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    int count = 0;
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "[vurk] input: SDL game controller init failed: %s (keyboard only)\n", SDL_GetError());
    } else {
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_IsGameController(i) && SDL_GameControllerOpen(i)) ++count;
    }
    if (flags::verbose.load())
        std::printf("[vurk] input: %d controller(s); keyboard %s; bindings: %s\n", count,
                    flags::no_keyboard.load() ? "off (--no-keyboard)" : "on", controls_cfg_path().c_str());
    std::fflush(stdout);
}

// Key repeats are ignored, and a key-down is only recorded as a tap here; update_pads folds it
// into the latch.
void handle_input_event(const SDL_Event& ev) {
    switch (ev.type) {
    case SDL_KEYDOWN: {
        if (ev.key.repeat || flags::no_keyboard.load()) return;
        const int sc = ev.key.keysym.scancode;
        if (sc >= 1 && sc < kMaxKeys) {
            g_latch.pressed[sc] = 1;
            g_latch.pressed_flag = true;
        }
        return;
    }
    case SDL_CONTROLLERDEVICEADDED: {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(ev.cdevice.which);
        // An added event for a controller that is already open, such as one init_input opened, is
        // skipped so it is not opened twice.
        if (SDL_GameControllerFromInstanceID(id)) return;
        if (SDL_GameController* c = SDL_GameControllerOpen(ev.cdevice.which))
            say("controller connected: " + controller_name(c, ""));
        return;
    }
    case SDL_CONTROLLERDEVICEREMOVED: {
        if (SDL_GameController* c = SDL_GameControllerFromInstanceID(ev.cdevice.which)) {
            say("controller disconnected: " + controller_name(c, ""));
            SDL_GameControllerClose(c);
        }
        return;
    }
    default:
        return;
    }
}

// Presses are appended in order, and merge_presses lets later entries win the stick.
void add_scripted_press(double start_s, double duration_s, uint16_t buttons, float stick_x, float stick_y) {
    g_presses.push_back({start_s, duration_s, buttons, stick_x, stick_y});
}

// Indices other than 0 and 1 are ignored; any nonzero request is stored as 1.
void set_rumble_request(int index, uint8_t on) {
    if (index == 0 || index == 1) g_rumble_requested[index].store(on ? 1 : 0, std::memory_order_relaxed);
}

// The merge runs outside the lock, so the scripted lock is held only for the store.
void update_input(double t) {
    const ScriptedPadState merged = merge_presses(t);
    {
        std::lock_guard guard(g_scripted_lock);
        g_scripted = merged;
    }
    update_pads();
}

void update_pads() {
    SDL_GameController* ports[2] = {nullptr, nullptr};
    int count = 0;
    enumerate_controllers(&ports[0], &ports[1], &count);
    refresh_pad_list(ports[0], ports[1]);
    const bool menu = links::menu_open();

    // A latch ends once port 0 has been read at least once since it was set.
    if (g_latch.latch_pending && g_port1_reads.load() != g_latch.reads_at_latch) {
        g_latch.latched.fill(0);
        g_latch.latch_pending = false;
    }
    // With the menu open, taps are discarded and both ports publish no input, so menu keystrokes
    // never reach the game.
    if (menu) {
        g_latch.pressed.fill(0);
        g_latch.latched.fill(0);
        g_latch.pressed_flag = false;
        g_latch.latch_pending = false;
    }

    PortState next[2];
    next[0].connected = 1;
    // Port 1 counts as connected when a controller owns it or two controllers are listed. Without
    // an owner it reads idle, because compute_port_state then gets no controller and no keyboard.
    const bool second = ports[1] || count == 2;
    if (!menu) {
        compute_port_state(ports[0], !flags::no_keyboard.load(), next[0].buttons, next[0].stick_x, next[0].stick_y);
        if (second) compute_port_state(ports[1], false, next[1].buttons, next[1].stick_x, next[1].stick_y);
    }
    next[1].connected = second ? 1 : 0;
    // Rumble goes to the ports found here, so a frame walks the controller list once.
    apply_rumble(ports);

    // Both ports are published together, and reads_at_latch is taken under the same lock that
    // take_port_state counts under, so no read made before this publish can end the new latch.
    std::lock_guard guard(g_port_lock);
    g_ports[0] = next[0];
    g_ports[1] = next[1];
    // A tap made between two updates must survive until the game has read port 1 after it.
    if (g_latch.pressed_flag) {
        for (int k = 0; k < kMaxKeys; ++k) g_latch.latched[k] |= g_latch.pressed[k];
        g_latch.pressed.fill(0);
        g_latch.pressed_flag = false;
        g_latch.latch_pending = true;
        g_latch.reads_at_latch = g_port1_reads.load();
    }
}

// While a tap is pending, a key counts as down if it is held, tapped since the last update, or
// latched, so a press released within one frame is still seen.
void compute_port_state(SDL_GameController* controller, bool keyboard, uint16_t& buttons, float& stick_x,
                        float& stick_y) {
    const uint8_t* keys = nullptr;
    int key_count = 0;
    uint8_t merged[kMaxKeys];
    if (keyboard) {
        keys = SDL_GetKeyboardState(&key_count);
        if (g_latch.pressed_flag || g_latch.latch_pending) {
            key_count = std::min(key_count, kMaxKeys);
            for (int k = 0; k < key_count; ++k)
                merged[k] = (keys[k] || g_latch.pressed[k] || g_latch.latched[k]) ? 1 : 0;
            keys = merged;
        }
    }
    float key_acc[kInputCount] = {};
    float pad_acc[kInputCount] = {};
    buttons = 0;
    InputBindingList list;
    // Values are summed per input, split into key and pad sums. An input below kButtonInputCount
    // sets its N64 button when an axis binding reaches 0.5 or any other binding is above 0.
    for (unsigned i = 0; i < kInputCount; ++i) {
        copy_input_bindings(i, list);
        for (const InputBinding& b : list) {
            const bool is_key = b.kind == kBindKey;
            const float v = is_key ? binding_value(nullptr, keys, key_count, b)
                                   : binding_value(controller, nullptr, 0, b);
            (is_key ? key_acc : pad_acc)[i] += v;
            if (i < kButtonInputCount && (b.kind == kBindAxis ? v >= 0.5f : v > 0.0f)) buttons |= N64ButtonMask[i];
        }
    }
    // Each direction sum is capped at 1, and only the pad stick gets a deadzone. Two diagonal keys
    // are scaled by 0.7071, so right plus up gives (0.7071, 0.7071), and the pad-plus-key sum is
    // clamped to [-1, 1].
    auto one = [](float v) { return std::min(1.0f, v); };
    const float px = stick_deadzone(one(pad_acc[kInputStickRight]) - one(pad_acc[kInputStickLeft]));
    const float py = stick_deadzone(one(pad_acc[kInputStickUp]) - one(pad_acc[kInputStickDown]));
    float kx = one(key_acc[kInputStickRight]) - one(key_acc[kInputStickLeft]);
    float ky = one(key_acc[kInputStickUp]) - one(key_acc[kInputStickDown]);
    if (kx != 0.0f && ky != 0.0f) {
        kx *= 0.7071f;
        ky *= 0.7071f;
    }
    stick_x = std::clamp(px + kx, -1.0f, 1.0f);
    stick_y = std::clamp(py + ky, -1.0f, 1.0f);
}

// Axis codes 1 to 6 name SDL axis code minus 1, and a negative code reads the opposite direction:
// code -2 with a raw value of -16384 gives -0.5, negated to 0.5. The clamp to [0, 1] drops the
// unbound direction.
float binding_value(SDL_GameController* controller, const uint8_t* keys, int key_count, const InputBinding& b) {
    switch (b.kind) {
    case kBindAxis: {
        const int a = std::abs(b.code);
        if (!controller || a < 1 || a > 6) return 0.0f;
        float v = SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>(a - 1)) / 32768.0f;
        if (b.code < 0) v = -v;
        return std::clamp(v, 0.0f, 1.0f);
    }
    case kBindButton:
        if (!controller || b.code < 0 || b.code >= kButtonCount) return 0.0f;
        return SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(b.code)) ? 1.0f : 0.0f;
    case kBindKey:
        if (!keys || b.code < 0 || b.code >= key_count) return 0.0f;
        return keys[b.code] ? 1.0f : 0.0f;
    default:
        return 0.0f;
    }
}

// Values under 0.15 read 0, and the rest is rescaled so that 0.15 maps to 0 and 1 stays 1; for
// example, 0.575 maps to 0.5.
float stick_deadzone(float v) {
    if (std::fabs(v) < 0.15f) return 0.0f;
    return v > 0.0f ? (v - 0.15f) / 0.85f : (v + 0.15f) / 0.85f;
}

// Only buttons or a trigger past 0x4000 claim a port, so a drifting stick never takes one.
bool controller_wants_port(SDL_GameController* c) {
    for (int b = 0; b < kButtonCount; ++b)
        if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) return true;
    return SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT) > 0x4000 ||
           SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT) > 0x4000;
}

void enumerate_controllers(SDL_GameController** port1, SDL_GameController** port2, int* count) {
    std::lock_guard guard(g_controller_lock);
    g_controllers.clear();
    const bool virtual_only = flags::no_pads.load();
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (!SDL_IsGameController(i)) continue;
        if (virtual_only && !SDL_JoystickIsVirtual(i)) continue;
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        SDL_GameController* c = SDL_GameControllerFromInstanceID(id);
        if (c) g_controllers.push_back({id, c});
    }

    int32_t (&ids)[2] = g_port_ids;
    if (g_controllers.empty()) {
        ids[0] = ids[1] = -1;
    } else {
        // When port 0's controller is gone, port 1's owner moves up to port 0 and port 1 becomes
        // free.
        const bool lost1 = ids[0] >= 0 && !find_entry(ids[0]);
        if (lost1) ids[0] = -1;
        if (ids[1] >= 0 && !find_entry(ids[1])) ids[1] = -1;
        if (lost1 && ids[1] >= 0) {
            ids[0] = ids[1];
            ids[1] = -1;
            say(controller_name(port_controller(0), "(controller)") +
                " is player 1 now (player 1's controller was disconnected)");
        }
    }

    // A swap applies even if a port is empty. An assign is skipped for an unknown controller, a
    // bad port, or a controller already in place, and it swaps the ports when the controller holds
    // the other one.
    for (const PortRequest& r : g_requests) {
        if (r.kind == 1) {
            std::swap(ids[0], ids[1]);
            say("players swapped (settings menu): port 1 = " + controller_name(port_controller(0), "keyboard only") +
                ", port 2 = " + controller_name(port_controller(1), "none"));
            continue;
        }
        const ControllerEntry* e = r.instance_id < 0 ? nullptr : find_entry(r.instance_id);
        if (!e || r.port_index < 0 || r.port_index > 1) continue;
        const int here = r.port_index, other = 1 - r.port_index;
        if (ids[here] == r.instance_id) continue;
        if (ids[other] == r.instance_id)
            std::swap(ids[0], ids[1]);
        else
            ids[here] = r.instance_id;
        say(controller_name(e->controller, "(controller)") +
            (here == 0 ? " is player 1 (settings menu)" : " is player 2 (settings menu)"));
    }
    g_requests.clear();

    // Free ports go in list order to controllers pressing something, port 0 first; once both are
    // owned, the rest are skipped.
    for (const ControllerEntry& e : g_controllers) {
        if (e.instance_id == ids[0] || e.instance_id == ids[1]) continue;
        if (!controller_wants_port(e.controller)) continue;
        const int port = ids[0] < 0 ? 0 : ids[1] < 0 ? 1 : -1;
        if (port < 0) continue;
        ids[port] = e.instance_id;
        say(controller_name(e.controller, "") + " takes port " + std::to_string(port + 1));
    }

    if (port1) *port1 = port_controller(0);
    if (port2) *port2 = port_controller(1);
    // The count is capped at 2 even when more controllers are listed.
    if (count) *count = static_cast<int>(std::min<size_t>(g_controllers.size(), 2));
}

void request_port_assign(int32_t instance_id, int32_t port_index) {
    std::lock_guard guard(g_controller_lock);
    g_requests.push_back({0, instance_id, port_index});
}

void request_port_swap() {
    std::lock_guard guard(g_controller_lock);
    g_requests.push_back({1, -1, 0});
}

void refresh_pad_list(SDL_GameController* port1, SDL_GameController* port2) {
    std::vector<PadInfo> list;
    list.reserve(g_controllers.size());
    for (const ControllerEntry& e : g_controllers) {
        // Controllers that own no port get player 0.
        const int32_t player = e.controller == port2 ? 2 : e.controller == port1 ? 1 : 0;
        list.push_back({e.instance_id, controller_name(e.controller, "Controller"), player,
                        held_inputs_text(e.controller)});
    }
    std::lock_guard guard(g_pad_list_lock);
    g_pad_list = std::move(list);
}

std::vector<PadInfo> list_pads() {
    std::lock_guard guard(g_pad_list_lock);
    return g_pad_list;
}

// Lists held inputs joined by " + ". An axis counts past 16384 either way, but only axes 0 to 3
// are checked for the negative side, since SDL triggers report only positive values.
std::string held_inputs_text(SDL_GameController* c) {
    std::string out;
    auto add = [&out](const InputBinding& b) { out += (out.empty() ? "" : " + ") + describe_binding(b); };
    for (int b = 0; b < kButtonCount; ++b)
        if (SDL_GameControllerGetButton(c, static_cast<SDL_GameControllerButton>(b))) add(make_button_binding(b));
    for (int a = 0; a < 6; ++a) {
        const int v = SDL_GameControllerGetAxis(c, static_cast<SDL_GameControllerAxis>(a));
        if (v > 16384)
            add(make_axis_binding(a, true));
        else if (a < 4 && v < -16384)
            add(make_axis_binding(a, false));
    }
    return out;
}

PortState published_port_state(unsigned port) {
    std::lock_guard guard(g_port_lock);
    // A port number above 1 gets a default-built state.
    return port < 2 ? g_ports[port] : PortState{};
}

ScriptedPadState scripted_pad_state() {
    std::lock_guard guard(g_scripted_lock);
    return g_scripted;
}

// Does no range check on port; read_pad limits it to 0 or 1 before calling. Only a connected port
// 0 adds to the read count.
bool take_port_state(unsigned port, PortState& out) {
    std::lock_guard guard(g_port_lock);
    out = g_ports[port];
    if (!out.connected) return false;
    if (port == 0) g_port1_reads.fetch_add(1);
    return true;
}

}  // namespace vurk
