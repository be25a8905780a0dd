/* A mod's code compiled ahead of time, as an offline mod's library or a manifest's native
 * library carries it. Built in variants that each leave one thing out or change it:
 * VARIANT_NO_FUNCTION, VARIANT_NO_DATA, VARIANT_API_VERSION (a number), VARIANT_NO_API_VERSION;
 * and VARIANT_SIBLING, whose trace marker comes from a library it needs (mod_sibling.c). */
#include <stdint.h>

typedef struct recomp_context recomp_context;
typedef void(recomp_func_t)(uint8_t* rdram, recomp_context* ctx);

#define EXPORT __attribute__((visibility("default")))

EXPORT recomp_func_t* imported_funcs[1];
EXPORT recomp_func_t* reference_symbol_funcs[1];
EXPORT uint32_t base_event_index;
EXPORT void (*recomp_trigger_event)(uint8_t* rdram, recomp_context* ctx, uint32_t event_index);
EXPORT recomp_func_t* (*get_function)(int32_t vram);
EXPORT void (*cop0_status_write)(recomp_context* ctx, uint32_t value);
EXPORT uint32_t (*cop0_status_read)(recomp_context* ctx);
EXPORT void (*switch_error)(const char* func, uint32_t vram, uint32_t jtbl);
EXPORT void (*do_break)(uint32_t vram);
EXPORT int32_t* reference_section_addresses;
#ifndef VARIANT_NO_DATA
EXPORT uint32_t section_addresses[1];
#endif

#ifndef VARIANT_NO_API_VERSION
#ifndef VARIANT_API_VERSION
#define VARIANT_API_VERSION 1
#endif
EXPORT int32_t recomp_api_version = VARIANT_API_VERSION;
#endif

/* Guest word and byte at a guest address, as the host keeps RDRAM. */
static uint32_t* word_at(uint8_t* rdram, uint32_t address) { return (uint32_t*)(rdram + (address - 0x80000000u)); }

#ifdef VARIANT_SIBLING
char vurk_test_sibling_marker(void);
#define MARKER vurk_test_sibling_marker()
#else
#define MARKER 'O'
#endif

#ifndef VARIANT_NO_FUNCTION
/* Appends 'O' to the tests' trace and leaves what the host wrote into this library beside it. */
EXPORT void mod_func_0(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    uint32_t* count = word_at(rdram, 0x80400000u);
    rdram[((0x80400004u + *count) - 0x80000000u) ^ 3u] = MARKER;
    *count += 1;
#ifndef VARIANT_NO_DATA
    *word_at(rdram, 0x80400100u) = section_addresses[0];
#endif
    *word_at(rdram, 0x80400104u) = base_event_index;
}
#endif

/* What a manifest's native library exports by name. */
EXPORT void native_fn(uint8_t* rdram, recomp_context* ctx) {
    (void)ctx;
    *word_at(rdram, 0x80400108u) += 1;
}
