/* memcpy and memset: the host answers them for ranges it accepts; these bodies run for the
 * others. GCC also calls them for structure copies, so they must not call themselves. */
#include "demo/types.h"

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memcpy(void* dst, const void* src, u32 n) {
    u8* d = dst;
    const u8* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

__attribute__((optimize("no-tree-loop-distribute-patterns"))) void* memset(void* dst, s32 c, u32 n) {
    u8* d = dst;
    while (n--) *d++ = (u8)c;
    return dst;
}
