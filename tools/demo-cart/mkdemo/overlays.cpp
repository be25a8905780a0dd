/*
 * Turns one linked overlay ELF into a RomOverlay: the image linked at DEMO_OVERLAY_LINK_BASE, a
 * copy with absolute words made base-relative, a relocation stream and a sorted function list.
 * Relocations are read in ELF order and judged by the address they point at: targets inside the
 * overlay enter the stream, targets in the main image are left alone. The stream is big-endian
 * words ending in vurk::reloc_end_marker. Each entry is an overlay offset with a tag ORed into it:
 * 0 for a 32-bit word, 1 for HI16, 2 for LO16, 3 for a 26-bit jump. HI16 and LO16 entries carry a
 * second word holding the target's offset.
 */
#include "overlays.h"

#include <algorithm>
#include <stdexcept>

#include "demo/layout.h"

namespace demo {
namespace {

// Sign-extends the low 16 bits: 0x8000 becomes 0xFFFF8000, as MIPS does with immediate offsets.
std::uint32_t sext16(std::uint32_t v) { return std::uint32_t(std::int32_t(std::int16_t(v & 0xFFFF))); }

}  // namespace

RomOverlay make_overlay(const std::string& name, const ElfFile& elf) {
    const std::uint32_t base = DEMO_OVERLAY_LINK_BASE;
    std::uint32_t end = base;
    for (const ElfSection* s : elf.loaded_sections()) end = std::max(end, s->addr + s->size);
    RomOverlay o;
    o.name = name;
    // Rounds the extent up to 16 bytes: sections ending at base + 0x1234 give a size of 0x1240.
    const std::uint32_t size = (end - base + 15) & ~15u;
    if (size == 0) throw std::runtime_error(elf.path().string() + ": the overlay has no code");
    o.linked = elf.image(base, size);
    // Only R_MIPS_32 words are rewritten in code; word_at reads the untouched linked copy, so
    // partner lookups see the linked values.
    o.code = o.linked;
    auto inside = [&](std::uint32_t address) { return address >= base && address < base + size; };
    auto fail = [&](const std::string& why) { throw std::runtime_error(elf.path().string() + ": " + why); };

    const std::vector<ElfReloc> relocs = elf.relocations();
    std::vector<std::uint32_t> stream;
    auto word_at = [&](std::uint32_t address) { return be32(&o.linked[address - base]); };
    for (std::size_t i = 0; i < relocs.size(); ++i) {
        const ElfReloc& r = relocs[i];
        if (!inside(r.offset)) fail("a relocation outside the overlay");
        const std::uint32_t offset = r.offset - base;
        const std::uint32_t word = word_at(r.offset);
        switch (r.type) {
        case r_mips_32:
            // Words that point into the main image stay as they are.
            if (!inside(word)) break;
            // Keeps the offset from the overlay start, so a word of base + 0x120 becomes 0x120.
            put_be32(&o.code[offset], word - base);
            stream.push_back(offset | 0);
            ++o.relocations;
            break;
        case r_mips_26: {
            // A jump target keeps the top four bits of the jump's own address and takes the 26-bit
            // field times four; the instruction is left as linked.
            const std::uint32_t target = ((word & 0x03FFFFFFu) << 2) | (r.offset & 0xF0000000u);
            if (!inside(target)) break;
            stream.push_back(offset | 3);
            ++o.relocations;
            break;
        }
        case r_mips_hi16:
        case r_mips_lo16: {
            // The full address comes from the HI16 and its LO16 partner: the next LO16 after a
            // HI16, the nearest HI16 before a LO16, against the same symbol.
            std::uint32_t hi = 0, lo = 0;
            bool paired = false;
            if (r.type == r_mips_hi16) {
                for (std::size_t k = i + 1; k < relocs.size() && !paired; ++k)
                    if (relocs[k].type == r_mips_lo16 && relocs[k].symbol == r.symbol)
                        hi = word, lo = word_at(relocs[k].offset), paired = true;
            } else {
                for (std::size_t k = i; k-- > 0 && !paired;)
                    if (relocs[k].type == r_mips_hi16 && relocs[k].symbol == r.symbol)
                        hi = word_at(relocs[k].offset), lo = word, paired = true;
            }
            if (!paired) fail("an unpaired R_MIPS_HI16/LO16 at offset " + std::to_string(offset));
            // The LO16 is sign-extended: hi 0x8041 with lo 0x8010 gives 0x80410000 + 0xFFFF8010 =
            // 0x80408010.
            const std::uint32_t target = ((hi & 0xFFFF) << 16) + sext16(lo);
            if (!inside(target)) break;
            stream.push_back(offset | (r.type == r_mips_hi16 ? 1u : 2u));
            // The full target offset follows the tagged entry, because one half of the instruction
            // pair cannot rebuild it alone.
            stream.push_back(target - base);
            ++o.relocations;
            break;
        }
        case 0:  // R_MIPS_NONE
            break;
        default:
            fail("relocation type " + std::to_string(r.type) + " has no form in the overlay recipe");
        }
    }
    stream.push_back(vurk::reloc_end_marker);
    o.stream.resize(stream.size() * 4);
    for (std::size_t i = 0; i < stream.size(); ++i) put_be32(&o.stream[i * 4], stream[i]);

    // Only sized function symbols inside the overlay are listed. After sorting by offset, aliases
    // at the same offset collapse to one entry.
    for (const ElfSymbol& s : elf.symbols())
        if (s.type == stt_func && s.size > 0 && inside(s.value)) o.functions.push_back({s.value - base, s.size, s.name});
    std::sort(o.functions.begin(), o.functions.end(),
              [](const vurk::RecipeFunction& a, const vurk::RecipeFunction& b) { return a.offset < b.offset; });
    o.functions.erase(std::unique(o.functions.begin(), o.functions.end(),
                                  [](const vurk::RecipeFunction& a, const vurk::RecipeFunction& b) {
                                      return a.offset == b.offset;
                                  }),
                      o.functions.end());
    return o;
}

}  // namespace demo
