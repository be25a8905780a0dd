// SEAM: the Controller Pak is not built yet. Until its issue lands, every pak call finds no pak
// and the controller query adds no pak bit. The issue that builds the pak replaces this file.
#include "devices/game_hooks.h"

#include "osemu/glue.h"

namespace vurk {

void vurk_cont_get_query(uint8_t* rdram, recomp_context* ctx) { osContGetQuery(rdram, static_cast<uint32_t>(ctx->r4)); }
bool pak_plugged(int) { return false; }
void forget_pak_images() {}

}  // namespace vurk

#define VURK_NO_PAK(name) \
    extern "C" void name(uint8_t*, recomp_context* ctx) { ctx->r2 = 1; }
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
