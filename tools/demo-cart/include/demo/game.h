/* What the main image's parts share: the game symbols of the release table and the game's own
 * records. Offsets inside records that the host reads (View_Frustum, Intro_Timer ...) are
 * linker-script symbols, so their values exist once, in the host's table. */
#ifndef DEMO_GAME_H
#define DEMO_GAME_H

#include "demo/layout.h"
#include "demo/os.h"

extern u32 gSControl[SC_SIZE / 4];
extern void* gSkater;
extern u32 gTvType;
extern f32 gTimeScale;
extern u32 gRunActive;
extern f32 gFarPlane;
extern f32 gWorldFarCache;
extern u32 gDlBufSize;
extern u32* gDlBufs[2];
extern u32* gDlHead;
extern u32 gDlFrame;
extern void* gMtxPools[2];
extern u32 gMtxCap;
extern void* gVtxPools[2];
extern u32 gVtxCap;
extern u8* gRenderer;
extern void* gTrgNodes;
extern u32 gTrgNodeCount;
extern u32 gMusNumChannels;
extern u8 gMusChannels[4 * 304];
extern const char gTextExpansionFound[];
extern const char gTextExpansionNotFound[];

/* Step profile: the frame time, the chosen step and its ticks. */
extern f32 gFrameTime;
extern f32 gStepChosen;
extern u32 gStepTicks;

extern char View_Frustum[], Skater_ControlPtr[], Skater_PhysState[], Skater_RailBalance[];
extern char Intro_Timer[], Intro_State[];
/* The class's game code ("NXKE"/"NXKP") for the Controller Pak file. */
extern char demo_game_code[];

#define FIELD(type, base, off) (*(type*)((u8*)(base) + LINK_VALUE(off)))

typedef struct Heap {
    void* first_free; /* +0x00 */
    u32 pad[3];
    u32 limit; /* +0x10 */
} Heap;

extern Heap game_heap;
extern u32 boot_qvk_failures;

/* Game functions at fixed addresses. */
void GameEntry(void);
void Pi_DmaThread(void*);
void Cop2_GteLoad(f32* dst, const f32* m);
void View_SetFrustum(u8* view, f32 l, f32 r, f32 b, f32 t, f32 n, f32 f);
void View_ComputeCullPlanes(u8* view);
void MsgBox_SetText(void* box, const char* text);
s32 Level_IsSelectable(s32 level);
s32 Cheat_IsOn(s32 cheat);
s32 Tv_IsHomeRegion(void);
void World_DrawItems(void* world, u8* view, s32 view_index);
void* Mem_Alloc(Heap* heap, u32 size, u32 align);
void World_SetVisibilityInBox(void* world, const void* box, s32 visible);
void* World_FindItem(void* world, u32 id);
void Mesh_PassBegin(void);
void Mesh_PassEnd(void);
void Gfx_SetupCourse(void);
void Mesh_QueueEmit(void* mesh, void* mtx);
void Music_LoadSong(u8* song, s32 number);
u32 Trig_SkipCommand(const u8* cmd);
void Frame_TimeWriter(void);
void Idle_Loop(void);

/* The PI manager: one raw DMA at a time through its thread. */
void Pi_Read(u32 rom, void* dram, u32 len);

/* The frame and the save. */
void Frame_Init(void);
void Frame_Draw(void);
void Pak_Init(OSMesgQueue* si);
void Pak_SaveRun(u32 score);
void Pak_Delete(void);
u32 Pak_Best(void);
void Audio_Init(void);
void Audio_Frame(void);
void Audio_LoadCourseSong(void);

/* What the menu chose: 0 nothing yet, else level + 1. */
extern u32 game_level_request;

/* Front-end overlays. */
void Ovl_Load(int index);
void Ovl_Update(void);
void Ovl_Draw(void);

#endif
