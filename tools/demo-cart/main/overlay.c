/* Loads a front-end overlay at D: code and relocation stream by raw DMA, relocation with the
 * same formulas as the build's overlay recipe, then calls through the overlay's header. */
#include "demo/game.h"
#include "demo/overlay.h"

/* Entry 0 is the header, which must hold DIR_MAGIC in its rom field; overlay n sits at entry 1 +
   n, which is how Ovl_Load indexes it. */
static RomEntry directory[DIR_ENTRIES + 1];
static int directory_read;
static const OverlayHeader* current;

static void read_directory(void) {
    if (directory_read) return;
    Pi_Read(DEMO_ASSET_ROM, directory, sizeof directory);
    /* If the magic is wrong, the flag stays 0 and the next call reads the ROM again. */
    directory_read = directory[0].rom == DIR_MAGIC;
}

static void relocate(u8* code, const u32* stream, u32 size) {
    const u32 base = DEMO_OVERLAY_D;
    u32 n = 0;
    /* The stream ends at a 0xFFFFFFFF word or after size / 4 words, whichever comes first. */
    while (n < size / 4 && stream[n] != 0xFFFFFFFFu) {
        const u32 word = stream[n++];
        u32* at = (u32*)(code + (word & ~3u));
        u32 value = 0;
        if ((word & 3) == 1 || (word & 3) == 2) value = stream[n++];
        switch (word & 3) {
        case 0: *at += base; break;
        /* The high half is rounded for the sign of the low half: value + base = 0x80128000 gives
           0x8013, since 0x8000 sign-extends to -0x8000. */
        case 1: *at = (*at & 0xFFFF0000u) | (((value + base + 0x8000u) >> 16) & 0xFFFFu); break;
        case 2: *at = (*at & 0xFFFF0000u) | ((value + base) & 0xFFFFu); break;
        default: *at = (*at & 0xFC000000u) | ((*at + (base >> 2)) & 0x03FFFFFFu); break;
        }
    }
}

void Ovl_Load(int index) {
    const RomEntry* e;
    u8* code = (u8*)DEMO_OVERLAY_D;
    read_directory();
    if (!directory_read) return;
    /* The old overlay's exit runs before its code at D is overwritten. */
    if (current) current->exit();
    current = 0;
    e = &directory[1 + index];
    Pi_Read(e->rom, code, e->size);
    /* The stream read is rounded up to an even length; relocate still reads only extra_size bytes. */
    Pi_Read(e->extra_rom, (void*)DEMO_STAGING, (e->extra_size + 1) & ~1u);
    relocate(code, (const u32*)DEMO_STAGING, e->extra_size);
    /* The DMA and the relocation wrote code through the data side, so it is written back and the
       instruction cache is invalidated before any call. */
    osWritebackDCache(code, (s32)e->size);
    osInvalICache(code, (s32)e->size);
    current = (const OverlayHeader*)code;
    if (current->magic != DEMO_OVERLAY_MAGIC) {
        /* A bad header leaves no overlay current, so Ovl_Update and Ovl_Draw do nothing. */
        current = 0;
        return;
    }
    current->init();
}

void Ovl_Update(void) {
    if (current) current->update();
}

void Ovl_Draw(void) {
    if (current) current->draw();
}
