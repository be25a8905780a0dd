/* The boot loader: reads the chunk table from the cartridge, unpacks the main image chunk by
 * chunk into place, clears the main BSS and enters the game. */
#include "demo/layout.h"
#include "demo/os.h"

void GameEntry(void);
void Boot_PioCopy(u32 dev, void* dram, u32 len);
u32 Qvk_Unpack(const u8* block, u8* dst);

extern u8 main_bss_start[], main_bss_end[];

/* Read by the game entry: the main image is not written before it is checked. */
u32 boot_rom_base;
u32 boot_qvk_failures;
static u32 chunk_table[1 + DEMO_MAX_CHUNKS];

static u32 be32(const u8* p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

FIXED_FN(Boot_Main) void Boot_Main(void) {
    OSPiHandle* cart = osCartRomInit();
    u8* staging = (u8*)DEMO_STAGING;
    u32 count, i;

    boot_rom_base = cart->baseAddress;
    Boot_PioCopy(DEMO_CHUNK_TABLE_ROM, chunk_table, sizeof chunk_table);
    count = chunk_table[0] < DEMO_MAX_CHUNKS ? chunk_table[0] : DEMO_MAX_CHUNKS;
    for (i = 0; i < count; i++) {
        const u32 at = DEMO_CHUNK_TABLE_ROM + chunk_table[1 + i];
        Boot_PioCopy(at, staging, 20);
        Boot_PioCopy(at, staging, 18 + be32(staging + 8));
        if (Qvk_Unpack(staging, (u8*)(DEMO_MAIN_VRAM + i * DEMO_CHUNK_SIZE)) == 0) boot_qvk_failures++;
    }
    /* The boot copy of the first MiB left ROM bytes where the main BSS lies. */
    memset(main_bss_start, 0, (u32)(main_bss_end - main_bss_start));
    GameEntry();
}

/* Programmed I/O from the cartridge through the uncached window. The host always replaces it;
 * the body shows what it stands for. */
FIXED_FN(Boot_PioCopy) void Boot_PioCopy(u32 dev, void* dram, u32 len) {
    volatile const u32* src = (volatile const u32*)(0xA0000000u | boot_rom_base | dev);
    u32* dst = dram;
    for (len >>= 2; len != 0; len--) *dst++ = *src++;
}

u32 Qvk_UnpackMethod1(const u8* block, u8* dst);
u32 Qvk_UnpackMethod2(const u8* block, u8* dst);

/* Checks the block and hands it to its method; returns the unpacked size, or 0 when the block is
 * not one this loader knows. */
FIXED_FN(Qvk_Unpack) u32 Qvk_Unpack(const u8* block, u8* dst) {
    const int qvk = block[0] == 'Q' && block[1] == 'V' && block[2] == 'K';
    const int rnc = block[0] == 'R' && block[1] == 'N' && block[2] == 'C';
    if (!qvk && !rnc) return 0;
    if (block[3] == 1)
        Qvk_UnpackMethod1(block, dst);
    else if (block[3] == 2)
        Qvk_UnpackMethod2(block, dst);
    else
        return 0;
    return be32(block + 4);
}
