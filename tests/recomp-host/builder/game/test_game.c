/*
 * A game library written by hand, standing in for one built from a ROM. Its "translated"
 * functions talk to the console only through the host function table, as generated code does:
 * the boot entry starts the idle thread, which starts the main thread and then waits in the
 * console's idle loop whenever every other thread waits; the main thread arms a periodic timer,
 * waits for each video interrupt, submits a graphics and an audio task, waits for the RSP, and
 * reads the controllers; the ticker thread takes the timer's messages.
 *
 * Built several times: the plain build is a good library, and each TEST_GAME_* definition breaks
 * one thing the host must refuse. TEST_GAME_DRAWING builds a library that draws: it sets a VI
 * mode, draws each frame (drawing_frame.h) into one of two 320x240 colour images with a task of
 * its stand-in microcode, and swaps the images.
 */
#include "builder/game_abi.h"
/* The section records in the layout the translator writes for the runtime. */
#include "mipsgen/recomp_macros.h"
#ifdef TEST_GAME_DRAWING
#include "game/drawing_frame.h"
#endif

#define EXPORT __attribute__((visibility("default")))

#ifndef TEST_GAME_ABI
#define TEST_GAME_ABI VURK_GAME_ABI_VERSION
#endif
#ifndef TEST_GAME_SIZE
#define TEST_GAME_SIZE VURK_GAME_DESCRIPTOR_SIZE
#endif
#ifndef TEST_GAME_CLASS
#define TEST_GAME_CLASS "us"
#endif
/* A count without rows must not send the host reading past the descriptor. */
#ifdef TEST_GAME_NO_ROWS
#define TEST_GAME_ROWS 0
#define TEST_GAME_ROW_COUNT 3
#else
#define TEST_GAME_ROWS overlay_rows
#define TEST_GAME_ROW_COUNT 1
#endif

/* Where the boot load and the game's entry put the two sections (the release's main section). */
#define BOOT_VRAM 0x80000400u
#define MAIN_VRAM 0x80016B20u
#define MAIN_ROM 0x00013B70u
#define TICKER_VRAM (MAIN_VRAM + 0x100u)
#define IDLE_VRAM (MAIN_VRAM + 0x140u)

/* Guest data of the game. */
#define MAIN_THREAD 0x80200000u
#define TICKER_THREAD 0x80200400u
#define IDLE_THREAD 0x80200800u
#define VI_QUEUE 0x80201000u
#define SP_QUEUE 0x80201020u
#define SI_QUEUE 0x80201040u
#define TIMER_QUEUE 0x80201060u
#define MESSAGES 0x80201100u /* 4 x 8 messages */
#define TIMER 0x80201300u
#define RECEIVED 0x80201400u
#define CONT_PATTERN 0x80201410u
#define CONT_STATUS 0x80201420u
#define PADS 0x80201440u
#define GFX_TASK 0x80202000u
#define AUDIO_TASK 0x80202040u
#define DISPLAY_LIST 0x80202100u
#define VI_MODE 0x80204000u
#define FRAME_COUNT 0x80204100u
#define UCODE_TEXT 0x80100000u
#define UCODE_DATA 0x80101000u
#define COLOR_IMAGE_A 0x80500000u
#define COLOR_IMAGE_B 0x80540000u
#define BOOT_STACK 0x80300000u
#define MAIN_STACK 0x80310000u
#define TICKER_STACK 0x80320000u
#define IDLE_STACK 0x80330000u

#define OS_MESG_BLOCK 1
#define OS_EVENT_SP 4
#define OS_EVENT_SI 5

static const vurk_host_function* host;
static int32_t* section_addresses;

#define CALL(name) VURK_HOST_CALL(host, name, game)(rdram, ctx)

static gpr guest(uint32_t address) { return (gpr)(int64_t)(int32_t)address; }

static void args(recomp_context* ctx, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
    ctx->r4 = guest(a0);
    ctx->r5 = guest(a1);
    ctx->r6 = guest(a2);
    ctx->r7 = guest(a3);
}

/* The fifth and later arguments, on the guest stack from sp + 0x10. */
static void stack_arg(uint8_t* rdram, recomp_context* ctx, int n, uint32_t value) {
    MEM_WU(0x10 + 4 * n, ctx->r29) = value;
}

static void receive(uint8_t* rdram, recomp_context* ctx, uint32_t queue) {
    args(ctx, queue, RECEIVED, OS_MESG_BLOCK, 0);
    CALL(osRecvMesg_recomp);
}

static void start_thread(uint8_t* rdram, recomp_context* ctx, uint32_t thread, uint32_t id, uint32_t entry,
                         uint32_t stack, uint32_t priority) {
    args(ctx, thread, id, entry, 0);
    stack_arg(rdram, ctx, 0, stack);
    stack_arg(rdram, ctx, 1, priority);
    CALL(osCreateThread_recomp);
    args(ctx, thread, 0, 0, 0);
    CALL(osStartThread_recomp);
}

static void submit_task(uint8_t* rdram, recomp_context* ctx, uint32_t task, uint32_t type, uint32_t data) {
    for (uint32_t i = 0; i < 16; ++i) MEM_WU(4 * i, task) = 0;
    MEM_WU(0x00, task) = type;
    MEM_WU(0x10, task) = 0x80100000u; /* microcode */
    MEM_WU(0x30, task) = data;        /* data pointer */
    MEM_WU(0x34, task) = 8;
    args(ctx, task, 0, 0, 0);
    CALL(osSpTaskLoad_recomp);
    args(ctx, task, 0, 0, 0);
    CALL(osSpTaskStartGo_recomp);
}

#ifdef TEST_GAME_DRAWING
/* The part of RDRAM the drawing writes into, as offsets from the base. */
#define RDRAM_OFFSET(address) ((address) & 0x3FFFFFFu)
#define DRAWING_RDRAM_SIZE 0x800000u

static void write_vi_mode(uint8_t* rdram) {
    for (uint32_t i = 0; i < DRAWING_VI_MODE_WORDS; ++i) MEM_WU(4 * i, VI_MODE) = drawing_vi_mode[i];
}

static void submit_drawing_task(uint8_t* rdram, recomp_context* ctx, uint32_t image) {
    const uint32_t frame = MEM_WU(0, FRAME_COUNT);
    const uint32_t end = drawing_write_frame(rdram, DRAWING_RDRAM_SIZE, RDRAM_OFFSET(DISPLAY_LIST),
                                             RDRAM_OFFSET(image), frame);
    for (uint32_t i = 0; i < 16; ++i) MEM_WU(4 * i, GFX_TASK) = 0;
    MEM_WU(0x00, GFX_TASK) = 1;
    MEM_WU(0x10, GFX_TASK) = UCODE_TEXT;
    MEM_WU(0x14, GFX_TASK) = DRAWING_UCODE_TEXT_SIZE;
    MEM_WU(0x18, GFX_TASK) = UCODE_DATA;
    MEM_WU(0x1C, GFX_TASK) = DRAWING_UCODE_DATA_SIZE;
    MEM_WU(0x30, GFX_TASK) = DISPLAY_LIST;
    MEM_WU(0x34, GFX_TASK) = end - RDRAM_OFFSET(DISPLAY_LIST);
    args(ctx, GFX_TASK, 0, 0, 0);
    CALL(osSpTaskLoad_recomp);
    args(ctx, GFX_TASK, 0, 0, 0);
    CALL(osSpTaskStartGo_recomp);
}
#endif

static void game_main_thread(uint8_t* rdram, recomp_context* ctx) {
    /* The host publishes the section addresses before the boot entry; without them relocated
     * code would jump anywhere, so stop the way translated code stops. */
    if (section_addresses == 0 || (uint32_t)section_addresses[1] != MAIN_VRAM) {
        VURK_HOST_CALL(host, do_break, brk)(MAIN_VRAM);
    }
    args(ctx, VI_QUEUE, MESSAGES, 8, 0);
    CALL(osCreateMesgQueue_recomp);
    args(ctx, SP_QUEUE, MESSAGES + 0x20, 8, 0);
    CALL(osCreateMesgQueue_recomp);
    args(ctx, SI_QUEUE, MESSAGES + 0x40, 8, 0);
    CALL(osCreateMesgQueue_recomp);
    args(ctx, TIMER_QUEUE, MESSAGES + 0x60, 8, 0);
    CALL(osCreateMesgQueue_recomp);

    args(ctx, VI_QUEUE, 1, 1, 0);
    CALL(osViSetEvent_recomp);
    args(ctx, OS_EVENT_SP, SP_QUEUE, 2, 0);
    CALL(vurk_set_event_mesg);
    args(ctx, OS_EVENT_SI, SI_QUEUE, 3, 0);
    CALL(vurk_set_event_mesg);
    args(ctx, SI_QUEUE, CONT_PATTERN, CONT_STATUS, 0);
    CALL(osContInit_recomp);

    /* A timer every 1/30 s (console clock: 46.875 MHz / 30 counts). */
    args(ctx, TIMER, 0, 0, 1562500);
    stack_arg(rdram, ctx, 0, 0);
    stack_arg(rdram, ctx, 1, 1562500);
    stack_arg(rdram, ctx, 2, TIMER_QUEUE);
    stack_arg(rdram, ctx, 3, 4);
    CALL(osSetTimer_recomp);

    start_thread(rdram, ctx, TICKER_THREAD, 3, TICKER_VRAM, TICKER_STACK, 5);

#ifdef TEST_GAME_DRAWING
    write_vi_mode(rdram);
    args(ctx, VI_MODE, 0, 0, 0);
    CALL(osViSetMode_recomp);
    drawing_write_microcode(rdram, DRAWING_RDRAM_SIZE, RDRAM_OFFSET(UCODE_TEXT), RDRAM_OFFSET(UCODE_DATA));
    MEM_WU(0, FRAME_COUNT) = 0;
#else
    MEM_WU(0, DISPLAY_LIST) = 0xDF000000u; /* end of display list */
    MEM_WU(4, DISPLAY_LIST) = 0;
#endif
    for (;;) {
        receive(rdram, ctx, VI_QUEUE);
#ifdef TEST_GAME_DRAWING
        const uint32_t image = (MEM_WU(0, FRAME_COUNT) & 1u) ? COLOR_IMAGE_B : COLOR_IMAGE_A;
        submit_drawing_task(rdram, ctx, image);
        receive(rdram, ctx, SP_QUEUE);
        args(ctx, image, 0, 0, 0);
        CALL(osViSwapBuffer_recomp);
        MEM_WU(0, FRAME_COUNT) = MEM_WU(0, FRAME_COUNT) + 1;
#else
        submit_task(rdram, ctx, GFX_TASK, 1, DISPLAY_LIST);
        receive(rdram, ctx, SP_QUEUE);
#endif
        submit_task(rdram, ctx, AUDIO_TASK, 2, 0);
        receive(rdram, ctx, SP_QUEUE);
        args(ctx, SI_QUEUE, 0, 0, 0);
        CALL(osContStartReadData_recomp);
        receive(rdram, ctx, SI_QUEUE);
        args(ctx, PADS, 0, 0, 0);
        CALL(osContGetReadData_recomp);
    }
}

static void game_ticker_thread(uint8_t* rdram, recomp_context* ctx) {
    for (;;) receive(rdram, ctx, TIMER_QUEUE);
}

/* Starting the main thread hands it the processor; this thread comes back only when every
 * other thread waits. */
static void game_idle_thread(uint8_t* rdram, recomp_context* ctx) {
    start_thread(rdram, ctx, MAIN_THREAD, 1, MAIN_VRAM, MAIN_STACK, 10);
    VURK_HOST_CALL(host, pause_self, pause)(rdram);
}

static void game_boot_entry(uint8_t* rdram, recomp_context* ctx) {
    ctx->r29 = guest(BOOT_STACK);
    CALL(osInitialize_recomp);
    start_thread(rdram, ctx, IDLE_THREAD, 0, IDLE_VRAM, IDLE_STACK, 1);
}

static int32_t audio_microcode(uint8_t* rdram, uint32_t ucode_address, uint8_t* dmem) {
    (void)rdram;
    (void)ucode_address;
    (void)dmem;
    return 1;
}

static mipsgen_func_entry boot_funcs[] = {{game_boot_entry, 0, 0x40}};
static mipsgen_func_entry main_funcs[] = {
    {game_main_thread, 0, 0x100}, {game_ticker_thread, 0x100, 0x40}, {game_idle_thread, 0x140, 0x40}};

/* The boot section lies where the start copies the first MiB from ROM 0x1000 to the entry; the
 * main section is placed by the game's entry from its ROM offset. */
static mipsgen_section_entry sections[] = {
    {0x1000u, BOOT_VRAM, 0x400u, 0, boot_funcs, 1, 0, 0, 0},
    {MAIN_ROM, MAIN_VRAM, 0x1000u, 0, main_funcs, 3, 0, 0, 1},
};
static const uint32_t overlay_index[] = {1};
#ifndef TEST_GAME_NO_ROWS
static const FrontEndOverlayRow overlay_rows[] = {{"frontend", 0x200000u, 0x800u, 0x100000u, 0x80400000u}};
#endif

static GameDescriptor descriptor = {
    TEST_GAME_ABI,
    TEST_GAME_SIZE,
    TEST_GAME_CLASS,
    sections,
    2,
    overlay_index,
    1,
    game_boot_entry,
    audio_microcode,
    &section_addresses,
    TEST_GAME_ROWS,
    TEST_GAME_ROW_COUNT,
};

#ifdef TEST_GAME_NO_EXPORT
#undef EXPORT
#define EXPORT
#endif

EXPORT const GameDescriptor* vurk_game_init(const HostApi* api) {
    if (api->abi != VURK_GAME_ABI_VERSION || api->count != VURK_HOST_FUNCTION_COUNT) return 0;
    host = api->table;
#ifdef TEST_GAME_NULL
    (void)descriptor;
    return 0;
#else
    return &descriptor;
#endif
}
