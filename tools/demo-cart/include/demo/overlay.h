/* Front-end overlays: each starts with this header; the game loads one at a time at
 * DEMO_OVERLAY_D and calls through the header. */
#ifndef DEMO_OVERLAY_H
#define DEMO_OVERLAY_H

#include "demo/types.h"

typedef struct OverlayHeader {
    u32 magic; /* DEMO_OVERLAY_MAGIC */
    void (*init)(void);
    void (*update)(void);
    void (*draw)(void);
    void (*exit)(void);
} OverlayHeader;

#define OVERLAY_HEADER __attribute__((used, section(".ovl_header")))

/* The ROM directory at DEMO_ASSET_ROM: where the game finds its overlays and assets. */
typedef struct RomEntry {
    u32 rom;
    u32 size;
    u32 extra_rom;  /* overlays: relocation stream */
    u32 extra_size;
} RomEntry;

enum { DIR_MENU, DIR_INTRO, DIR_RESULTS, DIR_COURSE0, DIR_COURSE1, DIR_SONGS, DIR_ENTRIES = 8 };
#define DIR_MAGIC 0x44495231u /* "DIR1" */

#endif
