/* Once at boot: each console-library internal is called once and its v0 kept in the status
 * block, so a test can see that every one reaches the host. Also the one-off calls of the boot. */
#include "demo/game.h"

s32 __osCheckPackId(OSPfs*);
s32 __osContAddressCrc(u16);
s32 __osContRamRead(OSMesgQueue*, s32, u16, u8*);
s32 __osContRamWrite(OSMesgQueue*, s32, u16, u8*, s32);
s32 __osEnqueueThread(OSThread**, OSThread*);
s32 __osPfsRWInode(OSPfs*, void*, u8, u8);
s32 __osPfsSelectBank(OSPfs*, u8);
s32 __osPiCreateAccessQueue(void);
s32 __osPopThread(OSThread**);
s32 __osRepairPackId(OSPfs*, void*, void*);
s32 __osSiCreateAccessQueue(void);
s32 __osTimerInterrupt(void);
s32 __osViSwapContext(void);

static u8 scratch[64] __attribute__((aligned(8)));
static OSPfs check_pfs;
static OSThread* empty_queue;
static OSMesgQueue check_queue;
static OSMesg check_buf[1];

void Library_Check(void) {
    u8* out = (u8*)&gSControl[SC_LIBCHECK / 4];
    osCreateMesgQueue(&check_queue, check_buf, 1);
    out[0] = (u8)__osCheckPackId(&check_pfs);
    out[1] = (u8)__osContAddressCrc(0x0400);
    out[2] = (u8)__osContRamRead(&check_queue, 0, 0x0400, scratch);
    out[3] = (u8)__osContRamWrite(&check_queue, 0, 0x0400, scratch, 0);
    out[4] = (u8)__osEnqueueThread(&empty_queue, 0);
    out[5] = (u8)__osPfsRWInode(&check_pfs, scratch, 0, 0);
    out[6] = (u8)__osPfsSelectBank(&check_pfs, 0);
    out[7] = (u8)__osPiCreateAccessQueue();
    out[8] = (u8)__osPopThread(&empty_queue);
    out[9] = (u8)__osRepairPackId(&check_pfs, scratch, scratch + 32);
    out[10] = (u8)__osSiCreateAccessQueue();
    out[11] = (u8)__osTimerInterrupt();
    out[12] = (u8)__osViSwapContext();
}

static OSTimer second_timer;
static OSMesgQueue timer_queue;
static OSMesg timer_buf[1];

/* The boot's one-off calls: VI scaling, the periodic one-second timer (countdown in a2:a3, the
 * interval on the stack, as o32 passes 64-bit arguments), the clocks and the thread queries. */
void Boot_Calls(void) {
    u32 mask;
    osViSetXScale(1.0f);
    osViSetYScale(1.0f);
    (void)osViGetCurrentFramebuffer();
    osCreateMesgQueue(&timer_queue, timer_buf, 1);
    osSetTimer(&second_timer, 46875000ull, 46875000ull, &timer_queue, 0);
    (void)osGetTime();
    (void)osGetCount();
    (void)osGetThreadId(0);
    (void)osGetThreadPri(0);
    (void)osVirtualToPhysical(scratch);
    mask = osSetIntMask(1);
    osSetIntMask(mask);
    osJamMesg(&check_queue, (OSMesg)1, OS_MESG_NOBLOCK);
    osRecvMesg(&check_queue, 0, OS_MESG_NOBLOCK);
    osInvalDCache(scratch, sizeof scratch);
    osInvalICache((void*)DEMO_OVERLAY_D, 0x100);
}

/* The HUD clock in hundredths of a second since boot, through the 64-bit library helpers. */
u32 Clock_Hundredths(void) {
    const u64 ticks = osGetTime();
    return (u32)__ull_div(__ull_rem(ticks, 46875000ull * 3600ull) * 100ull, 46875000ull);
}
