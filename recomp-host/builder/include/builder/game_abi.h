/*
 * The interface between the host and a game library. The library is built apart from the host
 * (its glue is compiled against this header) and cannot link against it: the host hands it a
 * table of host functions, and the library answers with a descriptor of its translated code.
 *
 * Field order, widths, offsets and the slot order below are fixed. Any change to them needs a
 * new VURK_GAME_ABI_VERSION: the host refuses a descriptor of another version, and the library's
 * stamp carries the version so that an old library is rebuilt rather than loaded.
 *
 * Must stay valid C11 and C++20.
 */
#ifndef VURK_BUILDER_GAME_ABI_H
#define VURK_BUILDER_GAME_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "recomp.h"

#define VURK_GAME_ABI_VERSION 7u
#define VURK_HOST_FUNCTION_COUNT 104u
#define VURK_GAME_DESCRIPTOR_SIZE 88u
/* The one export of a game library that the host looks up. */
#define VURK_GAME_INIT_SYMBOL "vurk_game_init"

/*
 * Calling forms of the host function table's slots. The table holds them as generic function
 * pointers; the glue casts each slot to its form (VURK_HOST_FUNCTIONS below names the form of
 * every slot).
 *
 *   game     the form of every translated function: arguments and results in the context. The
 *            memcpy and memset of slots 85 and 86 leave the destination in v0 when they did the
 *            work, and 0 when they refused a range, for the game's own routine to do it.
 *   method   game, plus the decompression method (1 or 2) of the routine the slot stands for.
 *   answer   the result is the function's return value and the context is left as it was
 *            (slots 92 and 93).
 *   lookup   the native function of a guest function address (vram).
 *   pause    the game's idle loop; never returns.
 *   swerr    a jump table without a case for the value: message, then exit code 1.
 *   brk      a break instruction: message, then exit code 1.
 */
typedef void (*vurk_host_function)(void);

typedef void (*vurk_form_game)(uint8_t* rdram, recomp_context* ctx);
typedef void (*vurk_form_method)(uint8_t* rdram, recomp_context* ctx, uint32_t method);
typedef int32_t (*vurk_form_answer)(uint8_t* rdram, recomp_context* ctx);
typedef recomp_func_t* (*vurk_form_lookup)(uint32_t vram);
typedef void (*vurk_form_pause)(uint8_t* rdram);
typedef void (*vurk_form_swerr)(const char* function, uint32_t vram, uint32_t jump_table);
typedef void (*vurk_form_brk)(uint32_t vram);

/*
 * The host function table, slot by slot: X(slot, name, form). Slots 0..75 replace the console
 * library's functions, 76..99 are the host's hooks on game functions, 100..103 serve the
 * translated code itself. Slots 71..75 follow the others out of alphabetical order, and
 * osWritebackDCacheAll comes before osWritebackDCache: the order is the interface.
 */
#define VURK_HOST_FUNCTIONS(X)                     \
    X(0, __ll_div_recomp, game)                    \
    X(1, __ll_mul_recomp, game)                    \
    X(2, __osCheckPackId_recomp, game)             \
    X(3, __osContAddressCrc_recomp, game)          \
    X(4, __osContRamRead_recomp, game)             \
    X(5, __osContRamWrite_recomp, game)            \
    X(6, __osDisableInt_recomp, game)              \
    X(7, __osEnqueueThread_recomp, game)           \
    X(8, __osPfsRWInode_recomp, game)              \
    X(9, __osPfsSelectBank_recomp, game)           \
    X(10, __osPiCreateAccessQueue_recomp, game)    \
    X(11, __osPopThread_recomp, game)              \
    X(12, __osRepairPackId_recomp, game)           \
    X(13, __osRestoreInt_recomp, game)             \
    X(14, __osSetFpcCsr_recomp, game)              \
    X(15, __osSiCreateAccessQueue_recomp, game)    \
    X(16, __osTimerInterrupt_recomp, game)         \
    X(17, __osViSwapContext_recomp, game)          \
    X(18, __ull_div_recomp, game)                  \
    X(19, __ull_rem_recomp, game)                  \
    X(20, osAiGetLength_recomp, game)              \
    X(21, osAiSetFrequency_recomp, game)           \
    X(22, osAiSetNextBuffer_recomp, game)          \
    X(23, osCartRomInit_recomp, game)              \
    X(24, osContGetReadData_recomp, game)          \
    X(25, osContInit_recomp, game)                 \
    X(26, osContStartQuery_recomp, game)           \
    X(27, osContStartReadData_recomp, game)        \
    X(28, osCreateMesgQueue_recomp, game)          \
    X(29, osCreateThread_recomp, game)             \
    X(30, osCreateViManager_recomp, game)          \
    X(31, osDestroyThread_recomp, game)            \
    X(32, osGetCount_recomp, game)                 \
    X(33, osGetThreadId_recomp, game)              \
    X(34, osInitialize_recomp, game)               \
    X(35, osInvalDCache_recomp, game)              \
    X(36, osJamMesg_recomp, game)                  \
    X(37, osMotorInit_recomp, game)                \
    X(38, osMotorStart_recomp, game)               \
    X(39, osMotorStop_recomp, game)                \
    X(40, osPfsAllocateFile_recomp, game)          \
    X(41, osPfsDeleteFile_recomp, game)            \
    X(42, osPfsFileState_recomp, game)             \
    X(43, osPfsFindFile_recomp, game)              \
    X(44, osPfsFreeBlocks_recomp, game)            \
    X(45, osPfsInitPak_recomp, game)               \
    X(46, osPfsIsPlug_recomp, game)                \
    X(47, osPfsNumFiles_recomp, game)              \
    X(48, osPfsReadWriteFile_recomp, game)         \
    X(49, osRecvMesg_recomp, game)                 \
    X(50, osSendMesg_recomp, game)                 \
    X(51, osSetIntMask_recomp, game)               \
    X(52, osSetThreadPri_recomp, game)             \
    X(53, osSetTimer_recomp, game)                 \
    X(54, osSpTaskLoad_recomp, game)               \
    X(55, osSpTaskStartGo_recomp, game)            \
    X(56, osSpTaskYield_recomp, game)              \
    X(57, osSpTaskYielded_recomp, game)            \
    X(58, osStartThread_recomp, game)              \
    X(59, osStopThread_recomp, game)               \
    X(60, osViBlack_recomp, game)                  \
    X(61, osViGetCurrentFramebuffer_recomp, game)  \
    X(62, osViSetEvent_recomp, game)               \
    X(63, osViSetMode_recomp, game)                \
    X(64, osViSetSpecialFeatures_recomp, game)     \
    X(65, osViSetXScale_recomp, game)              \
    X(66, osViSetYScale_recomp, game)              \
    X(67, osViSwapBuffer_recomp, game)             \
    X(68, osVirtualToPhysical_recomp, game)        \
    X(69, osWritebackDCacheAll_recomp, game)       \
    X(70, osWritebackDCache_recomp, game)          \
    X(71, osCreatePiManager_recomp, game)          \
    X(72, osEPiRawStartDma_recomp, game)           \
    X(73, osGetThreadPri_recomp, game)             \
    X(74, osGetTime_recomp, game)                  \
    X(75, osInvalICache_recomp, game)              \
    X(76, vurk_ai_get_status, game)                \
    X(77, vurk_boot_pio_copy, game)                \
    X(78, vurk_cont_get_query, game)               \
    X(79, vurk_music_load_song, game)              \
    X(80, vurk_on_game_entry, game)                \
    X(81, vurk_pi_raw_start_dma, game)             \
    X(82, vurk_set_event_mesg, game)               \
    X(83, vurk_skip_intro_notice, game)            \
    X(84, vurk_qvk_unpack, method)                 \
    X(85, vurk_memcpy, game)                       \
    X(86, vurk_memset, game)                       \
    X(87, vurk_view_set_frustum, game)             \
    X(88, vurk_widen_cull_planes, game)            \
    X(89, vurk_ride_step_begin, game)              \
    X(90, vurk_ride_step_end, game)                \
    X(91, vurk_skip_intro_update, game)            \
    X(92, vurk_unlock_level, answer)               \
    X(93, vurk_cheat_is_on, answer)                \
    X(94, vurk_world_draw_items, game)             \
    X(95, vurk_mem_alloc, game)                    \
    X(96, vurk_gfx_setup_course, game)             \
    X(97, vurk_world_set_visibility_in_box, game)  \
    X(98, vurk_world_find_item, game)              \
    X(99, vurk_mesh_queue_emit, game)              \
    X(100, get_function, lookup)                   \
    X(101, pause_self, pause)                      \
    X(102, switch_error, swerr)                    \
    X(103, do_break, brk)

/* Slot numbers by name: VURK_SLOT_osSendMesg_recomp is 50. */
enum {
#define VURK_SLOT_ENUM_(slot, name, form) VURK_SLOT_##name = slot,
    VURK_HOST_FUNCTIONS(VURK_SLOT_ENUM_)
#undef VURK_SLOT_ENUM_
    VURK_SLOT_END_
};
RECOMP_STATIC_ASSERT(VURK_SLOT_END_ == VURK_HOST_FUNCTION_COUNT, "the table has 104 slots");

/* The slot of a table as its calling form: VURK_HOST_CALL(table, osSendMesg_recomp, game). */
#define VURK_HOST_CALL(table, name, form) ((vurk_form_##form)(table)[VURK_SLOT_##name])

/* Handed to vurk_game_init, alive only for that call: keep `table`, never the record's address.
 * The table itself lives as long as the process. */
typedef struct HostApi {
    uint32_t abi;   /* VURK_GAME_ABI_VERSION */
    uint32_t count; /* VURK_HOST_FUNCTION_COUNT */
    const vurk_host_function* table;
} HostApi;

RECOMP_STATIC_ASSERT(sizeof(HostApi) == 16, "HostApi is 16 bytes");
RECOMP_STATIC_ASSERT(offsetof(HostApi, table) == 8, "HostApi table offset");

/* One front-end overlay: the game copies its code from `code_rom` by raw DMA; the build placed
 * that code at `section_rom` of the code blob, linked for `vram`. */
typedef struct FrontEndOverlayRow {
    const char* name;
    uint32_t code_rom;
    uint32_t size;
    uint32_t section_rom;
    uint32_t vram;
} FrontEndOverlayRow;

RECOMP_STATIC_ASSERT(sizeof(FrontEndOverlayRow) == 24, "overlay row is 24 bytes");
RECOMP_STATIC_ASSERT(offsetof(FrontEndOverlayRow, vram) == 20, "overlay row vram offset");

/* The translated audio microcode: result 1 for a normal end. */
typedef int32_t (*vurk_audio_ucode)(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem);

/* What vurk_game_init answers; owned by the library, valid while it is loaded. */
typedef struct GameDescriptor {
    uint32_t abi;                /* VURK_GAME_ABI_VERSION */
    uint32_t size;               /* VURK_GAME_DESCRIPTOR_SIZE */
    const char* code_class;      /* "us" or "eu" */
    void* sections;              /* 56-byte section records; the runtime sorts them in place */
    uint64_t section_count;
    const uint32_t* overlay_index;
    uint64_t overlay_index_count;
    recomp_func_t* boot_entry;   /* the game's Boot_Entry */
    vurk_audio_ucode audio_ucode;
    int32_t** section_address_slot; /* receives the runtime's section load addresses; may be null */
    const FrontEndOverlayRow* overlay_rows; /* may be null */
    uint64_t overlay_row_count;
} GameDescriptor;

RECOMP_STATIC_ASSERT(sizeof(GameDescriptor) == VURK_GAME_DESCRIPTOR_SIZE, "GameDescriptor is 88 bytes");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, code_class) == 0x08, "code_class offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, sections) == 0x10, "sections offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, overlay_index) == 0x20, "overlay_index offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, boot_entry) == 0x30, "boot_entry offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, audio_ucode) == 0x38, "audio_ucode offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, section_address_slot) == 0x40, "section_address_slot offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, overlay_rows) == 0x48, "overlay_rows offset");
RECOMP_STATIC_ASSERT(offsetof(GameDescriptor, overlay_row_count) == 0x50, "overlay_row_count offset");

/* The library's export; null when it cannot serve this host. */
typedef const GameDescriptor* (*vurk_game_init_function)(const HostApi* api);

#endif /* VURK_BUILDER_GAME_ABI_H */
