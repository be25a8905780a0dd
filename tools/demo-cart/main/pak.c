/* The save on the Controller Pak: one 256-byte file {magic, run count, best score, unlocked
 * levels}. Without a pak (or with a rumble pak) every call fails and the game runs unsaved. */
#include "demo/game.h"

#define SAVE_MAGIC 0x56524B32u /* "VRK2" */
#define COMPANY 0x3031

typedef struct {
    u32 magic, runs, best, levels;
    /* Pads the four 4-byte fields out to a 256-byte file. */
    u8 pad[256 - 16];
} SaveFile;

static OSPfs pfs;
/* -1 means no usable file, and Pak_SaveRun and Pak_Delete then return at once. */
static s32 save_file = -1;
static SaveFile save;
static u8 save_name[16] = "VURK2 DEMO";
static u8 save_ext[4] = "A";

static void fresh_save(void) {
    memset(&save, 0, sizeof save);
    save.magic = SAVE_MAGIC;
    save.levels = 0x3;
}

void Pak_Init(OSMesgQueue* si) {
    OSContStatus status[4];
    OSPfsState state;
    u8 plugged = 0;
    s32 max_files = 0, used_files = 0, free_bytes = 0;
    /* Defaults come first, so Pak_Best returns 0 even when no pak is found. */
    fresh_save();
    vurk_osContGetQuery(status);
    /* Port 0's status bit 0x01 must be set, or nothing is saved. */
    if (!(status[0].status & 0x01)) return;
    if (osPfsInitPak(si, &pfs, 0) != 0) return;
    osPfsIsPlug(si, &plugged);
    osPfsNumFiles(&pfs, &max_files, &used_files);
    osPfsFreeBlocks(&pfs, &free_bytes);
    if (osPfsFindFile(&pfs, COMPANY, LINK_VALUE(demo_game_code), save_name, save_ext, &save_file) != 0) {
        /* A new file is allocated but not written here; it keeps the fresh defaults until the
           first Pak_SaveRun. */
        if (osPfsAllocateFile(&pfs, COMPANY, LINK_VALUE(demo_game_code), save_name, save_ext, sizeof save, &save_file) != 0) {
            save_file = -1;
            return;
        }
    } else if (osPfsReadWriteFile(&pfs, save_file, PFS_READ, 0, sizeof save, (u8*)&save) != 0 || save.magic != SAVE_MAGIC) {
        fresh_save();
    }
    osPfsFileState(&pfs, save_file, &state);
    gSControl[SC_RUNS / 4] = save.runs;
}

void Pak_SaveRun(u32 score) {
    if (save_file < 0) return;
    save.runs++;
    if (score > save.best) save.best = score;
    /* The counters change in memory even if the write fails; only the status block waits for a
       successful write. */
    if (osPfsReadWriteFile(&pfs, save_file, PFS_WRITE, 0, sizeof save, (u8*)&save) == 0) gSControl[SC_RUNS / 4] = save.runs;
}

void Pak_Delete(void) {
    if (save_file < 0) return;
    /* The defaults and the zeroed run count apply even if the delete fails, and save_file then
       stays valid, so later saves write them. */
    if (osPfsDeleteFile(&pfs, COMPANY, LINK_VALUE(demo_game_code), save_name, save_ext) == 0) save_file = -1;
    fresh_save();
    gSControl[SC_RUNS / 4] = 0;
}

u32 Pak_Best(void) { return save.best; }
