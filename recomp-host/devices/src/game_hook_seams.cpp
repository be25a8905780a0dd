// SEAM: the game hooks, the console-library stubs and the Controller Pak are not built yet. Until
// their issue lands, each slot answers the way a console without the feature would, so a game
// library that reaches one keeps running: no copy, no DMA, no Controller Pak, nothing unlocked.
// The event registration and the controller query work already, as the game reaches the console
// only through them. The issue that builds the hooks replaces this file.
#include "devices/game_hooks.h"

#include "osemu/events.h"
#include "osemu/glue.h"

namespace vurk {
namespace {

constexpr gpr pfs_error_no_pack = 1;
constexpr int32_t os_event_pi = 8;

}  // namespace

void vurk_boot_pio_copy(uint8_t*, recomp_context*) {}
// Without Controller Pak images no pak bit is added to the console's answer.
void vurk_cont_get_query(uint8_t* rdram, recomp_context* ctx) { osContGetQuery(rdram, static_cast<uint32_t>(ctx->r4)); }
void vurk_on_game_entry(uint8_t*) {}
void vurk_pi_raw_start_dma(uint8_t*, recomp_context* ctx) { ctx->r2 = 0; }
// The PI event belongs to the raw PI DMA hook, which posts it itself; until that hook exists
// the PI event is dropped.
void vurk_set_event_mesg(uint8_t*, recomp_context* ctx) {
    const auto event = static_cast<int32_t>(ctx->r4);
    if (event != os_event_pi) osSetEventMesg(event, static_cast<uint32_t>(ctx->r5), static_cast<uint32_t>(ctx->r6));
}
void vurk_skip_intro_notice(uint8_t*, recomp_context*) {}
void vurk_qvk_unpack(uint8_t*, recomp_context*, uint32_t) {}
int32_t vurk_memcpy(uint8_t*, recomp_context*) { return 0; }
int32_t vurk_memset(uint8_t*, recomp_context*) { return 0; }
void vurk_skip_intro_update(uint8_t*, recomp_context*) {}
int32_t vurk_unlock_level(uint8_t*, recomp_context*) { return 0; }
void skip_intro_press_b(uint16_t&) {}

}  // namespace vurk

#define VURK_STUB(name) \
    extern "C" void name(uint8_t*, recomp_context*) {}
VURK_STUB(__osCheckPackId_recomp)
VURK_STUB(__osContAddressCrc_recomp)
VURK_STUB(__osContRamRead_recomp)
VURK_STUB(__osContRamWrite_recomp)
VURK_STUB(__osEnqueueThread_recomp)
VURK_STUB(__osPfsRWInode_recomp)
VURK_STUB(__osPfsSelectBank_recomp)
VURK_STUB(__osPiCreateAccessQueue_recomp)
VURK_STUB(__osPopThread_recomp)
VURK_STUB(__osRepairPackId_recomp)
VURK_STUB(__osSiCreateAccessQueue_recomp)
VURK_STUB(__osTimerInterrupt_recomp)
VURK_STUB(__osViSwapContext_recomp)
#undef VURK_STUB

// Without Controller Pak images every pak call finds no pak.
#define VURK_NO_PAK(name) \
    extern "C" void name(uint8_t*, recomp_context* ctx) { ctx->r2 = vurk::pfs_error_no_pack; }
VURK_NO_PAK(osPfsAllocateFile_recomp)
VURK_NO_PAK(osPfsDeleteFile_recomp)
VURK_NO_PAK(osPfsFileState_recomp)
VURK_NO_PAK(osPfsFindFile_recomp)
VURK_NO_PAK(osPfsFreeBlocks_recomp)
VURK_NO_PAK(osPfsInitPak_recomp)
VURK_NO_PAK(osPfsIsPlug_recomp)
VURK_NO_PAK(osPfsNumFiles_recomp)
VURK_NO_PAK(osPfsReadWriteFile_recomp)
#undef VURK_NO_PAK
