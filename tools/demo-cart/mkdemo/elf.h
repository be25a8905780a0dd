#pragma once
// A reader for the big-endian 32-bit MIPS ELF files the cartridge build links: sections,
// symbols and REL relocations, enough to lay out the ROM and to relocate the overlays.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace demo {

struct ElfSection {
    std::string name;
    std::uint32_t type = 0;
    std::uint32_t flags = 0;
    std::uint32_t addr = 0;
    std::uint32_t offset = 0;
    std::uint32_t size = 0;
    std::uint32_t link = 0;
    std::uint32_t info = 0;
};

struct ElfSymbol {
    std::string name;
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    std::uint8_t bind = 0;
    std::uint8_t type = 0;
    std::uint16_t shndx = 0;
};

struct ElfReloc {
    std::uint32_t offset = 0;  // address of the patched word (linked image)
    std::uint32_t type = 0;
    std::uint32_t symbol = 0;  // index into symbols()
};

inline constexpr std::uint32_t sht_progbits = 1, sht_symtab = 2, sht_nobits = 8, sht_rel = 9;
inline constexpr std::uint32_t shf_alloc = 2, shf_execinstr = 4;
inline constexpr std::uint8_t stt_func = 2, stt_object = 1, stb_global = 1;
inline constexpr std::uint16_t shn_abs = 0xFFF1, shn_undef = 0;
inline constexpr std::uint32_t r_mips_32 = 2, r_mips_26 = 4, r_mips_hi16 = 5, r_mips_lo16 = 6;

class ElfFile {
public:
    // Throws std::runtime_error naming the file and the fault.
    explicit ElfFile(const std::filesystem::path& path);

    const std::vector<ElfSection>& sections() const { return sections_; }
    const std::vector<ElfSymbol>& symbols() const { return symbols_; }
    std::optional<ElfSymbol> symbol(std::string_view name) const;
    // The contents of [addr, addr + size) as the loaded image has them: allocated PROGBITS
    // sections at their addresses, zero elsewhere.
    std::vector<std::uint8_t> image(std::uint32_t addr, std::uint32_t size) const;
    // Allocated sections that put bytes in [addr, addr + size) (names, for error texts).
    std::vector<const ElfSection*> loaded_sections() const;
    // Relocations of every REL section that applies to an allocated section.
    std::vector<ElfReloc> relocations() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::vector<std::uint8_t> bytes_;
    std::vector<ElfSection> sections_;
    std::vector<ElfSymbol> symbols_;
};

std::uint32_t be32(const std::uint8_t* p);
void put_be32(std::uint8_t* p, std::uint32_t v);

}  // namespace demo
