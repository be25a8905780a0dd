/* Display-list command words (F3DEX2 numbering), written from the renderer's decode tables. Each
 * encoder appends one command at *p and advances it. Coordinates are whole pixels. */
#ifndef DEMO_GBI_H
#define DEMO_GBI_H

#include "demo/types.h"

#define G_RDPPIPESYNC 0xE7
#define G_RDPFULLSYNC 0xE9
#define G_ENDDL 0xDF
#define G_SETCIMG 0xFF
#define G_SETZIMG 0xFE
#define G_SETTIMG 0xFD
#define G_SETSCISSOR 0xED
#define G_SETOTHERMODE_H 0xE3
#define G_SETFILLCOLOR 0xF7
#define G_FILLRECT 0xF6
#define G_SETTILE 0xF5
#define G_LOADBLOCK 0xF3
#define G_SETTILESIZE 0xF2
#define G_TEXRECT 0xE4
#define G_RDPHALF_1 0xE1
#define G_RDPHALF_2 0xF1
#define G_RDPLOADSYNC 0xE6
#define G_RDPTILESYNC 0xE8

#define G_IM_FMT_RGBA 0
#define G_IM_SIZ_16b 2
#define G_CYC_1CYCLE 0x00000000u
#define G_CYC_2CYCLE 0x00100000u
#define G_CYC_COPY 0x00200000u
#define G_CYC_FILL 0x00300000u

static inline void gbi_put(u32** p, u32 w0, u32 w1) {
    (*p)[0] = w0;
    (*p)[1] = w1;
    *p += 2;
}

static inline void gDPPipeSync(u32** p) { gbi_put(p, (u32)G_RDPPIPESYNC << 24, 0); }
static inline void gDPFullSync(u32** p) { gbi_put(p, (u32)G_RDPFULLSYNC << 24, 0); }
static inline void gSPEndDisplayList(u32** p) { gbi_put(p, (u32)G_ENDDL << 24, 0); }
static inline void gDPSetColorImage(u32** p, u32 width, u32 phys) {
    gbi_put(p, (u32)G_SETCIMG << 24 | G_IM_FMT_RGBA << 21 | G_IM_SIZ_16b << 19 | (width - 1), phys);
}
static inline void gDPSetDepthImage(u32** p, u32 phys) { gbi_put(p, (u32)G_SETZIMG << 24, phys); }
static inline void gDPSetScissor(u32** p, u32 ulx, u32 uly, u32 lrx, u32 lry) {
    gbi_put(p, (u32)G_SETSCISSOR << 24 | (ulx * 4) << 12 | uly * 4, (lrx * 4) << 12 | lry * 4);
}
static inline void gDPSetCycleType(u32** p, u32 type) { gbi_put(p, (u32)G_SETOTHERMODE_H << 24 | 0x0A01, type); }
static inline void gDPSetFillColor(u32** p, u32 color) { gbi_put(p, (u32)G_SETFILLCOLOR << 24, color); }
static inline void gDPFillRectangle(u32** p, u32 ulx, u32 uly, u32 lrx, u32 lry) {
    gbi_put(p, (u32)G_FILLRECT << 24 | (lrx * 4) << 12 | lry * 4, (ulx * 4) << 12 | uly * 4);
}
/* A 32x32 RGBA16 texture into tile 0, loaded as one block. */
static inline void gDPLoadTexture32(u32** p, u32 phys) {
    gbi_put(p, (u32)G_SETTIMG << 24 | G_IM_FMT_RGBA << 21 | G_IM_SIZ_16b << 19, phys);
    gbi_put(p, (u32)G_SETTILE << 24 | G_IM_FMT_RGBA << 21 | G_IM_SIZ_16b << 19, 7u << 24);
    gbi_put(p, (u32)G_RDPLOADSYNC << 24, 0);
    gbi_put(p, (u32)G_LOADBLOCK << 24, 7u << 24 | (32 * 32 - 1) << 12 | 0x100);
    gbi_put(p, (u32)G_RDPPIPESYNC << 24, 0);
    gbi_put(p, (u32)G_SETTILE << 24 | G_IM_FMT_RGBA << 21 | G_IM_SIZ_16b << 19 | 8u << 9, 0);
    gbi_put(p, (u32)G_SETTILESIZE << 24, (31u * 4) << 12 | 31u * 4);
}
/* Copy mode: four texels per pixel step in s, one in t (s5.10). */
static inline void gSPTextureRectangleCopy(u32** p, u32 ulx, u32 uly, u32 w, u32 h) {
    gbi_put(p, (u32)G_TEXRECT << 24 | ((ulx + w - 1) * 4) << 12 | (uly + h - 1) * 4, (ulx * 4) << 12 | uly * 4);
    gbi_put(p, (u32)G_RDPHALF_1 << 24, 0);
    gbi_put(p, (u32)G_RDPHALF_2 << 24, 0x1000u << 16 | 0x0400);
}

/* RGBA5551 packed twice, as fill colours for a 16-bit image take it. */
#define FILL16(r, g, b) ((u32)(((r) >> 3) << 11 | ((g) >> 3) << 6 | ((b) >> 3) << 1 | 1) * 0x10001u)

#endif
