/* The audio thread: each game frame it steps the music, and for two buffers of about a 60th of a
 * second builds a command list for the audio microcode (a square-wave tone mixed into a cleared
 * buffer, saved to RDRAM), runs it as an audio task and queues the buffer while the interface
 * has room. */
#include "demo/game.h"

#define AUDIO_RATE 32000
#define DMEM_OUT 0x600
#define AI_FULL 0x80000000u

enum { CMD_END, CMD_LOAD, CMD_SAVE, CMD_CLEAR, CMD_MIX, CMD_TONE };

extern u64 asp_text[], asp_data[], gfx_ucode_boot[];
extern u8 asp_text_end[], asp_data_end[];
void Sched_Run(OSTask* task, OSMesgQueue* done);

static OSThread audio_thread;
static u64 audio_stack[0x800 / 8];
static OSMesgQueue audio_frames, audio_done;
static OSMesg audio_frame_buf[2], audio_done_buf[1];
static OSTask audio_task __attribute__((aligned(8)));
static u32 audio_buffers_made;
static u8 song_record[96];

/* Command list and sample buffers live in the audio region of RDRAM. */
#define COMMANDS ((u32*)DEMO_AUDIO_REGION)
#define BUFFER(n) ((s16*)(DEMO_AUDIO_REGION + 0x1000 + 0x1000 * (n)))
#define SONG_BUFFER (DEMO_AUDIO_REGION + 0x10000)
#define SONG_SIZE 0xC000

/* Interrupts stay masked while the channels move, as the music update of the console does. */
static void music_step(void) {
    const u32 mask = __osDisableInt();
    u32 i;
    for (i = 0; i < gMusNumChannels; i++) {
        u32* position = (u32*)(gMusChannels + i * 304 + 4);
        *position = (*position + 4) % SONG_SIZE;
    }
    __osRestoreInt(mask);
}

/* The microcode's commands for one buffer of `bytes` (16-byte blocks, DMEM holds 0x200 at once). */
static u32 build_commands(u32* list, s16* buffer, u32 bytes, u32 amplitude, u32 k) {
    u32 n = 0, at;
    for (at = 0; at < bytes; at += 0x200) {
        const u32 len = bytes - at < 0x200 ? bytes - at : 0x200;
        list[n++] = (u32)CMD_CLEAR << 24 | len << 12 | DMEM_OUT;
        list[n++] = 0;
        list[n++] = (u32)CMD_TONE << 24 | (len / 16) << 16 | amplitude;
        list[n++] = (u32)DMEM_OUT << 16 | k;
        list[n++] = (u32)CMD_SAVE << 24 | len << 12 | DMEM_OUT;
        list[n++] = K0_TO_PHYS((u8*)buffer + at);
    }
    list[n++] = CMD_END << 24;
    list[n++] = 0;
    return n * 4;
}

static void Audio_Main(void* arg) {
    (void)arg;
    osAiSetFrequency(AUDIO_RATE);
    for (;;) {
        u32 b;
        osRecvMesg(&audio_frames, 0, OS_MESG_BLOCK);
        music_step();
        for (b = 0; b < 2; b++) {
            /* 528 and 536 frames in turn: 32000 / 60 on average. */
            const u32 bytes = ((audio_buffers_made & 1) ? 536 : 528) * 4;
            const u32 state = gSControl[SC_STATE / 4];
            const u32 amplitude = state == 3 || state == 6 ? 0x0800 : 0;
            s16* buffer = BUFFER(audio_buffers_made & 1);
            const u32 size = build_commands(COMMANDS, buffer, bytes, amplitude, 5);

            audio_task.type = M_AUDTASK;
            audio_task.flags = 0;
            audio_task.ucode_boot = gfx_ucode_boot;
            audio_task.ucode_boot_size = 0xD0;
            audio_task.ucode = asp_text;
            audio_task.ucode_size = (u32)(asp_text_end - (u8*)asp_text);
            audio_task.ucode_data = asp_data;
            audio_task.ucode_data_size = (u32)(asp_data_end - (u8*)asp_data);
            audio_task.data_ptr = (u64*)COMMANDS;
            audio_task.data_size = size;
            osWritebackDCache(COMMANDS, (s32)size);
            Sched_Run(&audio_task, &audio_done);
            osInvalDCache(buffer, (s32)bytes);
            if (!(vurk_osAiGetStatus() & AI_FULL)) osAiSetNextBuffer(buffer, bytes);
            (void)osAiGetLength();
            audio_buffers_made++;
        }
    }
}

void Audio_Init(void) {
    gMusNumChannels = 4;
    *(u32*)(song_record + 84) = SONG_BUFFER;
    *(u32*)(song_record + 92) = SONG_SIZE;
    osCreateMesgQueue(&audio_frames, audio_frame_buf, 2);
    osCreateMesgQueue(&audio_done, audio_done_buf, 1);
    osCreateThread(&audio_thread, 4, Audio_Main, 0, audio_stack + sizeof audio_stack / 8, 110);
    osStartThread(&audio_thread);
}

/* One game frame's audio: the audio thread makes its buffers beside the frame. */
void Audio_Frame(void) { osSendMesg(&audio_frames, 0, OS_MESG_NOBLOCK); }

/* The course's song goes into the shared buffer while the menu's channels still read it. */
void Audio_LoadCourseSong(void) { Music_LoadSong(song_record, 2); }
