/* The register-context header as translated C sees it: it must compile as C and agree with the
 * host on the memory rules. */
#include "recomp.h"

RECOMP_FUNC void abi_c_store_bytes(uint8_t* rdram, recomp_context* ctx) {
    MEM_B(0, ctx->r4) = (int8_t)ctx->r5;
    MEM_H(2, ctx->r4) = (int16_t)ctx->r6;
    ctx->r2 = (gpr)(int64_t)MEM_W(0, ctx->r4);
    ctx->r3 = MEM_BU(1, ctx->r4);
}
