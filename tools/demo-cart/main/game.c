/* The game's entry, its threads and the frame loop. */
#include "demo/game.h"
#include "demo/overlay.h"

/* Each of the five stacks holds 0x800 bytes; because the arrays are u64, the stack top handed to
   osCreateThread is stacks[n] + STACK_SIZE / 8. */
#define STACK_SIZE 0x800
#define VI_MSG ((OSMesg)1)
/* SI_MSG and PI_MSG equal OS_EVENT_SI (5) and OS_EVENT_PI (8), so a message identifies the event
   that sent it. */
#define SI_MSG ((OSMesg)5)
#define PI_MSG ((OSMesg)8)

/* The numbers are stored in gSControl[SC_STATE]; frame.c indexes its nine background colours with
   them, and audio.c sounds its tone only in states 3 and 6. */
enum { ST_BOOT, ST_NOTICE, ST_INTRO, ST_MENU, ST_SETUP, ST_COUNTDOWN, ST_RUN, ST_RESULTS, ST_PAUSE };

static OSThread idle_thread, pi_thread, main_thread;
static u64 stacks[5][STACK_SIZE / 8];
static OSMesgQueue pi_requests, pi_events, vi_queue, si_queue;
/* pi_event_buf holds one message, so Pi_DmaThread sees at most one pending PI completion. */
static OSMesg pi_request_buf[8], pi_event_buf[1], vi_buf[4], si_buf[1];
/* The console library's NTSC LAN1 mode, 320 x 240 at 16 bits a pixel, for both TV types: the VI
 * shows it from its second row on, as the console does. */
static OSViMode vi_mode = {{
    0x02000000, 0x0000311E, 0x00000140, 0x03E52239, 0x0000020D, 0x00000C15, 0x0C150C15,
    0x006C02EC, 0x00000200, 0x00000000, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204,
    0x00000002, 0x00000280, 0x00000400, 0x002501FF, 0x000E0204, 0x00000002,
}};
static OSContStatus cont_status[4];
static OSContPad pads[4];
/* gRenderer points at this block from GameEntry on. */
static u8 renderer_object[0x2AE4];
/* Word 0 receives the text pointer through MsgBox_SetText. */
static u32 notice_box[4];
/* With the value 2, Level_IsSelectable accepts levels 0 and 1, so update_cheats reports two
   levels. */
static u32 selectable_levels = 2;
static u8 cheat_table[16];
/* The skater's fields are reached through FIELD with link-time offsets, so this block must cover
   the largest of those offsets. */
static u8 skater_body[0x2000];
/* set_state zeroes this counter and update_state increments it once per game frame, so the
   90-frame waits count from entry into the state. */
static u32 state_frames;
/* Once set, later set-ups skip Gfx_SetupCourse. */
static u32 course_ready;
static f32 run_time;
u32 game_level_request;

/* Pi_Read keeps each request on its own stack; this is sound only because the caller blocks until
   the reply arrives. */
typedef struct {
    u32 dev;
    void* dram;
    u32 len;
    OSMesgQueue* reply;
} PiRequest;

void Library_Check(void);
void Boot_Calls(void);

/* The game's event registrations: SI and PI here, SP and DP with the scheduler. */
static void register_events(void) {
    vurk_osSetEventMesg(OS_EVENT_SI, &si_queue, SI_MSG);
    vurk_osSetEventMesg(OS_EVENT_PI, &pi_events, PI_MSG);
}

/* The thread serves one request at a time: it starts the raw DMA, waits for the PI event, and only
   then replies, so transfers never overlap. */
FIXED_FN(Pi_DmaThread) void Pi_DmaThread(void* arg) {
    (void)arg;
    for (;;) {
        OSMesg m;
        PiRequest* req;
        osRecvMesg(&pi_requests, &m, OS_MESG_BLOCK);
        req = m;
        vurk_osPiRawStartDma(OS_READ, req->dev, req->dram, req->len);
        osRecvMesg(&pi_events, 0, OS_MESG_BLOCK);
        osSendMesg(req->reply, 0, OS_MESG_BLOCK);
    }
}

/* The cache is invalidated before the transfer so that stale lines for dram cannot hide the DMA'd
   data. The reply queue lives on the caller's stack, which works because this function returns
   only after the reply. */
void Pi_Read(u32 rom, void* dram, u32 len) {
    OSMesgQueue reply;
    OSMesg reply_buf[1];
    PiRequest req;
    osCreateMesgQueue(&reply, reply_buf, 1);
    req.dev = rom;
    req.dram = dram;
    req.len = len;
    req.reply = &reply;
    osInvalDCache(dram, (s32)len);
    osSendMesg(&pi_requests, &req, OS_MESG_BLOCK);
    osRecvMesg(&reply, 0, OS_MESG_BLOCK);
}

/* The idle loop: the host turns it into the pause that delivers messages from outside. */
ROUTED_FN void Idle_Loop(void) {
    for (;;) {
    }
}

static void Game_Main(void* arg);

/* Idle_Main runs at priority 1, so each thread it starts, at 150 and at 10, runs at once; it falls
   back to Idle_Loop only when every other thread is blocked. */
static void Idle_Main(void* arg) {
    (void)arg;
    osCreateThread(&pi_thread, 2, Pi_DmaThread, 0, stacks[1] + STACK_SIZE / 8, 150);
    osStartThread(&pi_thread);
    osCreateThread(&main_thread, 5, Game_Main, 0, stacks[4] + STACK_SIZE / 8, 10);
    osStartThread(&main_thread);
    Idle_Loop();
}

FIXED_FN(GameEntry) void GameEntry(void) {
    /* The FPU control word is set before any library call runs. */
    __osSetFpcCsr(0x01000800);
    osInitialize();
    gTvType = *(volatile u32*)DEMO_BOOT_TV_TYPE;
    gRenderer = renderer_object;
    /* The count is copied into the status block so that tests can read it there. */
    gSControl[SC_QVK_FAILS / 4] = boot_qvk_failures;
    game_heap.first_free = (void*)DEMO_HEAP_START;
    /* The heap spans 0x80340000 - 0x80110000 = 0x230000 bytes; the next two lines prepare the
       first block at the heap start, with word 5 set to 0x230000 - 0x18 = 0x22FFE8. */
    game_heap.limit = DEMO_HEAP_END - DEMO_HEAP_START;
    ((u32*)DEMO_HEAP_START)[1] = 0;
    ((u32*)DEMO_HEAP_START)[5] = DEMO_HEAP_END - DEMO_HEAP_START - 0x18;

    osCreateViManager(254);
    osViSetMode(&vi_mode);
    osViSetSpecialFeatures(0x42);
    /* The screen stays black until Game_Main has drawn frame 0. */
    osViBlack(1);
    Boot_Calls();
    Library_Check();
    osCreateMesgQueue(&pi_requests, pi_request_buf, 8);
    osCreateMesgQueue(&pi_events, pi_event_buf, 1);
    osCreateMesgQueue(&vi_queue, vi_buf, 4);
    osCreateMesgQueue(&si_queue, si_buf, 1);
    osCreatePiManager(150, &pi_requests, pi_request_buf, 8);
    /* Every event queue is registered before any game thread starts, so no SI, PI or VI event
       arrives without a queue to receive it. */
    register_events();
    /* With a retrace count of 1, one VI_MSG arrives per retrace; Game_Main counts these to pace
       its frames. */
    osViSetEvent(&vi_queue, VI_MSG, 1);
    /* A started thread runs at once beside this one: nothing may follow. */
    osCreateThread(&idle_thread, 1, Idle_Main, 0, stacks[0] + STACK_SIZE / 8, 1);
    osStartThread(&idle_thread);
}

/* Only the pointer is stored, so the text must outlive the box; both of the strings passed here
   are fixed data. */
FIXED_FN(MsgBox_SetText) void MsgBox_SetText(void* box, const char* text) { ((const char**)box)[0] = text; }

/* The cast to u32 happens only after the sign test, so negative levels are rejected rather than
   wrapping. */
FIXED_FN(Level_IsSelectable) s32 Level_IsSelectable(s32 level) { return level >= 0 && (u32)level < selectable_levels; }

FIXED_FN(Cheat_IsOn) s32 Cheat_IsOn(s32 cheat) { return cheat >= 0 && cheat < 16 && cheat_table[cheat]; }

/* Song record: +84 buffer start, +92 buffer size. Channels read the shared buffer. */
FIXED_FN(Music_LoadSong) void Music_LoadSong(u8* song, s32 number) {
    u32 i;
    for (i = 0; i < gMusNumChannels; i++) *(u32*)(gMusChannels + i * 304 + 4) = 0;
    *(u32*)(gMusChannels + 60) = (u32)number;
    (void)song;
}

/* Takes the measured frame time as this frame's physics step. */
ROUTED_FN void Frame_TimeWriter(void) {
    /* gStepTicks is the step rounded to whole retraces: for 2/60 s, 2/60 * 60 + 0.5 = 2.5, which
       truncates to 2. */
    gStepChosen = gFrameTime;
    gStepTicks = (u32)(s32)(gStepChosen * 60.0f + 0.5f);
}

/* The union reinterprets the float's bits so that it can be stored in a u32 status word. */
static u32 f32_bits(f32 v) {
    union {
        f32 f;
        u32 u;
    } x;
    x.f = v;
    return x.u;
}

static void read_pads(void) {
    /* The previous buttons are captured before the read so that the pressed mask keeps only new
       presses: with 0x8000 held before and 0xC000 now, the mask is 0x4000. */
    u32 before = gSControl[SC_BUTTONS / 4] >> 16;
    osContStartReadData(&si_queue);
    /* This blocks until the SI event signals that the controller read is done. */
    osRecvMesg(&si_queue, 0, OS_MESG_BLOCK);
    osContGetReadData(pads);
    gSControl[SC_BUTTONS / 4] = (u32)pads[0].button << 16;
    /* The raw stick value is divided by 82, so a reading of 41 is stored as the float 0.5. */
    gSControl[SC_STICK_X / 4] = f32_bits((f32)pads[0].stick_x / 82.0f);
    gSControl[SC_STICK_Y / 4] = f32_bits((f32)pads[0].stick_y / 82.0f);
    gSControl[SC_PRESSED / 4] = (u32)(pads[0].button & ~before);
}

static void update_cheats(void) {
    /* Cheats 3, 5, 6 and 10 map to bits 0 to 3; ST_RUN reads bit 1 to zero the rail balance, bit 2
       to fill the special meter, and bit 3 for slow motion. */
    static const s32 numbers[4] = {3, 5, 6, 10};
    u32 bits = 0, levels = 0;
    s32 i;
    for (i = 0; i < 4; i++)
        if (Cheat_IsOn(numbers[i])) bits |= 1u << i;
    for (i = 0; i < 10; i++)
        if (Level_IsSelectable(i)) levels++;
    gSControl[SC_CHEATS / 4] = bits;
    gSControl[SC_LEVELS / 4] = levels;
}

static u32 two_players;
static OSPfs rumble;
static u32 rumble_ready;
static volatile u32 switch_sink;

/* A jump table without a bounds check: GCC leaves it out where the default cannot happen, so a
 * value past the cases reads beyond the table, as the crash test asks. */
static __attribute__((noinline, noipa)) void mailbox_switch(u32 value) {
    switch (value) {
    case 0: switch_sink = 3; break;
    case 1: switch_sink = 5; break;
    case 2: switch_sink = 7; break;
    case 3: switch_sink = 11; break;
    case 4: switch_sink = 13; break;
    case 5: switch_sink = 17; break;
    default: __builtin_unreachable();
    }
}

/* Every state change goes through here so that state_frames restarts with it. */
static void set_state(u32 state) {
    gSControl[SC_STATE / 4] = state;
    state_frames = 0;
}

/* The run flags are cleared before the save, so the skater is detached first; the special meter's
   value is saved as the run's score. */
static void end_run(void) {
    gRunActive = 0;
    gSkater = 0;
    Pak_SaveRun(gSControl[SC_SPECIAL / 4]);
    Ovl_Load(DIR_RESULTS);
    set_state(ST_RESULTS);
}

/* A test writes a command into the mailbox; the game performs it at the next frame. */
static void run_mailbox(void) {
    const u32 command = gSControl[SC_MAILBOX / 4];
    if (command == 0) return;
    /* The mailbox is cleared before the command runs, so each command runs at most once, even when
       its case never returns. */
    gSControl[SC_MAILBOX / 4] = 0;
    switch (command) {
    case 1:
    case 2:
        /* Commands 1 and 2 request levels 0 and 1 (level + 1) and go straight to course set-up,
           skipping the menu. */
        game_level_request = command;
        set_state(ST_SETUP);
        break;
    case 3:
        if (gRunActive) end_run();
        break;
    case 4:
        *(volatile u32*)0xA0000000u = 0;
        break;
    case 5:
        __asm__ volatile("break 5");
        break;
    case 6:
        /* The OR with 0x100 keeps the value above every case. */
        mailbox_switch(gSControl[SC_FRAME / 4] | 0x100);
        break;
    case 7:
        osEPiRawStartDma(0, OS_READ, 0x10000000u, (void*)DEMO_STAGING, 0x100);
        break;
    case 8:
        /* Command 8 toggles two_players on each use. */
        two_players ^= 1;
        break;
    default:
        break;
    }
}

/* notice -> intro -> menu -> course set-up -> countdown -> run -> results -> menu */
static void update_state(void) {
    const u32 pressed = gSControl[SC_PRESSED / 4];
    const u32 held_now = gSControl[SC_BUTTONS / 4] >> 16;
    const u32 state = gSControl[SC_STATE / 4];
    state_frames++;
    switch (state) {
    case ST_NOTICE:
        if (pressed & 0x4000) { /* a fresh B press */
            Ovl_Load(DIR_INTRO);
            set_state(ST_INTRO);
        }
        break;
    case ST_INTRO:
        Ovl_Update();
        /* The intro overlay's update moves on by writing ST_MENU into the status block itself; the
           menu overlay is then loaded and the state is set properly. */
        if (gSControl[SC_STATE / 4] == ST_MENU) {
            Ovl_Load(DIR_MENU);
            set_state(ST_MENU);
        }
        break;
    case ST_MENU:
        Ovl_Update();
        /* The menu overlay ends the menu by setting game_level_request. */
        if (game_level_request) set_state(ST_SETUP);
        break;
    case ST_SETUP:
        Audio_LoadCourseSong();
        if (!course_ready) {
            /* Thread 0 stands for the calling thread; course set-up runs at priority 30, then
               drops back to the priority of 10 this thread was created with. */
            osSetThreadPri(0, 30);
            Gfx_SetupCourse();
            osSetThreadPri(0, 10);
            course_ready = 1;
        }
        set_state(ST_COUNTDOWN);
        break;
    case ST_COUNTDOWN:
        /* Each game frame lasts at least two retraces, so 90 frames is at least three seconds at
           60 retraces a second. */
        if (state_frames >= 90) {
            /* Set at the end of the frame before the first run frame. */
            FIELD(void*, skater_body, Skater_ControlPtr) = gSControl;
            FIELD(u32, skater_body, Skater_PhysState) = 0;
            gSkater = skater_body;
            gRunActive = 1;
            run_time = 0.0f;
            set_state(ST_RUN);
        }
        break;
    case ST_RUN: {
        const u32 cheats = gSControl[SC_CHEATS / 4];
        const u32 phys = FIELD(u32, skater_body, Skater_PhysState);
        if (cheats & 2) FIELD(f32, skater_body, Skater_RailBalance) = 0.0f;
        if (cheats & 4) gSControl[SC_SPECIAL / 4] = 100;
        /* Slow motion (0.25) applies only while cheat bit 3 is on and the physics state is 1 or 2. */
        gTimeScale = (cheats & 8) && (phys == 1 || phys == 2) ? 0.25f : 1.0f;
        if (rumble_ready) {
            if (held_now & 0x2000)
                osMotorStart(&rumble);
            else
                osMotorStop(&rumble);
        }
        /* At a step of 1/30 and a scale of 1, the 20-second run lasts 600 frames; in slow motion
           it lasts four times as long. */
        run_time += gStepChosen * gTimeScale;
        if (pressed & 0x8000) FIELD(u32, skater_body, Skater_PhysState) = 1; /* A jumps */
        /* The special meter climbs by one per frame and stops at 100. */
        if (gSControl[SC_SPECIAL / 4] < 100) gSControl[SC_SPECIAL / 4]++;
        if (run_time >= 20.0f) end_run();
        break;
    }
    case ST_RESULTS:
        Ovl_Update();
        if (state_frames >= 90) {
            /* The request is cleared before returning to the menu, so the menu does not jump
               straight back into set-up. */
            game_level_request = 0;
            Ovl_Load(DIR_MENU);
            set_state(ST_MENU);
        }
        break;
    default:
        break;
    }
}

static void Game_Main(void* arg) {
    u32 last_vi = 0, vi = 0;
    (void)arg;
    /* The controllers are set up first, because the Pak and the motor share si_queue with them. */
    osContInit(&si_queue, (u8*)&cont_status[0].errnum, cont_status);
    Pak_Init(&si_queue);
    /* Rumble is used only when osMotorInit returns 0. */
    rumble_ready = osMotorInit(&si_queue, &rumble, 0) == 0;
    /* Frame_Init must run before Audio_Init, because the audio thread runs its tasks through the
       scheduler queues that Frame_Init creates. */
    Frame_Init();
    Audio_Init();
    /* The expansion message is chosen when the boot-reported memory size is at least 0x800000
       bytes. */
    MsgBox_SetText(notice_box, *(volatile u32*)DEMO_BOOT_MEM_SIZE >= 0x800000 ? gTextExpansionFound
                                                                                : gTextExpansionNotFound);
    set_state(ST_NOTICE);
    for (;;) {
        /* The loop stops as soon as the difference reaches 2, so gFrameTime is always 2/60 here.
           Retraces that arrive during a slow frame stay in the four-deep queue and shorten the
           next wait; the unsigned difference stays correct across wraparound. */
        while (vi - last_vi < 2) {
            osRecvMesg(&vi_queue, 0, OS_MESG_BLOCK);
            vi++;
        }
        gFrameTime = (f32)(s32)(vi - last_vi) / 60.0f;
        last_vi = vi;
        Frame_TimeWriter();
        read_pads();
        update_cheats();
        run_mailbox();
        update_state();
        Audio_Frame();
        Frame_Draw();
        /* The screen is unblanked only after frame 0 has been submitted and swapped. */
        if (gSControl[SC_FRAME / 4] == 0) osViBlack(0);
        gSControl[SC_FRAME / 4]++;
        /* Frame_Draw uses the low bit to alternate display-list buffers and framebuffers. */
        gDlFrame++;
    }
}
