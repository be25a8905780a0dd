#pragma once
// Host functions that the game library calls in place of game and console-library routines:
// the boot copy, raw PI DMA and its event, QVK unpacking, memcpy and memset, the game-entry check,
// the level-select cheat, the skip-intro hooks, the console-library stubs and the Controller
// Pak. Each is a slot of the host function table; the form of each slot is written down with the
// table (builder/game_abi.h).
#include <cstdint>
#include <string>

#include "recomp.h"

namespace vurk {

void vurk_boot_pio_copy(uint8_t* rdram, recomp_context* ctx);
void vurk_cont_get_query(uint8_t* rdram, recomp_context* ctx);
void vurk_on_game_entry(uint8_t* rdram, recomp_context* ctx);
void vurk_pi_raw_start_dma(uint8_t* rdram, recomp_context* ctx);
void vurk_set_event_mesg(uint8_t* rdram, recomp_context* ctx);
void vurk_skip_intro_notice(uint8_t* rdram, recomp_context* ctx);
void vurk_qvk_unpack(uint8_t* rdram, recomp_context* ctx, uint32_t method);
// v0 is the destination when done, 0 when a range was refused and nothing was touched.
void vurk_memcpy(uint8_t* rdram, recomp_context* ctx);
void vurk_memset(uint8_t* rdram, recomp_context* ctx);
void vurk_skip_intro_update(uint8_t* rdram, recomp_context* ctx);
// 1 when the level in a0 may be picked.
int32_t vurk_unlock_level(uint8_t* rdram, recomp_context* ctx);
// On every controller-0 read: may add the B button to get past the intro screens.
void skip_intro_press_b(uint16_t& buttons);

// Guest ranges the hooks accept: the first 8 MiB of KSEG0, given as the sign-extended register.
bool rdram_range_ok(uint64_t guest, uint64_t length);
// Cartridge bytes from physical address `physical` (0x10000000 and up) into RDRAM; false, with a
// line on standard error and nothing written, when either range is bad.
bool read_rom_checked(uint8_t* rdram, uint64_t destination, uint32_t physical, uint32_t length);

// A raw DMA of front-end overlay code at `code_rom` (relative to the cartridge's start) to
// `destination`: the runtime is told where that overlay's functions now live.
void overlay_dma_note(uint32_t code_rom, uint32_t destination);
// The body of the control console's "overlays" reply.
std::string describe_overlays();
// Each overlay load reaches the skip-intro hooks: the intro's own overlay ends the B presses.
void skip_intro_on_overlay(const char* name);

// Whether a Controller Pak sits in the port (index 0 or 1).
bool pak_plugged(int port);
// Drops the images held in memory; the next pak call reads them from the saves folder again.
void forget_pak_images();

}  // namespace vurk

// Console-library internals and the Controller Pak file system, under the library's own names.
#define VURK_DEVICE_ENTRY(name) RECOMP_EXTERN_C void name(uint8_t* rdram, recomp_context* ctx)
VURK_DEVICE_ENTRY(__osCheckPackId_recomp);
VURK_DEVICE_ENTRY(__osContAddressCrc_recomp);
VURK_DEVICE_ENTRY(__osContRamRead_recomp);
VURK_DEVICE_ENTRY(__osContRamWrite_recomp);
VURK_DEVICE_ENTRY(__osEnqueueThread_recomp);
VURK_DEVICE_ENTRY(__osPfsRWInode_recomp);
VURK_DEVICE_ENTRY(__osPfsSelectBank_recomp);
VURK_DEVICE_ENTRY(__osPiCreateAccessQueue_recomp);
VURK_DEVICE_ENTRY(__osPopThread_recomp);
VURK_DEVICE_ENTRY(__osRepairPackId_recomp);
VURK_DEVICE_ENTRY(__osSiCreateAccessQueue_recomp);
VURK_DEVICE_ENTRY(__osTimerInterrupt_recomp);
VURK_DEVICE_ENTRY(__osViSwapContext_recomp);
VURK_DEVICE_ENTRY(osPfsAllocateFile_recomp);
VURK_DEVICE_ENTRY(osPfsDeleteFile_recomp);
VURK_DEVICE_ENTRY(osPfsFileState_recomp);
VURK_DEVICE_ENTRY(osPfsFindFile_recomp);
VURK_DEVICE_ENTRY(osPfsFreeBlocks_recomp);
VURK_DEVICE_ENTRY(osPfsInitPak_recomp);
VURK_DEVICE_ENTRY(osPfsIsPlug_recomp);
VURK_DEVICE_ENTRY(osPfsNumFiles_recomp);
VURK_DEVICE_ENTRY(osPfsReadWriteFile_recomp);
#undef VURK_DEVICE_ENTRY
