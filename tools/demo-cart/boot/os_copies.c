/* The game's own copies of four library calls. The host replaces each of them at its address;
 * the bodies are what the copies do on the console, touching its registers through KSEG1. */
#include "demo/os.h"

#define REG(a) (*(volatile u32*)(a))
#define PI_DRAM_ADDR 0xA4600000u
#define PI_CART_ADDR 0xA4600004u
#define PI_RD_LEN 0xA4600008u
#define PI_WR_LEN 0xA460000Cu
#define AI_STATUS 0xA450000Cu

typedef struct {
    OSMesgQueue* queue;
    OSMesg msg;
} EventSlot;

static EventSlot event_slots[16];
static OSContStatus query_status[4];

FIXED_FN(vurk_osSetEventMesg) void vurk_osSetEventMesg(OSEvent event, OSMesgQueue* mq, OSMesg msg) {
    u32 mask = __osDisableInt();
    event_slots[event & 15].queue = mq;
    event_slots[event & 15].msg = msg;
    __osRestoreInt(mask);
}

FIXED_FN(vurk_osPiRawStartDma) s32 vurk_osPiRawStartDma(s32 dir, u32 dev, void* dram, u32 len) {
    REG(PI_DRAM_ADDR) = K0_TO_PHYS(dram);
    REG(PI_CART_ADDR) = K0_TO_PHYS(0x10000000u | dev);
    if (dir == OS_READ)
        REG(PI_WR_LEN) = len - 1;
    else
        REG(PI_RD_LEN) = len - 1;
    return 0;
}

FIXED_FN(vurk_osContGetQuery) void vurk_osContGetQuery(OSContStatus* status) {
    int i;
    for (i = 0; i < 4; i++) status[i] = query_status[i];
}

FIXED_FN(vurk_osAiGetStatus) u32 vurk_osAiGetStatus(void) { return REG(AI_STATUS); }
