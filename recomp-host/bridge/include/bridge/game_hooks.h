#pragma once
// Host functions that the game library calls in place of the game's view and draw-distance
// routines; slots of the host function table (builder/game_abi.h), all in the game's own form.
#include <cstdint>

#include "recomp.h"

namespace vurk {

void vurk_view_set_frustum(uint8_t* rdram, recomp_context* ctx);
void vurk_widen_cull_planes(uint8_t* rdram, recomp_context* ctx);
void vurk_world_draw_items(uint8_t* rdram, recomp_context* ctx);
void vurk_mem_alloc(uint8_t* rdram, recomp_context* ctx);
void vurk_gfx_setup_course(uint8_t* rdram, recomp_context* ctx);
void vurk_world_set_visibility_in_box(uint8_t* rdram, recomp_context* ctx);
void vurk_world_find_item(uint8_t* rdram, recomp_context* ctx);
void vurk_mesh_queue_emit(uint8_t* rdram, recomp_context* ctx);

}  // namespace vurk
