/* The console library's records and calls as the demo uses them, written from the runtime's
 * documented layouts. Only the fields the demo touches are named; sizes are those the runtime
 * reads. */
#ifndef DEMO_OS_H
#define DEMO_OS_H

#include "demo/types.h"

/* OSMesg is a plain pointer; the code also casts small integers to it, such as event numbers and
   VI_MSG, and never dereferences those. */
typedef void* OSMesg;
typedef s32 OSPri;
typedef s32 OSId;
typedef u32 OSEvent;
typedef u64 OSTime;

/* Byte offsets assume MIPS o32, where pointers and s32 take four bytes; rest pads the record out
   to the 0x1B0 bytes the runtime reads, as the size check below enforces. */
typedef struct OSThread {
    struct OSThread* next; /* 0x00 */
    OSPri priority;        /* 0x04 */
    struct OSThread** queue; /* 0x08 */
    struct OSThread* tlnext; /* 0x0C */
    u16 state;             /* 0x10 */
    u16 flags;             /* 0x12 */
    OSId id;               /* 0x14 */
    s32 fp;                /* 0x18 */
    s32 reserved;          /* 0x1C */
    void* context;         /* 0x20: runtime's own */
    /* This spells out the four-byte gap before the eight-byte-aligned ctx_slot at 0x28; ctx_slot
       ends at 0x30, where rest begins. */
    u32 pad24;
    u64 ctx_slot;          /* 0x28 */
    u8 rest[0x1B0 - 0x30];
} OSThread;

/* There are six four-byte members, so the record is 0x18 bytes. */
typedef struct OSMesgQueue {
    OSThread* mtqueue;
    OSThread* fullqueue;
    s32 validCount;
    s32 first;
    s32 msgCount;
    OSMesg* msg;
} OSMesgQueue;

/* The two u64 fields sit at 0x08 and 0x10 with no padding, and mq and msg end the record at
   exactly 0x20. */
typedef struct OSTimer {
    struct OSTimer* next;
    struct OSTimer* prev;
    u64 interval;
    u64 value;
    OSMesgQueue* mq;
    OSMesg msg;
} OSTimer;

/* There are sixteen four-byte members, giving 0x40 bytes; output_buff_size is typed as a pointer,
   and frame.c stores the end address of the output buffer there, not a length. */
typedef struct OSTask {
    u32 type;
    u32 flags;
    u64* ucode_boot;
    u32 ucode_boot_size;
    u64* ucode;
    u32 ucode_size;
    u64* ucode_data;
    u32 ucode_data_size;
    u64* dram_stack;
    u32 dram_stack_size;
    u64* output_buff;
    u64* output_buff_size;
    u64* data_ptr;
    u32 data_size;
    u64* yield_data_ptr;
    u32 yield_data_size;
} OSTask;

/* Twenty raw words with no named registers; game.c fills them as a table. */
typedef struct OSViMode {
    u32 words[20];
} OSViMode;

typedef struct OSContStatus {
    u16 type;
    u8 status;
    u8 errnum;
} OSContStatus;

/* Six bytes with no tail padding, because the widest member is a u16. */
typedef struct OSContPad {
    u16 button;
    s8 stick_x;
    s8 stick_y;
    u8 errnum;
    u8 pad;
} OSContPad;

typedef struct OSPfs {
    u8 bytes[0x68];
} OSPfs;

/* The named fields take 4 + 4 + 2 + 4 + 16 = 0x1E bytes, and pad is 0x20 - 0x1A - 4 = 2 bytes,
   which brings the record to 0x20. */
typedef struct OSPfsState {
    u32 file_size;
    u32 game_code;
    u16 company_code;
    char ext_name[4];
    char game_name[16];
    u8 pad[0x20 - 0x1A - 4];
} OSPfsState;

/* baseAddress lands at 0x0C after the next pointer and eight bytes of timing and domain fields;
   rest pads the record to 0x74. */
typedef struct OSPiHandle {
    struct OSPiHandle* next;
    u8 type, latency, pageSize, relDuration;
    u8 pulse, domain;
    u16 pad;
    u32 baseAddress; /* +0x0C */
    u8 rest[0x74 - 0x10];
} OSPiHandle;

/* These are the values for the last argument of the message send and receive calls. */
#define OS_MESG_NOBLOCK 0
#define OS_MESG_BLOCK 1
/* These are event numbers for vurk_osSetEventMesg; game.c registers 5 and 8 with messages of the
   same value, so a received message names its event. */
#define OS_EVENT_SI 5
#define OS_EVENT_SP 4
#define OS_EVENT_PI 8
#define OS_EVENT_DP 9
/* This is the transfer direction for the DMA calls; every read in game.c passes OS_READ. */
#define OS_READ 0
#define OS_WRITE 1
#define M_GFXTASK 1
#define M_AUDTASK 2
#define PFS_READ 0
#define PFS_WRITE 1

/* With these checks, a layout edit that changes any record size fails the build instead of
   silently misaligning the runtime's reads. */
#define STATIC_ASSERT(c, m) _Static_assert(c, m)
STATIC_ASSERT(sizeof(OSThread) == 0x1B0, "OSThread");
STATIC_ASSERT(sizeof(OSMesgQueue) == 0x18, "OSMesgQueue");
STATIC_ASSERT(sizeof(OSTimer) == 0x20, "OSTimer");
STATIC_ASSERT(sizeof(OSTask) == 0x40, "OSTask");
STATIC_ASSERT(sizeof(OSViMode) == 80, "OSViMode");
STATIC_ASSERT(sizeof(OSContStatus) == 4, "OSContStatus");
STATIC_ASSERT(sizeof(OSContPad) == 6, "OSContPad");
STATIC_ASSERT(sizeof(OSPfs) == 0x68, "OSPfs");
STATIC_ASSERT(sizeof(OSPfsState) == 0x20, "OSPfsState");

/* Library entries (boot/ultra.S). */
void osInitialize(void);
void __osSetFpcCsr(u32);
OSPiHandle* osCartRomInit(void);
void osCreateMesgQueue(OSMesgQueue*, OSMesg*, s32);
s32 osSendMesg(OSMesgQueue*, OSMesg, s32);
s32 osJamMesg(OSMesgQueue*, OSMesg, s32);
s32 osRecvMesg(OSMesgQueue*, OSMesg*, s32);
void osCreateThread(OSThread*, OSId, void (*)(void*), void*, void*, OSPri);
void osStartThread(OSThread*);
void osStopThread(OSThread*);
void osDestroyThread(OSThread*);
void osSetThreadPri(OSThread*, OSPri);
OSPri osGetThreadPri(OSThread*);
OSId osGetThreadId(OSThread*);
void osCreateViManager(OSPri);
void osViSetMode(OSViMode*);
void osViSetEvent(OSMesgQueue*, OSMesg, u32);
void osViSetSpecialFeatures(u32);
void osViSetXScale(f32);
void osViSetYScale(f32);
void osViBlack(u8);
void osViSwapBuffer(void*);
void* osViGetCurrentFramebuffer(void);
void osCreatePiManager(OSPri, OSMesgQueue*, OSMesg*, s32);
s32 osContInit(OSMesgQueue*, u8*, OSContStatus*);
s32 osContStartReadData(OSMesgQueue*);
void osContGetReadData(OSContPad*);
s32 osContStartQuery(OSMesgQueue*);
void osWritebackDCache(void*, s32);
void osWritebackDCacheAll(void);
void osInvalDCache(void*, s32);
void osInvalICache(void*, s32);
u32 osVirtualToPhysical(void*);
u32 osGetCount(void);
OSTime osGetTime(void);
s32 osSetTimer(OSTimer*, OSTime, OSTime, OSMesgQueue*, OSMesg);
u32 osSetIntMask(u32);
u32 __osDisableInt(void);
void __osRestoreInt(u32);
s32 osAiSetFrequency(u32);
s32 osAiSetNextBuffer(void*, u32);
u32 osAiGetLength(void);
void osSpTaskLoad(OSTask*);
void osSpTaskStartGo(OSTask*);
void osSpTaskYield(void);
u32 osSpTaskYielded(OSTask*);
s32 osMotorInit(OSMesgQueue*, OSPfs*, s32);
s32 osMotorStart(OSPfs*);
s32 osMotorStop(OSPfs*);
s32 osPfsInitPak(OSMesgQueue*, OSPfs*, s32);
s32 osPfsIsPlug(OSMesgQueue*, u8*);
s32 osPfsNumFiles(OSPfs*, s32*, s32*);
s32 osPfsFreeBlocks(OSPfs*, s32*);
s32 osPfsFindFile(OSPfs*, u16, u32, u8*, u8*, s32*);
s32 osPfsAllocateFile(OSPfs*, u16, u32, u8*, u8*, s32, s32*);
s32 osPfsReadWriteFile(OSPfs*, s32, u8, s32, s32, u8*);
s32 osPfsFileState(OSPfs*, s32, OSPfsState*);
s32 osPfsDeleteFile(OSPfs*, u16, u32, u8*, u8*);
/* The library's own DMA entry takes a PI handle as its first argument, unlike
   vurk_osPiRawStartDma, which takes none. */
s32 osEPiRawStartDma(OSPiHandle*, s32, u32, void*, u32);

s64 __ll_div(s64, s64);
s64 __ll_mul(s64, s64);
u64 __ull_div(u64, u64);
u64 __ull_rem(u64, u64);

/* The length is a u32 here, not size_t. */
void* memcpy(void*, const void*, u32);
void* memset(void*, s32, u32);

/* The game's own copies of library calls, at fixed addresses (the host hooks them). */
void vurk_osSetEventMesg(OSEvent, OSMesgQueue*, OSMesg);
/* Pi_DmaThread issues every ROM read through this call; the PI event registered in game.c signals
   when the transfer ends. */
s32 vurk_osPiRawStartDma(s32 dir, u32 dev, void* dram, u32 len);
/* audio.c tests bit 31 of the result before it queues a buffer. */
u32 vurk_osAiGetStatus(void);
void vurk_osContGetQuery(OSContStatus*);

#endif
