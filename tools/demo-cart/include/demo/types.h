/* Integer and float types of the demo cartridge (MIPS o32, big-endian). */
#ifndef DEMO_TYPES_H
#define DEMO_TYPES_H

typedef signed char s8;
typedef unsigned char u8;
typedef short s16;
typedef unsigned short u16;
typedef int s32;
typedef unsigned int u32;
typedef long long s64;
typedef unsigned long long u64;
typedef float f32;
typedef unsigned int uptr;


/* Placed at the address the release's symbol table gives; the generated linker script puts the
 * section there and the link fails if a body outgrows its gap. noipa keeps GCC from cloning the
 * function, so every caller goes through the address where the translator puts a route. */
#define FIXED_FN(name) __attribute__((noinline, noipa, used, section(".text.fixed." #name)))
#define FIXED_DATA(name) __attribute__((used, section(".data.fixed." #name)))
#define FIXED_BSS(name) __attribute__((used, section(".bss.fixed." #name)))
/* Routed or hooked functions whose address is free. */
#define ROUTED_FN __attribute__((noinline, noipa, used))

/* Addresses and offsets that exist only as linker-script symbols, so they are written once. */
#define LINK_VALUE(sym) ((u32)(uptr)(sym))

#define K0_TO_PHYS(a) ((u32)(a)&0x1FFFFFFF)
#define PHYS_TO_K0(a) ((void*)((u32)(a) | 0x80000000))

#endif
