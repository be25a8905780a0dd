#include "drawing_frame.h"

#include "fixtures/dl_builder.h"

/* G_SETCOMBINE words of the shade-only combiner in both cycles. */
#define CC_SHADE_W0 0xFFFFFFu
#define CC_SHADE_W1 0xFFFE793Cu
/* Other modes: fill cycle; one cycle with an opaque surface in both cycles' blender. */
#define OM_FILL_H 0x00300000u
#define OM_1CYCLE_H 0x00000000u
#define OM_OPA_SURF_L 0x0F0A4000u
/* F3DEX2 geometry mode bits. */
#define GM_SHADE 0x00000004u
#define GM_SHADING_SMOOTH 0x00200000u

const uint32_t drawing_vi_mode[DRAWING_VI_MODE_WORDS] = {
    2,          0x00003112, 320,        0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15,
    0x006C02EC, 0x00000200, 0,          640,        0x00000400, 0x002501FF, 0x000E0204,
    2,          640,        0x00000400, 0x002501FF, 0x000E0204, 2,
};

const int16_t drawing_corners[DRAWING_CORNERS][2] = {{40, 140}, {100, 40}, {150, 140},
                                                      {170, 140}, {280, 140}, {225, 40}};
const uint8_t drawing_corner_colors[DRAWING_CORNERS][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255},
                                                          {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};

/* One pixel a frame over 232 places: the rectangle comes back to a place only every 232 frames
 * (almost four seconds at 60 frames a second), so frames a second or two apart never show it at
 * one place. */
uint32_t drawing_rect_x(uint32_t frame) { return 16u + frame % (DRAWING_WIDTH - 32u - DRAWING_RECT_SIZE); }

static uint32_t fill_word(uint16_t colour) { return ((uint32_t)colour << 16) | colour; }

static void fill(DlbBuilder* b, uint16_t colour, uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    dlb_rdp_pipe_sync(b);
    dlb_rdp_fill_color(b, fill_word(colour));
    /* Fill rectangles include their lower-right edge. */
    dlb_rdp_fill_rect(b, (uint16_t)(x << 2), (uint16_t)(y << 2), (uint16_t)((x + w - 1) << 2),
                      (uint16_t)((y + h - 1) << 2));
}

uint32_t drawing_write_frame(uint8_t* rdram, uint32_t rdram_size, uint32_t list, uint32_t image, uint32_t frame) {
    DlbBuilder b;
    dlb_init(&b, rdram, rdram_size, list);

    /* Data records after the commands. */
    const uint32_t projection = list + 0x800;
    const uint32_t modelview = projection + 0x40;
    const uint32_t viewport = modelview + 0x40;
    const uint32_t vertices = viewport + 0x10;
    /* Pixels to clip space, y down: x' = x / 160 - 1, y' = 1 - y / 120. */
    const float ortho[16] = {1.0f / 160.0f, 0, 0, 0, 0, -1.0f / 120.0f, 0, 0, 0, 0, 1.0f, 0, -1.0f, 1.0f, 0, 1.0f};
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const int16_t scale[4] = {DRAWING_WIDTH * 2, DRAWING_HEIGHT * 2, 511, 0};
    const int16_t translate[4] = {DRAWING_WIDTH * 2, DRAWING_HEIGHT * 2, 511, 0};
    dlb_put_matrix(&b, projection, ortho);
    dlb_put_matrix(&b, modelview, identity);
    dlb_put_viewport(&b, viewport, scale, translate);
    uint32_t v = vertices;
    for (uint32_t i = 0; i < DRAWING_CORNERS; i++) {
        const uint8_t* c = drawing_corner_colors[i];
        v = dlb_put_vertex(&b, v, drawing_corners[i][0], drawing_corners[i][1], 0, 0, 0, c[0], c[1], c[2], 255);
    }

    dlb_rdp_color_image(&b, 0, 2, DRAWING_WIDTH, image);
    dlb_rdp_scissor(&b, 0, 0, 0, DRAWING_WIDTH << 2, DRAWING_HEIGHT << 2);
    dlb_rdp_other_mode(&b, OM_FILL_H, 0);
    fill(&b, DRAWING_CLEAR, 0, 0, DRAWING_WIDTH, DRAWING_HEIGHT);

    dlb_f3dex2_viewport(&b, viewport);
    dlb_f3dex2_matrix(&b, projection, DLB_F3DEX2_MTX_PROJECTION | DLB_F3DEX2_MTX_LOAD);
    dlb_f3dex2_matrix(&b, modelview, DLB_F3DEX2_MTX_LOAD);
    dlb_rdp_pipe_sync(&b);
    dlb_rdp_other_mode(&b, OM_1CYCLE_H, OM_OPA_SURF_L);
    dlb_rdp_combine(&b, CC_SHADE_W0, CC_SHADE_W1);
    dlb_f3dex2_geometry_mode(&b, 0xFFFFFFFFu, GM_SHADE | GM_SHADING_SMOOTH);
    dlb_f3dex2_vertex(&b, vertices, 6, 0);
    dlb_f3dex2_triangle2(&b, 0, 1, 2, 3, 4, 5);

    dlb_rdp_pipe_sync(&b);
    dlb_rdp_other_mode(&b, OM_FILL_H, 0);
    fill(&b, DRAWING_RECT, drawing_rect_x(frame), DRAWING_RECT_Y, DRAWING_RECT_SIZE, DRAWING_RECT_SIZE);
    for (uint32_t i = 0; i < DRAWING_CELLS; i++) {
        const int one = (frame >> (DRAWING_CELLS - 1u - i)) & 1u;
        fill(&b, one ? DRAWING_WHITE : DRAWING_BLACK, i * DRAWING_CELL, 0, DRAWING_CELL, DRAWING_CELL);
    }
    dlb_rdp_full_sync(&b);
    dlb_f3dex2_end_display_list(&b);
    return dlb_here(&b);
}

void drawing_write_microcode(uint8_t* rdram, uint32_t rdram_size, uint32_t text, uint32_t data) {
    DlbBuilder b;
    dlb_init(&b, rdram, rdram_size, text);
    /* Words no real microcode holds; the rows in the test's resources name them. */
    for (uint32_t i = 0; i < DRAWING_UCODE_TEXT_SIZE; i += 4) dlb_write32(&b, text + i, i * 2654435761u + 0x7E57u);
    for (uint32_t i = 0; i < DRAWING_UCODE_DATA_SIZE; i += 4) dlb_write32(&b, data + i, i * 40503u + 0xDA7Au);
}
