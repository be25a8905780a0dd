#pragma once
// Controllers, the two ports and the per-frame pad update. Main thread, except the readers of the
// published state (list_pads, published_port_state) and the port requests.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/bindings.h"

struct _SDL_GameController;
typedef struct _SDL_GameController SDL_GameController;

namespace vurk {

struct PortState {
    uint8_t connected = 0;
    uint16_t buttons = 0;
    float stick_x = 0.0f;  // -1 left .. 1 right
    float stick_y = 0.0f;  // -1 down .. 1 up
};

struct PadInfo {
    int32_t instance_id = -1;
    std::string name;
    int32_t player = 0;  // 1 or 2 when on a port
    std::string held;
};

struct ScriptedPadState {
    uint16_t buttons = 0;
    float stick_x = 0.0f;
    float stick_y = 0.0f;
};

void update_pads();
void enumerate_controllers(SDL_GameController** port1, SDL_GameController** port2, int* count = nullptr);
void compute_port_state(SDL_GameController* controller, bool keyboard, uint16_t& buttons, float& stick_x,
                        float& stick_y);
float binding_value(SDL_GameController* controller, const uint8_t* keys, int key_count, const InputBinding& b);
float stick_deadzone(float v);
bool controller_wants_port(SDL_GameController* controller);
void request_port_assign(int32_t instance_id, int32_t port_index);
void request_port_swap();
void refresh_pad_list(SDL_GameController* port1, SDL_GameController* port2);
std::vector<PadInfo> list_pads();
std::string held_inputs_text(SDL_GameController* controller);

// The port states the last update published (port 0 or 1).
PortState published_port_state(unsigned port);
ScriptedPadState scripted_pad_state();

}  // namespace vurk
