/* The game's globals at the addresses the host's symbol table names. */
#include "demo/game.h"

FIXED_DATA(gTextExpansionFound) const char gTextExpansionFound[0x18] = "EXPANSION PAK FOUND";
FIXED_DATA(gTextExpansionNotFound) const char gTextExpansionNotFound[] = "NO EXPANSION PAK";

FIXED_DATA(gSControl) u32 gSControl[SC_SIZE / 4] = {0};
FIXED_DATA(gSkater) void* gSkater = 0;
FIXED_DATA(gTvType) u32 gTvType = 1;
FIXED_DATA(gTimeScale) f32 gTimeScale = 1.0f;
FIXED_DATA(gRunActive) u32 gRunActive = 0;
FIXED_DATA(gFarPlane) f32 gFarPlane = 2000.0f;
FIXED_DATA(gWorldFarCache) f32 gWorldFarCache = 0.0f;
FIXED_DATA(gDlHead) u32* gDlHead = 0;
FIXED_DATA(gDlFrame) u32 gDlFrame = 0;
FIXED_DATA(gRenderer) u8* gRenderer = 0;
FIXED_DATA(gTrgNodes) void* gTrgNodes = 0;
FIXED_DATA(gTrgNodeCount) u32 gTrgNodeCount = 0;

/* The world record: +0x0C item table, +0x10 item count. */
FIXED_DATA(gWorldItems) u32 gWorldItems[8] = {0};

/* The step profile sits at fixed addresses only in the class that has one; elsewhere the linker
 * script places these words with the other data. */
__attribute__((used, section(".data.step.gStepChosen"))) f32 gStepChosen = 1.0f / 30.0f;
__attribute__((used, section(".data.step.gStepTicks"))) u32 gStepTicks = 2;
__attribute__((used, section(".data.step.gFrameTime"))) f32 gFrameTime = 1.0f / 30.0f;

FIXED_BSS(gDlBufSize) u32 gDlBufSize;
FIXED_BSS(gDlBufs) u32* gDlBufs[2];
FIXED_BSS(gMtxPools) void* gMtxPools[2];
FIXED_BSS(gMtxCap) u32 gMtxCap;
FIXED_BSS(gVtxPools) void* gVtxPools[2];
FIXED_BSS(gVtxCap) u32 gVtxCap;
FIXED_BSS(gMusNumChannels) u32 gMusNumChannels;
FIXED_BSS(gMusChannels) u8 gMusChannels[4 * 304];
