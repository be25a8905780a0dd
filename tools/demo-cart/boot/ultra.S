/* One routine per console-library entry of the host function table, named as the library names
 * it. The host replaces every one of them; a body is reached only when a route is missing, and
 * its `break N` (N = the table slot) then names the routine in the run's error. */
    .set noreorder
    .set noat

    .macro LIBRARY_ENTRY name, slot
    .section .text.\name, "ax", @progbits
    .globl \name
    .type \name, @function
    .balign 4
\name:
    break \slot
    jr $ra
    nop
    .size \name, . - \name
    .endm

    LIBRARY_ENTRY __ll_div, 0
    LIBRARY_ENTRY __ll_mul, 1
    LIBRARY_ENTRY __osCheckPackId, 2
    LIBRARY_ENTRY __osContAddressCrc, 3
    LIBRARY_ENTRY __osContRamRead, 4
    LIBRARY_ENTRY __osContRamWrite, 5
    LIBRARY_ENTRY __osDisableInt, 6
    LIBRARY_ENTRY __osEnqueueThread, 7
    LIBRARY_ENTRY __osPfsRWInode, 8
    LIBRARY_ENTRY __osPfsSelectBank, 9
    LIBRARY_ENTRY __osPiCreateAccessQueue, 10
    LIBRARY_ENTRY __osPopThread, 11
    LIBRARY_ENTRY __osRepairPackId, 12
    LIBRARY_ENTRY __osRestoreInt, 13
    LIBRARY_ENTRY __osSetFpcCsr, 14
    LIBRARY_ENTRY __osSiCreateAccessQueue, 15
    LIBRARY_ENTRY __osTimerInterrupt, 16
    LIBRARY_ENTRY __osViSwapContext, 17
    LIBRARY_ENTRY __ull_div, 18
    LIBRARY_ENTRY __ull_rem, 19
    LIBRARY_ENTRY osAiGetLength, 20
    LIBRARY_ENTRY osAiSetFrequency, 21
    LIBRARY_ENTRY osAiSetNextBuffer, 22
    LIBRARY_ENTRY osCartRomInit, 23
    LIBRARY_ENTRY osContGetReadData, 24
    LIBRARY_ENTRY osContInit, 25
    LIBRARY_ENTRY osContStartQuery, 26
    LIBRARY_ENTRY osContStartReadData, 27
    LIBRARY_ENTRY osCreateMesgQueue, 28
    LIBRARY_ENTRY osCreateThread, 29
    LIBRARY_ENTRY osCreateViManager, 30
    LIBRARY_ENTRY osDestroyThread, 31
    LIBRARY_ENTRY osGetCount, 32
    LIBRARY_ENTRY osGetThreadId, 33
    LIBRARY_ENTRY osInitialize, 34
    LIBRARY_ENTRY osInvalDCache, 35
    LIBRARY_ENTRY osJamMesg, 36
    LIBRARY_ENTRY osMotorInit, 37
    LIBRARY_ENTRY osMotorStart, 38
    LIBRARY_ENTRY osMotorStop, 39
    LIBRARY_ENTRY osPfsAllocateFile, 40
    LIBRARY_ENTRY osPfsDeleteFile, 41
    LIBRARY_ENTRY osPfsFileState, 42
    LIBRARY_ENTRY osPfsFindFile, 43
    LIBRARY_ENTRY osPfsFreeBlocks, 44
    LIBRARY_ENTRY osPfsInitPak, 45
    LIBRARY_ENTRY osPfsIsPlug, 46
    LIBRARY_ENTRY osPfsNumFiles, 47
    LIBRARY_ENTRY osPfsReadWriteFile, 48
    LIBRARY_ENTRY osRecvMesg, 49
    LIBRARY_ENTRY osSendMesg, 50
    LIBRARY_ENTRY osSetIntMask, 51
    LIBRARY_ENTRY osSetThreadPri, 52
    LIBRARY_ENTRY osSetTimer, 53
    LIBRARY_ENTRY osSpTaskLoad, 54
    LIBRARY_ENTRY osSpTaskStartGo, 55
    LIBRARY_ENTRY osSpTaskYield, 56
    LIBRARY_ENTRY osSpTaskYielded, 57
    LIBRARY_ENTRY osStartThread, 58
    LIBRARY_ENTRY osStopThread, 59
    LIBRARY_ENTRY osViBlack, 60
    LIBRARY_ENTRY osViGetCurrentFramebuffer, 61
    LIBRARY_ENTRY osViSetEvent, 62
    LIBRARY_ENTRY osViSetMode, 63
    LIBRARY_ENTRY osViSetSpecialFeatures, 64
    LIBRARY_ENTRY osViSetXScale, 65
    LIBRARY_ENTRY osViSetYScale, 66
    LIBRARY_ENTRY osViSwapBuffer, 67
    LIBRARY_ENTRY osVirtualToPhysical, 68
    LIBRARY_ENTRY osWritebackDCacheAll, 69
    LIBRARY_ENTRY osWritebackDCache, 70
    LIBRARY_ENTRY osCreatePiManager, 71
    LIBRARY_ENTRY osEPiRawStartDma, 72
    LIBRARY_ENTRY osGetThreadPri, 73
    LIBRARY_ENTRY osGetTime, 74
    LIBRARY_ENTRY osInvalICache, 75
