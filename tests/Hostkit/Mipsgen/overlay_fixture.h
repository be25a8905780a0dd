#pragma once
// Relocatable sections laid behind a fixture image, like front-end overlays the game loads
// wherever it likes: their HI16/LO16 pairs follow the section's current load address.
#include <cstdint>
#include <fmt/format.h>
#include <string>
#include <vector>

namespace mipsgen_test {

// ovl_address returns the address of its word at offset 0x10, wherever the section is loaded.
constexpr uint32_t kOverlayVram = 0x80C00000;
inline const std::vector<uint32_t> kOverlayCode = {
    0x3C020000,  // lui v0, %hi(target)
    0x24420000,  // addiu v0, v0, %lo(target)
    0x03E00008,  // jr ra
    0x00000000,  // nop
    0x12345678,  // target
};

// ovl_switch(a0) dispatches through a table of its own section: 30 for 0, 31 for 1.
constexpr uint32_t kSwitchOverlayVram = 0x80C10000;
inline const std::vector<uint32_t> kSwitchOverlayCode = {
    0x00047080,  // sll t6, a0, 2
    0x3C0180C1,  // lui at, %hi(table)
    0x002E0821,  // addu at, at, t6
    0x8C2E0030,  // lw t6, %lo(table)(at)
    0x01C00008,  // jr t6
    0x00000000,  // nop
    0x03E00008,  // jr ra
    0x2402001E,  // addiu v0, zero, 30
    0x03E00008,  // jr ra
    0x2402001F,  // addiu v0, zero, 31
    0x00000000, 0x00000000,
    kSwitchOverlayVram + 0x18, kSwitchOverlayVram + 0x20, 0,  // table at 0x30
};

inline void append_words(std::vector<uint8_t>& image, const std::vector<uint32_t>& words) {
    for (uint32_t word : words)
        for (int shift = 24; shift >= 0; shift -= 8) image.push_back(static_cast<uint8_t>(word >> shift));
}

// The overlay's [[section]] block, at `rom` in the code image.
inline std::string overlay_symbols(size_t rom) {
    return fmt::format(
        "\n[[section]]\nname = \".ovl_test\"\nrom = 0x{:X}\nvram = 0x{:08X}\nsize = 0x14\nrelocs = [\n"
        "    {{ type = \"R_MIPS_HI16\", vram = 0x{:08X}, target_vram = 0x{:08X} }},\n"
        "    {{ type = \"R_MIPS_LO16\", vram = 0x{:08X}, target_vram = 0x{:08X} }},\n]\n"
        "functions = [\n    {{ name = \"ovl_address\", vram = 0x{:08X}, size = 0x10 }},\n]\n",
        rom, kOverlayVram, kOverlayVram, kOverlayVram + 0x10, kOverlayVram + 4, kOverlayVram + 0x10, kOverlayVram);
}

inline std::string switch_overlay_symbols(size_t rom) {
    const uint32_t table = kSwitchOverlayVram + 0x30;
    return fmt::format(
        "\n[[section]]\nname = \".ovl_switch\"\nrom = 0x{:X}\nvram = 0x{:08X}\nsize = 0x3C\nrelocs = [\n"
        "    {{ type = \"R_MIPS_HI16\", vram = 0x{:08X}, target_vram = 0x{:08X} }},\n"
        "    {{ type = \"R_MIPS_LO16\", vram = 0x{:08X}, target_vram = 0x{:08X} }},\n]\n"
        "functions = [\n    {{ name = \"ovl_switch\", vram = 0x{:08X}, size = 0x28 }},\n]\n",
        rom, kSwitchOverlayVram, kSwitchOverlayVram + 4, table, kSwitchOverlayVram + 12, table, kSwitchOverlayVram);
}

} // namespace mipsgen_test
