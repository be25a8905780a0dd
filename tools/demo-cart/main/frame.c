/* The frame: a display list of fills, one textured quad and the HUD's input squares, run as a
 * graphics task by the scheduler thread, then shown by a buffer swap. */
#include "demo/gbi.h"
#include "demo/game.h"

extern u64 gfx_ucode_text[], gfx_ucode_data[], gfx_ucode_boot[];

/* Graphics and audio tasks go one at a time through the scheduler thread. */
void Sched_Run(OSTask* task, OSMesgQueue* done);

#define SCREEN_W 320
#define SCREEN_H 240
static u64 rsp_stack[0x400 / 8];
static u64 yield_buffer[0xC00 / 8];
static OSTask gfx_task __attribute__((aligned(8)));
static u16 checker[32 * 32] __attribute__((aligned(8)));

typedef struct {
    OSTask* task;
    OSMesgQueue* done;
} SchedJob;

static OSMesgQueue sched_requests, rsp_events, task_done;
static OSMesg sched_request_buf[4], rsp_event_buf[4], task_done_buf[1];
static OSThread sched_thread;
static u64 sched_stack[0x800 / 8];

/* Input squares: A, B, Z, START, D-pad up/down/left/right, L, R, C up/down/left/right. */
static const u16 square_buttons[14] = {0x8000, 0x4000, 0x2000, 0x1000, 0x0800, 0x0400, 0x0200, 0x0100,
                                       0x0020, 0x0010, 0x0008, 0x0004, 0x0002, 0x0001};

static const u32 state_colours[9] = {
    FILL16(0, 0, 0),      FILL16(24, 24, 64),  FILL16(40, 40, 40), FILL16(16, 48, 96), FILL16(16, 64, 32),
    FILL16(16, 64, 32),   FILL16(96, 160, 224), FILL16(64, 24, 64), FILL16(32, 32, 32),
};

static void make_checker(void) {
    u32 x, y;
    for (y = 0; y < 32; y++)
        for (x = 0; x < 32; x++) checker[y * 32 + x] = ((x ^ y) & 8) ? 0xFFFF : 0x4211;
}

/* One RSP task at a time: the caller's task runs, the scheduler waits for the RSP and the RDP to
 * finish, then answers. */
static void Sched_Main(void* arg) {
    (void)arg;
    for (;;) {
        OSMesg m;
        SchedJob* job;
        OSTask* task;
        osRecvMesg(&sched_requests, &m, OS_MESG_BLOCK);
        job = m;
        task = job->task;
        osWritebackDCacheAll();
        osSpTaskLoad(task);
        osSpTaskStartGo(task);
        osRecvMesg(&rsp_events, 0, OS_MESG_BLOCK); /* SP */
        if (task->type == M_GFXTASK) osRecvMesg(&rsp_events, 0, OS_MESG_BLOCK); /* DP */
        osSendMesg(job->done, task, OS_MESG_BLOCK);
    }
}

/* Runs one task through the scheduler and waits for its end; `done` is the caller's own queue. */
void Sched_Run(OSTask* task, OSMesgQueue* done) {
    SchedJob job;
    job.task = task;
    job.done = done;
    osSendMesg(&sched_requests, &job, OS_MESG_BLOCK);
    osRecvMesg(done, 0, OS_MESG_BLOCK);
}

void Frame_Init(void) {
    make_checker();
    osCreateMesgQueue(&sched_requests, sched_request_buf, 4);
    osCreateMesgQueue(&rsp_events, rsp_event_buf, 4);
    osCreateMesgQueue(&task_done, task_done_buf, 1);
    vurk_osSetEventMesg(OS_EVENT_SP, &rsp_events, (OSMesg)OS_EVENT_SP);
    vurk_osSetEventMesg(OS_EVENT_DP, &rsp_events, (OSMesg)OS_EVENT_DP);
    osCreateThread(&sched_thread, 3, Sched_Main, 0, sched_stack + sizeof sched_stack / 8, 120);
    osStartThread(&sched_thread);
}

static u16 rgba16(u32 r, u32 g, u32 b) { return (u16)((r >> 3) << 11 | (g >> 3) << 6 | (b >> 3) << 1 | 1); }

static void cpu_fill(u16* image, u32 x0, u32 y0, u32 x1, u32 y1, u16 colour) {
    u32 x, y;
    for (y = y0; y <= y1; y++)
        for (x = x0; x <= x1; x++) image[y * SCREEN_W + x] = colour;
}

/* The notice and legal screens are drawn by the CPU, so they can be seen in RDRAM whatever
 * draws the display lists: the inset background and the input squares. */
static void cpu_draw_screen(u32 colour_image, u32 state, u32 held) {
    u16* image = (u16*)colour_image;
    u32 k;
    cpu_fill(image, 8, 8, SCREEN_W - 9, SCREEN_H - 9, state == 1 ? rgba16(24, 24, 64) : rgba16(40, 40, 40));
    for (k = 0; k < 14; k++)
        cpu_fill(image, 16 + 20 * k, 212, 16 + 20 * k + 7, 219,
                 (held & square_buttons[k]) ? rgba16(255, 255, 255) : rgba16(64, 64, 64));
    osWritebackDCache(image, SCREEN_W * SCREEN_H * 2);
}

/* The small task of a CPU-drawn screen: only the frame's border bands. */
static u32* build_border_list(u32* dl, u32 colour_image) {
    u32* p = dl;
    gDPPipeSync(&p);
    gDPSetColorImage(&p, SCREEN_W, K0_TO_PHYS(colour_image));
    gDPSetScissor(&p, 0, 0, SCREEN_W - 1, SCREEN_H - 1);
    gDPSetCycleType(&p, G_CYC_FILL);
    gDPSetFillColor(&p, FILL16(0, 0, 0));
    gDPFillRectangle(&p, 0, 0, SCREEN_W - 1, 7);
    gDPFillRectangle(&p, 0, SCREEN_H - 8, SCREEN_W - 1, SCREEN_H - 1);
    gDPFillRectangle(&p, 0, 8, 7, SCREEN_H - 9);
    gDPFillRectangle(&p, SCREEN_W - 8, 8, SCREEN_W - 1, SCREEN_H - 9);
    gDPFullSync(&p);
    gSPEndDisplayList(&p);
    return p;
}

static u32* build_display_list(u32* dl, u32 colour_image) {
    u32* p = dl;
    const u32 state = gSControl[SC_STATE / 4];
    const u32 held = gSControl[SC_BUTTONS / 4] >> 16;
    u32 k;
    gDPPipeSync(&p);
    gDPSetColorImage(&p, SCREEN_W, K0_TO_PHYS(colour_image));
    gDPSetDepthImage(&p, K0_TO_PHYS(DEMO_ZBUF));
    gDPSetScissor(&p, 0, 0, SCREEN_W - 1, SCREEN_H - 1);

    /* Depth clear, then the colour image again. */
    gDPSetColorImage(&p, SCREEN_W, K0_TO_PHYS(DEMO_ZBUF));
    gDPSetCycleType(&p, G_CYC_FILL);
    gDPSetFillColor(&p, 0xFFFCFFFC);
    gDPFillRectangle(&p, 0, 0, SCREEN_W - 1, SCREEN_H - 1);
    gDPPipeSync(&p);
    gDPSetColorImage(&p, SCREEN_W, K0_TO_PHYS(colour_image));

    /* Background of the screen's state, inset by the border. */
    gDPSetFillColor(&p, state_colours[state < 9 ? state : 0]);
    gDPFillRectangle(&p, 8, 8, SCREEN_W - 9, SCREEN_H - 9);
    if (state == 3) { /* the menu's gold cursor bar */
        gDPPipeSync(&p);
        gDPSetFillColor(&p, FILL16(230, 180, 40));
        gDPFillRectangle(&p, 96, 72, 223, 87);
    }

    /* The ground: one textured quad. */
    gDPPipeSync(&p);
    gDPSetCycleType(&p, G_CYC_COPY);
    gDPLoadTexture32(&p, K0_TO_PHYS(checker));
    gSPTextureRectangleCopy(&p, 144, 120, 32, 32);

    /* Input squares along the bottom row: white while held. */
    gDPPipeSync(&p);
    gDPSetCycleType(&p, G_CYC_FILL);
    for (k = 0; k < 14; k++) {
        gDPPipeSync(&p);
        gDPSetFillColor(&p, (held & square_buttons[k]) ? FILL16(255, 255, 255) : FILL16(64, 64, 64));
        gDPFillRectangle(&p, 16 + 20 * k, 212, 16 + 20 * k + 7, 219);
    }
    gDPFullSync(&p);
    gSPEndDisplayList(&p);
    return p;
}

/* Builds this frame's list into the frame's buffer, runs it and shows the image. */
void Frame_Draw(void) {
    const u32 colour_image = (gDlFrame & 1) ? DEMO_FB1 : DEMO_FB0;
    u32* dl = gDlBufs[gDlFrame & 1] ? gDlBufs[gDlFrame & 1] : (u32*)(DEMO_GFX_DL + 0x4000 * (gDlFrame & 1));
    const u32 state = gSControl[SC_STATE / 4];
    if (state == 1 || state == 2) {
        cpu_draw_screen(colour_image, state, gSControl[SC_BUTTONS / 4] >> 16);
        gDlHead = build_border_list(dl, colour_image);
    } else {
        gDlHead = build_display_list(dl, colour_image);
    }

    gfx_task.type = M_GFXTASK;
    gfx_task.flags = 0;
    gfx_task.ucode_boot = gfx_ucode_boot;
    gfx_task.ucode_boot_size = 0xD0;
    gfx_task.ucode = gfx_ucode_text;
    gfx_task.ucode_size = 0x1390;
    gfx_task.ucode_data = gfx_ucode_data;
    gfx_task.ucode_data_size = 0x420;
    gfx_task.dram_stack = rsp_stack;
    gfx_task.dram_stack_size = sizeof rsp_stack;
    gfx_task.output_buff = (u64*)DEMO_GFX_FIFO;
    gfx_task.output_buff_size = (u64*)(DEMO_GFX_FIFO + 0x8000);
    gfx_task.data_ptr = (u64*)dl;
    gfx_task.data_size = (u32)((u8*)gDlHead - (u8*)dl);
    gfx_task.yield_data_ptr = yield_buffer;
    gfx_task.yield_data_size = sizeof yield_buffer;
    osWritebackDCache(dl, (s32)gfx_task.data_size);
    Sched_Run(&gfx_task, &task_done);
    osViSwapBuffer((void*)colour_image);
}
