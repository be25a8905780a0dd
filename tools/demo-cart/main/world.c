/* The world, view and heap routines whose addresses the host hooks. Their bodies are what the
 * hooks' callers expect; the course that fills the world comes with the draw-distance work. */
#include "demo/game.h"

Heap game_heap;

/* Each block: +0x04 next free block, +0x14 size. An allocation takes ((n + 35) & ~3) + 8 bytes
 * from the first block that fits, so a plan made outside the game predicts it. */
FIXED_FN(Mem_Alloc) void* Mem_Alloc(Heap* heap, u32 size, u32 align) {
    u8** link = (u8**)&heap->first_free;
    const u32 take = ((size + 35) & ~3u) + 8;
    (void)align;
    if (size >= heap->limit) return 0;
    while (*link) {
        u8* block = *link;
        u32* block_size = (u32*)(block + 0x14);
        if (*block_size >= take + 0x20) {
            *block_size -= take;
            return block + *block_size + 0x18;
        }
        link = (u8**)(block + 0x04);
    }
    return 0;
}

/* Frustum arguments: l, r, b in registers, t, n, f on the stack as o32 passes floats after the
 * first argument. */
FIXED_FN(View_SetFrustum) void View_SetFrustum(u8* view, f32 l, f32 r, f32 b, f32 t, f32 n, f32 f) {
    f32* frustum = &FIELD(f32, view, View_Frustum);
    frustum[0] = l;
    frustum[1] = r;
    frustum[2] = b;
    frustum[3] = t;
    frustum[4] = n;
    frustum[5] = f;
    *(f32*)(view + 0x174) = f;
}

FIXED_FN(View_ComputeCullPlanes) void View_ComputeCullPlanes(u8* view) {
    static const u16 planes[5] = {0x1D0, 0x1DC, 0x1E8, 0x1F4, 0x200};
    const f32* fr = &FIELD(f32, view, View_Frustum);
    int i;
    for (i = 0; i < 5; i++) {
        f32* p = (f32*)(view + planes[i]);
        p[0] = i == 0 ? fr[4] : (i == 1 ? -fr[4] : 0.0f);
        p[1] = i == 2 ? fr[4] : (i == 3 ? -fr[4] : 0.0f);
        p[2] = i == 4 ? 1.0f : (i < 2 ? -fr[1] : -fr[3]);
    }
}

FIXED_FN(World_DrawItems) void World_DrawItems(void* world, u8* view, s32 view_index) {
    const u32 count = ((u32*)world)[4];
    u8* items = (u8*)((u32*)world)[3];
    const u16 mask = view_index == 0 ? 0x01 : 0x40;
    const f32 n = *(f32*)(view + 0x174);
    u32 i, drawn = 0;
    for (i = 0; i < count && drawn < gMtxCap; i++) {
        u8* item = items + i * 0x48;
        const u16 flags = *(u16*)*(u8**)(item + 0x04);
        const f32 r = *(f32*)(item + 0x40);
        const f32* c = (f32*)(item + 0x34);
        if ((flags & (mask | 0x1000)) || *(u32*)(item + 0x44) == 0xBF800000u) continue;
        if (c[0] * c[0] + c[2] * c[2] > (n + r) * (n + r)) continue;
        Mesh_QueueEmit(item, gMtxPools[gDlFrame & 1]);
        drawn++;
    }
}

FIXED_FN(World_SetVisibilityInBox) void World_SetVisibilityInBox(void* world, const void* box, s32 visible) {
    (void)world, (void)box, (void)visible;
}

FIXED_FN(World_FindItem) void* World_FindItem(void* world, u32 id) {
    const u32 count = ((u32*)world)[4];
    u8* items = (u8*)((u32*)world)[3];
    u32 i;
    for (i = 0; i < count; i++) {
        u8* flags = *(u8**)(items + i * 0x48 + 0x04);
        if (*(u32*)(flags + 28) == id) return items + i * 0x48;
    }
    return 0;
}

FIXED_FN(Mesh_PassBegin) void Mesh_PassBegin(void) { *(u32*)(gRenderer + 0x2AE0) = 1; }

FIXED_FN(Mesh_PassEnd) void Mesh_PassEnd(void) {
    *(u32*)(gRenderer + 0x2AE0) = 0;
    *(u32*)(gRenderer + 0x21CC) = 0;
    *(u32*)(gRenderer + 0x2AD8) = 0;
}

FIXED_FN(Mesh_QueueEmit) void Mesh_QueueEmit(void* mesh, void* mtx) {
    u32* count = (u32*)(gRenderer + 0x21CC);
    if (*count < 512) {
        u32* e = (u32*)(gRenderer + 0x1CC + *count * 16);
        e[0] = (u32)(uptr)mesh;
        e[1] = (u32)(uptr)mtx;
        (*count)++;
    }
}

FIXED_FN(Gfx_SetupCourse) void Gfx_SetupCourse(void) {
    void* block;
    gDlBufSize = 0x10000;
    gDlBufs[0] = Mem_Alloc(&game_heap, gDlBufSize, 8);
    gDlBufs[1] = Mem_Alloc(&game_heap, gDlBufSize, 8);
    gMtxCap = 420;
    block = Mem_Alloc(&game_heap, 0xD200, 8);
    gMtxPools[0] = block;
    gMtxPools[1] = (u8*)block + gMtxCap * 64;
    gVtxCap = 500;
    block = Mem_Alloc(&game_heap, 16000, 8);
    gVtxPools[0] = block;
    gVtxPools[1] = (u8*)block + 8000;
}

/* Box command: opcode halfword, fields, 24-byte entries up to a halfword 255. */
FIXED_FN(Trig_SkipCommand) u32 Trig_SkipCommand(const u8* cmd) {
    const u16 op = (u16)(cmd[0] << 8 | cmd[1]);
    u32 len = 4;
    if (op == 141) {
        len = 8;
        while ((cmd[len] << 8 | cmd[len + 1]) != 255) len += 24;
        len += 2;
    }
    return len;
}

/* Loads a 4x4 float matrix into the caller's buffer (the coprocessor-2 load of the original). */
FIXED_FN(Cop2_GteLoad) void Cop2_GteLoad(f32* dst, const f32* m) {
    int i;
    for (i = 0; i < 16; i++) dst[i] = m[i];
}

FIXED_FN(Tv_IsHomeRegion) s32 Tv_IsHomeRegion(void) {
    const u32 code = LINK_VALUE(demo_game_code);
    return (code & 0xFF) == 'E' ? gTvType == 1 : gTvType == 0;
}
