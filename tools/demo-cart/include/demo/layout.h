/* Where the cartridge keeps things: ROM offsets and the RDRAM map. Shared by the MIPS code and
 * the ROM builder, so both sides agree by construction. Plain macros: valid C and C++. */
#ifndef DEMO_LAYOUT_H
#define DEMO_LAYOUT_H

#define DEMO_ROM_SIZE 0x400000u
#define DEMO_BOOT_ROM 0x1000u
#define DEMO_BOOT_VRAM 0x80000400u
#define DEMO_BOOT_SIZE 0x12B70u
#define DEMO_BOOT_BSS 0x80012F70u
#define DEMO_BOOT_STACK_TOP 0x80016B10u
#define DEMO_MAIN_ROM 0x13B70u  /* unpacked size word, then the chunk table */
#define DEMO_CHUNK_TABLE_ROM 0x13B74u
#define DEMO_CHUNK_SIZE 0x10000u
#define DEMO_MAX_CHUNKS 64u
#define DEMO_CHUNKS_END 0x80000u
#define DEMO_OVERLAY_ROM 0x80000u
#define DEMO_ASSET_ROM 0xC0000u
#define DEMO_MAIN_VRAM 0x80016B20u
#define DEMO_MAIN_BSS_END 0x80110000u
#define DEMO_HEAP_START 0x80110000u
#define DEMO_HEAP_END 0x80340000u
#define DEMO_AUDIO_REGION 0x80340000u
#define DEMO_GFX_FIFO 0x80360000u /* 0x8000: the RDP's output buffer */
#define DEMO_GFX_DL 0x80368000u   /* two 0x4000 display lists until the course set-up gives others */
#define DEMO_OVERLAY_D 0x80380000u
#define DEMO_STAGING 0x80400000u
#define DEMO_FB0 0x80780000u
#define DEMO_FB1 0x807A5800u
#define DEMO_ZBUF 0x807CB000u

/* Overlays are linked at this base and translated at fake bases of their own. */
#define DEMO_OVERLAY_LINK_BASE 0x80000000u
#define DEMO_OVERLAY_VBASE 0x80C00000u
#define DEMO_OVERLAY_STRIDE 0x80000u
#define DEMO_OVERLAY_MAGIC 0x4F564C31u /* "OVL1" */

/* Boot words written by the runtime before the game starts. */
#define DEMO_BOOT_TV_TYPE 0x80000300u
#define DEMO_BOOT_MEM_SIZE 0x80000318u

/* Status block (gSControl) offsets. */
#define SC_BUTTONS 0x00
#define SC_STICK_X 0x04
#define SC_STICK_Y 0x08
#define SC_PRESSED 0x0C
#define SC_FRAME 0x10
#define SC_STATE 0x14
#define SC_SPECIAL 0x18
#define SC_LEVELS 0x1C
#define SC_CHEATS 0x20
#define SC_RUNS 0x24
#define SC_MAILBOX 0x28
#define SC_POS 0x2C
#define SC_QVK_FAILS 0x38
#define SC_LIBCHECK 0x40
#define SC_SELFTEST 0x50
#define SC_SIZE 0x60

#endif
