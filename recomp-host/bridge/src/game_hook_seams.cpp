// SEAM: the widescreen and draw-distance hooks are not built yet. Each slot does nothing until the
// issue that builds the display-list enhancements replaces this file.
#include "bridge/game_hooks.h"

namespace vurk {

void vurk_view_set_frustum(uint8_t*, recomp_context*) {}
void vurk_widen_cull_planes(uint8_t*, recomp_context*) {}
void vurk_world_draw_items(uint8_t*, recomp_context*) {}
void vurk_mem_alloc(uint8_t*, recomp_context*) {}
void vurk_gfx_setup_course(uint8_t*, recomp_context*) {}
void vurk_world_set_visibility_in_box(uint8_t*, recomp_context*) {}
void vurk_world_find_item(uint8_t*, recomp_context*) {}
void vurk_mesh_queue_emit(uint8_t*, recomp_context*) {}

}  // namespace vurk
