/* One frame of the drawing test game: a display list for a 320x240 16-bit colour image with a
 * clear, a viewport and projection, two shaded triangles, a fill rectangle that moves with the
 * frame, the frame number as 16 cells of 8x8 pixels along the top row (white for 1, black for 0,
 * most significant bit on the left), and a full sync. Shared by the game library, which writes it
 * into the console's RDRAM each frame, and the tests, which walk it and draw its reference. */
#ifndef VURK_TEST_DRAWING_FRAME_H
#define VURK_TEST_DRAWING_FRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    DRAWING_WIDTH = 320,
    DRAWING_HEIGHT = 240,
    DRAWING_CELLS = 16,
    DRAWING_CELL = 8,
    DRAWING_RECT_SIZE = 40,
    DRAWING_RECT_Y = 160,
    /* Bytes the list and its data records take from the list's address. */
    DRAWING_AREA = 0x1000,
};

/* RGBA5551 colours. */
#define DRAWING_CLEAR 0x18C7u /* dark blue-grey */
#define DRAWING_RECT 0xFFC1u  /* yellow */
#define DRAWING_WHITE 0xFFFFu
#define DRAWING_BLACK 0x0001u

/* The VI mode the game sets, as the console library's OSViMode record (type, the common
 * registers, then two fields): NTSC, 320x240, 16-bit, antialiased and resampled, with gamma and
 * gamma dither off, as games switch them through the library's special features, so the window
 * shows the colours drawn. */
enum { DRAWING_VI_MODE_WORDS = 20 };
extern const uint32_t drawing_vi_mode[DRAWING_VI_MODE_WORDS];

/* The two shaded triangles, three corners each (picture pixels) with their colours: red, green
 * and blue on the left, cyan, magenta and white on the right. */
enum { DRAWING_CORNERS = 6 };
extern const int16_t drawing_corners[DRAWING_CORNERS][2];
extern const uint8_t drawing_corner_colors[DRAWING_CORNERS][3];

/* Left edge of the moving rectangle in this frame. */
uint32_t drawing_rect_x(uint32_t frame);

/* Writes the frame's list at `list` (an RDRAM offset) for the colour image at `image` into the
 * RDRAM of `rdram_size` bytes; returns the offset after the last command. */
uint32_t drawing_write_frame(uint8_t* rdram, uint32_t rdram_size, uint32_t list, uint32_t image, uint32_t frame);

/* The stand-in microcode the game's tasks name, as text and data segments of these sizes. */
enum { DRAWING_UCODE_TEXT_SIZE = 0x1000, DRAWING_UCODE_DATA_SIZE = 0x800 };
void drawing_write_microcode(uint8_t* rdram, uint32_t rdram_size, uint32_t text, uint32_t data);

#ifdef __cplusplus
}
#endif

#endif
