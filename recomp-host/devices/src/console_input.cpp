/*
 * Handles text commands that drive input through SDL: two virtual game controller slots that can
 * be attached, set and detached, a synthetic key press, and listing or reassigning pads to ports 1
 * and 2. Every command replies with one line that starts with "ok" or "err". The virtual slots are
 * file-wide state. forget_virtual_pads clears them without closing or detaching anything.
 */
#include <SDL.h>

#include <algorithm>
#include <sstream>

#include "devices/console_input.h"
#include "devices/pads.h"

namespace vurk {
namespace {

struct VirtualPadSlot {
    SDL_Joystick* joystick = nullptr;
    int device_index = -1;
};
// Slot 0 answers to "vpad" and slot 1 to "vpad2".
VirtualPadSlot g_slots[2];

// Spaces become underscores, so a pad name stays one word in the space-separated reply.
std::string underscored(std::string s) {
    std::replace(s.begin(), s.end(), ' ', '_');
    return s;
}

// A missing or non-numeric value reads as 0, so "button a" with no value releases the button.
long read_value(std::istringstream& in) {
    long v = 0;
    if (!(in >> v)) v = 0;
    return v;
}

}  // namespace

void forget_virtual_pads() {
    for (VirtualPadSlot& s : g_slots) s = {};
}

std::string ctl_vpad(const std::string& args, unsigned slot) {
    const std::string name = slot == 0 ? "vpad" : "vpad2";
    // The name is chosen before the range check, so slot 2 and above are reported as "vpad2".
    if (slot > 1) return "err " + name + ": no such slot";
    VirtualPadSlot& s = g_slots[slot];
    std::istringstream in(args);
    std::string verb, word;
    in >> verb >> word;

    if (verb == "attach") {
        if (s.joystick) return "ok " + name + " attach (already)";
        // Six axes and 21 buttons are SDL's counts of game controller axes and buttons, so the
        // axis and button enums serve directly as indices below.
        s.device_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
        if (s.device_index < 0) return "err " + name + " attach: " + SDL_GetError();
        s.joystick = SDL_JoystickOpen(s.device_index);
        // When the open fails, device_index stays set and joystick stays null, so the next attach
        // tries again.
        if (!s.joystick) return "err " + name + " open: " + SDL_GetError();
        // Every axis starts centred at 0.
        for (int a = 0; a < 6; ++a) SDL_JoystickSetVirtualAxis(s.joystick, a, 0);
        return "ok " + name + " attach index=" + std::to_string(s.device_index) +
               " gamecontroller=" + (SDL_IsGameController(s.device_index) ? "1" : "0");
    }
    if (!s.joystick) return "err " + name + ": not attached";
    if (verb == "axis") {
        const long value = read_value(in);
        const SDL_GameControllerAxis axis = SDL_GameControllerGetAxisFromString(word.c_str());
        if (axis == SDL_CONTROLLER_AXIS_INVALID) return "err " + name + " axis " + word;
        // The value is clamped to the Sint16 range, so 40000 is set as 32767; the reply still
        // echoes 40000.
        SDL_JoystickSetVirtualAxis(s.joystick, axis, static_cast<Sint16>(std::clamp(value, -32768L, 32767L)));
        return "ok " + name + " axis " + word + " " + std::to_string(value);
    }
    if (verb == "button") {
        const long value = read_value(in);
        const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(word.c_str());
        if (button == SDL_CONTROLLER_BUTTON_INVALID) return "err " + name + " button " + word;
        // Any nonzero value presses the button.
        SDL_JoystickSetVirtualButton(s.joystick, button, value != 0 ? SDL_PRESSED : SDL_RELEASED);
        return "ok " + name + " button " + word + " " + std::to_string(value);
    }
    if (verb == "detach") {
        SDL_JoystickClose(s.joystick);
        // device_index keeps its old value after a detach; only joystick is cleared.
        SDL_JoystickDetachVirtual(s.device_index);
        s.joystick = nullptr;
        return "ok " + name + " detach";
    }
    return "err " + name + " usage: " + name + " attach|detach|button NAME 0|1|axis NAME VALUE";
}

std::string ctl_key(const std::string& args) {
    // The key name is everything after the leading whitespace, so a name with a space in it still
    // reaches the lookup whole.
    const size_t start = args.find_first_not_of(" \t\r\n\f\v");
    const std::string key = start == std::string::npos ? "" : args.substr(start);
    const SDL_Scancode sc = SDL_GetScancodeFromName(key.c_str());
    if (sc == SDL_SCANCODE_UNKNOWN) return "err key " + key;
    SDL_Event ev{};
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.repeat = 0;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    // A press and then a release with the same scancode are queued, so the key reads as one tap
    // with no repeat.
    SDL_PushEvent(&ev);
    ev.type = SDL_KEYUP;
    ev.key.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
    return "ok key " + key;
}

std::string ctl_ports(const std::string& args) {
    std::istringstream in(args);
    std::string word;
    in >> word;
    std::vector<PadInfo> pads = list_pads();
    if (word == "assign") {
        long index = -1, port = 0;
        if (!(in >> index)) index = -1;
        if (!(in >> port)) port = 0;
        // INDEX must name a listed pad. Port 1 or 2 is passed on as 0 or 1.
        if (index < 0 || (port != 1 && port != 2) || static_cast<size_t>(index) >= pads.size())
            return "err ports usage: ports assign INDEX 1|2 (INDEX in 0.." + std::to_string(pads.size()) + ")";
        request_port_assign(pads[static_cast<size_t>(index)].instance_id, static_cast<int32_t>(port - 1));
    } else if (word == "swap") {
        request_port_swap();
    } else if (!word.empty()) {
        return "err ports usage: ports | ports swap | ports assign INDEX 1|2";
    }
    SDL_GameController* port1 = nullptr;
    SDL_GameController* port2 = nullptr;
    // The controllers are enumerated and the pad list is refreshed before the reply, so the reply
    // lists the pads as they are after the request.
    enumerate_controllers(&port1, &port2);
    refresh_pad_list(port1, port2);
    pads = list_pads();
    std::string reply = "ok ports n=" + std::to_string(pads.size());
    for (size_t i = 0; i < pads.size(); ++i) {
        const PadInfo& p = pads[i];
        // Each pad reads as padN=NAME#INSTANCE:pPLAYER:HELD, with "-" when nothing is held.
        reply += " pad" + std::to_string(i) + "=" + underscored(p.name) + "#" + std::to_string(p.instance_id) +
                 ":p" + std::to_string(p.player) + ":" + (p.held.empty() ? "-" : underscored(p.held));
    }
    return reply;
}

}  // namespace vurk
