// Console-library calls that need no device: arithmetic, threads, queues, the clock and the no-ops.
#include "recomp/entry_points.h"

#include <limits>

#include "entry_args.h"
#include "osemu/mesgqueue.h"
#include "osemu/threads.h"
#include "osemu/timer.h"

using namespace recomp::entry;

namespace {

// 64-bit operands come split over register pairs, high word first: a = a0:a1 and b = a2:a3, so a0
// = 1, a1 = 2 gives 0x0000000100000002.
uint64_t operand_a(const recomp_context* ctx) { return pair(arg(ctx, 0), arg(ctx, 1)); }
uint64_t operand_b(const recomp_context* ctx) { return pair(arg(ctx, 2), arg(ctx, 3)); }

// Division by zero and the one overflowing quotient give what the console's own 64-bit divide
// instructions give, instead of trapping the host.
int64_t signed_quotient(int64_t a, int64_t b) {
    // A non-negative dividend over zero gives -1 and a negative one gives 1, so 5 / 0 = -1 and -5
    // / 0 = 1.
    if (b == 0) return a >= 0 ? -1 : 1;
    // INT64_MIN / -1 is undefined in host C++, so the dividend itself is returned.
    if (a == std::numeric_limits<int64_t>::min() && b == -1) return a;
    return a / b;
}

// An unsigned divide by zero gives all ones and a remainder by zero gives the dividend: 7 / 0 =
// 0xFFFFFFFFFFFFFFFF and 7 % 0 = 7.
uint64_t unsigned_quotient(uint64_t a, uint64_t b) { return b == 0 ? ~uint64_t{0} : a / b; }
uint64_t unsigned_remainder(uint64_t a, uint64_t b) { return b == 0 ? a : a % b; }

} // namespace

extern "C" {

void __ll_div_recomp(uint8_t*, recomp_context* ctx) {
    const auto q = signed_quotient(static_cast<int64_t>(operand_a(ctx)), static_cast<int64_t>(operand_b(ctx)));
    return_64(ctx, static_cast<uint64_t>(q));
}

// The product wraps modulo 2^64, so one unsigned multiply serves signed callers too. return_64
// puts the high word in v0 and the low word in v1, each sign-extended.
void __ll_mul_recomp(uint8_t*, recomp_context* ctx) { return_64(ctx, operand_a(ctx) * operand_b(ctx)); }

void __ull_div_recomp(uint8_t*, recomp_context* ctx) {
    return_64(ctx, unsigned_quotient(operand_a(ctx), operand_b(ctx)));
}

void __ull_rem_recomp(uint8_t*, recomp_context* ctx) {
    return_64(ctx, unsigned_remainder(operand_a(ctx), operand_b(ctx)));
}

// Interrupt masking and the FPU control write have no host effect here; __osSetFpcCsr just returns
// 0 in v0.
void __osDisableInt_recomp(uint8_t*, recomp_context*) {}
void __osRestoreInt_recomp(uint8_t*, recomp_context*) {}
void __osSetFpcCsr_recomp(uint8_t*, recomp_context* ctx) { return_s32(ctx, 0); }

void osCreateMesgQueue_recomp(uint8_t* rdram, recomp_context* ctx) {
    // Signed counts and thread ids are cast from the raw register word, so 0xFFFFFFFF arrives as
    // -1.
    osCreateMesgQueue(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2)));
}

void osJamMesg_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osJamMesg(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2))));
}

void osRecvMesg_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osRecvMesg(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2))));
}

void osSendMesg_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osSendMesg(rdram, arg(ctx, 0), arg(ctx, 1), static_cast<int32_t>(arg(ctx, 2))));
}

void osCreateThread_recomp(uint8_t* rdram, recomp_context* ctx) {
    // Six arguments: four from a0..a3 and the last two from the guest stack at sp + 0x10 and sp +
    // 0x14.
    osCreateThread(rdram, static_cast<int32_t>(arg(ctx, 0)), static_cast<int32_t>(arg(ctx, 1)), arg(ctx, 2),
                   arg(ctx, 3), stack_arg(rdram, ctx, 0), static_cast<int32_t>(stack_arg(rdram, ctx, 1)));
}

void osDestroyThread_recomp(uint8_t* rdram, recomp_context* ctx) {
    osDestroyThread(rdram, static_cast<int32_t>(arg(ctx, 0)));
}

void osGetThreadId_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osGetThreadId(rdram, static_cast<int32_t>(arg(ctx, 0))));
}

void osGetThreadPri_recomp(uint8_t* rdram, recomp_context* ctx) {
    return_s32(ctx, osGetThreadPri(rdram, static_cast<int32_t>(arg(ctx, 0))));
}

void osSetThreadPri_recomp(uint8_t* rdram, recomp_context* ctx) {
    osSetThreadPri(rdram, static_cast<int32_t>(arg(ctx, 0)), static_cast<int32_t>(arg(ctx, 1)));
}

void osStartThread_recomp(uint8_t* rdram, recomp_context* ctx) {
    osStartThread(rdram, static_cast<int32_t>(arg(ctx, 0)));
}

void osStopThread_recomp(uint8_t* rdram, recomp_context* ctx) {
    osStopThread(rdram, static_cast<int32_t>(arg(ctx, 0)));
}

// The count is truncated to its low 32 bits and placed in v0 without sign extension.
void osGetCount_recomp(uint8_t*, recomp_context* ctx) { return_u32(ctx, static_cast<uint32_t>(osGetCount())); }

void osGetTime_recomp(uint8_t*, recomp_context* ctx) { return_64(ctx, osGetTime()); }

void osSetTimer_recomp(uint8_t* rdram, recomp_context* ctx) {
    // a1 is padding: the 64-bit countdown starts at the next register pair.
    const uint64_t countdown = pair(arg(ctx, 2), arg(ctx, 3));
    // The interval takes stack slots 0 and 1, high word first. The last two arguments take slots 2
    // and 3, at sp + 0x18 and sp + 0x1C.
    const uint64_t interval = pair(stack_arg(rdram, ctx, 0), stack_arg(rdram, ctx, 1));
    return_s32(ctx, osSetTimer(rdram, arg(ctx, 0), countdown, interval, stack_arg(rdram, ctx, 2),
                               stack_arg(rdram, ctx, 3)));
}

// These calls do nothing on the host: cache upkeep, interrupt masks, RSP task loading and
// yielding, and the video manager and scaling. osSpTaskYielded returns 0 every time.
void osInitialize_recomp(uint8_t*, recomp_context*) {}
void osInvalDCache_recomp(uint8_t*, recomp_context*) {}
void osInvalICache_recomp(uint8_t*, recomp_context*) {}
void osWritebackDCache_recomp(uint8_t*, recomp_context*) {}
void osWritebackDCacheAll_recomp(uint8_t*, recomp_context*) {}
void osSetIntMask_recomp(uint8_t*, recomp_context*) {}
void osSpTaskLoad_recomp(uint8_t*, recomp_context*) {}
void osSpTaskYield_recomp(uint8_t*, recomp_context*) {}
void osSpTaskYielded_recomp(uint8_t*, recomp_context* ctx) { return_s32(ctx, 0); }
void osCreateViManager_recomp(uint8_t*, recomp_context*) {}
void osViSetXScale_recomp(uint8_t*, recomp_context*) {}
void osViSetYScale_recomp(uint8_t*, recomp_context*) {}

} // extern "C"
