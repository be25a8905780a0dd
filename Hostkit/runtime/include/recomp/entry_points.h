// The console library's calls as the translated game reaches them: each takes the RDRAM base and
// the register context, reads its arguments from a0..a3 and the guest stack, and leaves its
// result in v0 (v0:v1 for 64 bits). C linkage keeps the console library's names.
#pragma once

#include "recomp.h"

#define RECOMP_ENTRY(name) RECOMP_EXTERN_C void name(uint8_t* rdram, recomp_context* ctx)

// The compiler's 64-bit arithmetic. Division by zero and INT64_MIN / -1 do not trap.
RECOMP_ENTRY(__ll_div_recomp);
RECOMP_ENTRY(__ll_mul_recomp);
RECOMP_ENTRY(__ull_div_recomp);
RECOMP_ENTRY(__ull_rem_recomp);

RECOMP_ENTRY(__osDisableInt_recomp);
RECOMP_ENTRY(__osRestoreInt_recomp);
RECOMP_ENTRY(__osSetFpcCsr_recomp);

RECOMP_ENTRY(osAiGetLength_recomp);
RECOMP_ENTRY(osAiSetFrequency_recomp);
RECOMP_ENTRY(osAiSetNextBuffer_recomp);

RECOMP_ENTRY(osContGetReadData_recomp);
RECOMP_ENTRY(osContInit_recomp);
RECOMP_ENTRY(osContStartQuery_recomp);
RECOMP_ENTRY(osContStartReadData_recomp);
RECOMP_ENTRY(osContGetQuery_recomp);
RECOMP_ENTRY(osMotorInit_recomp);
RECOMP_ENTRY(osMotorStart_recomp);
RECOMP_ENTRY(osMotorStop_recomp);

RECOMP_ENTRY(osCreateMesgQueue_recomp);
RECOMP_ENTRY(osJamMesg_recomp);
RECOMP_ENTRY(osRecvMesg_recomp);
RECOMP_ENTRY(osSendMesg_recomp);
RECOMP_ENTRY(osSetEventMesg_recomp);

RECOMP_ENTRY(osCreateThread_recomp);
RECOMP_ENTRY(osDestroyThread_recomp);
RECOMP_ENTRY(osGetThreadId_recomp);
RECOMP_ENTRY(osGetThreadPri_recomp);
RECOMP_ENTRY(osSetThreadPri_recomp);
RECOMP_ENTRY(osStartThread_recomp);
RECOMP_ENTRY(osStopThread_recomp);

RECOMP_ENTRY(osGetCount_recomp);
RECOMP_ENTRY(osGetTime_recomp);
RECOMP_ENTRY(osSetTimer_recomp);

RECOMP_ENTRY(osInitialize_recomp);
RECOMP_ENTRY(osInvalDCache_recomp);
RECOMP_ENTRY(osInvalICache_recomp);
RECOMP_ENTRY(osWritebackDCache_recomp);
RECOMP_ENTRY(osWritebackDCacheAll_recomp);
RECOMP_ENTRY(osSetIntMask_recomp);
RECOMP_ENTRY(osVirtualToPhysical_recomp);

RECOMP_ENTRY(osSpTaskLoad_recomp);
RECOMP_ENTRY(osSpTaskStartGo_recomp);
RECOMP_ENTRY(osSpTaskYield_recomp);
RECOMP_ENTRY(osSpTaskYielded_recomp);

RECOMP_ENTRY(osCreateViManager_recomp);
RECOMP_ENTRY(osViBlack_recomp);
RECOMP_ENTRY(osViGetCurrentFramebuffer_recomp);
RECOMP_ENTRY(osViSetEvent_recomp);
RECOMP_ENTRY(osViSetMode_recomp);
RECOMP_ENTRY(osViSetSpecialFeatures_recomp);
RECOMP_ENTRY(osViSetXScale_recomp);
RECOMP_ENTRY(osViSetYScale_recomp);
RECOMP_ENTRY(osViSwapBuffer_recomp);

// The cartridge and the parallel interface.
RECOMP_ENTRY(osCartRomInit_recomp);
RECOMP_ENTRY(osCreatePiManager_recomp);
RECOMP_ENTRY(osEPiRawStartDma_recomp);
RECOMP_ENTRY(osPiRawStartDma_recomp);
RECOMP_ENTRY(pi_dma_entry);
RECOMP_ENTRY(epi_dma_entry);
RECOMP_ENTRY(epi_read_word_entry);
RECOMP_ENTRY(pi_zero_entry);
RECOMP_ENTRY(init_second_rom_handle);

#undef RECOMP_ENTRY
