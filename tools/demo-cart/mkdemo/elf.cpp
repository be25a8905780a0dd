/*
 * Reads a whole big-endian 32-bit ELF file into memory once and checks its header and section
 * table against the file size. It then decodes the section headers, then their names, then every
 * symbol table, so later queries work on those vectors without touching the file again. The
 * constructor throws on the first format or range fault. Symbol lookups, the loaded-section list,
 * the flat image of an address range and the REL entries all read the kept bytes. Section pointers
 * handed out point into the object's own vector, so they live only as long as the ElfFile.
 */
#include "elf.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace demo {

// Assembles four bytes most significant first: bytes 12 34 56 78 give 0x12345678. The caller must
// make sure four bytes are readable.
std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

// Inverse of be32, writing the most significant byte first.
void put_be32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

namespace {

// p[0] is promoted to int before the shift, so its bits survive until the cast back to 16 bits.
std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

}  // namespace

ElfFile::ElfFile(const std::filesystem::path& path) : path_(path) {
    auto fail = [&](const std::string& why) { throw std::runtime_error(path.string() + ": " + why); };
    std::ifstream in(path, std::ios::binary);
    if (!in) fail("cannot read");
    bytes_.assign(std::istreambuf_iterator<char>(in), {});
    const auto& b = bytes_;
    // 52 bytes is the size of the 32-bit ELF header, which holds every header field read below.
    if (b.size() < 52 || b[0] != 0x7F || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') fail("not an ELF file");
    // EI_CLASS 1 means 32-bit and EI_DATA 2 means big-endian; every multi-byte read below assumes
    // both.
    if (b[4] != 1 || b[5] != 2) fail("not a 32-bit big-endian ELF file");
    const std::uint32_t shoff = be32(&b[32]);
    const std::uint16_t shentsize = be16(&b[46]), shnum = be16(&b[48]), shstrndx = be16(&b[50]);
    // The sum is taken in 64 bits so a huge offset cannot wrap past the size check; 40 is the size
    // of a 32-bit section header.
    if (shentsize != 40 || std::uint64_t(shoff) + std::uint64_t(shnum) * 40 > b.size() || shstrndx >= shnum)
        fail("section table out of range");
    auto in_file = [&](std::uint32_t off, std::uint32_t size) { return std::uint64_t(off) + size <= b.size(); };
    for (std::uint16_t i = 0; i < shnum; ++i) {
        const std::uint8_t* h = &b[shoff + i * 40u];
        ElfSection s;
        // The name offset is kept as decimal text until every header is read, because the section
        // holding the names may come after the sections it names.
        s.name = std::to_string(be32(h));  // resolved below
        s.type = be32(h + 4);
        s.flags = be32(h + 8);
        s.addr = be32(h + 12);
        s.offset = be32(h + 16);
        s.size = be32(h + 20);
        s.link = be32(h + 24);
        s.info = be32(h + 28);
        // NOBITS sections take no file bytes, so their offset and size are not checked against the
        // file.
        if (s.type != sht_nobits && !in_file(s.offset, s.size)) fail("section contents out of range");
        sections_.push_back(s);
    }
    // strnlen stops at the table's end, so a table without a final NUL cannot be read past.
    auto string_at = [&](const ElfSection& table, std::uint32_t at) {
        if (at >= table.size) fail("string index out of range");
        const char* start = reinterpret_cast<const char*>(&b[table.offset + at]);
        return std::string(start, ::strnlen(start, table.size - at));
    };
    const ElfSection names = sections_[shstrndx];
    for (ElfSection& s : sections_) s.name = string_at(names, std::uint32_t(std::stoul(s.name)));
    for (const ElfSection& s : sections_) {
        if (s.type != sht_symtab) continue;
        // sh_link of a symbol table names its string table.
        if (s.link >= sections_.size()) fail("symbol table without strings");
        const ElfSection& strings = sections_[s.link];
        // A symbol entry is 16 bytes and a trailing partial entry is ignored; symbols of all
        // tables go into one vector in section order.
        for (std::uint32_t at = 0; at + 16 <= s.size; at += 16) {
            const std::uint8_t* e = &b[s.offset + at];
            ElfSymbol sym;
            sym.name = string_at(strings, be32(e));
            sym.value = be32(e + 4);
            sym.size = be32(e + 8);
            // The high nibble of st_info is the binding and the low nibble the type.
            sym.bind = std::uint8_t(e[12] >> 4);
            sym.type = std::uint8_t(e[12] & 15);
            sym.shndx = be16(e + 14);
            symbols_.push_back(sym);
        }
    }
}

// The first defined symbol of that name wins; undefined references are skipped.
std::optional<ElfSymbol> ElfFile::symbol(std::string_view name) const {
    for (const ElfSymbol& s : symbols_)
        if (s.name == name && s.shndx != shn_undef) return s;
    return std::nullopt;
}

std::vector<const ElfSection*> ElfFile::loaded_sections() const {
    std::vector<const ElfSection*> out;
    for (const ElfSection& s : sections_)
        if ((s.flags & shf_alloc) && s.type == sht_progbits && s.size > 0) out.push_back(&s);
    return out;
}

// Each section is clipped to the window: a section at 0x100..0x140 and a window at 0x120 of size
// 0x40 give lo 0x120 and hi 0x140, so 0x20 bytes from the section's file offset + 0x20 go to
// out[0]. Gaps stay zero.
std::vector<std::uint8_t> ElfFile::image(std::uint32_t addr, std::uint32_t size) const {
    std::vector<std::uint8_t> out(size, 0);
    for (const ElfSection* s : loaded_sections()) {
        const std::uint64_t lo = std::max<std::uint64_t>(s->addr, addr);
        const std::uint64_t hi = std::min<std::uint64_t>(std::uint64_t(s->addr) + s->size, std::uint64_t(addr) + size);
        if (lo >= hi) continue;
        std::copy_n(&bytes_[s->offset + (lo - s->addr)], hi - lo, &out[lo - addr]);
    }
    return out;
}

// REL sections whose target index is out of range or whose target is not allocated are skipped.
// Each 8-byte entry holds r_offset, then r_info, whose low byte is the type and whose upper 24
// bits are the symbol index.
std::vector<ElfReloc> ElfFile::relocations() const {
    std::vector<ElfReloc> out;
    for (const ElfSection& s : sections_) {
        if (s.type != sht_rel || s.info >= sections_.size()) continue;
        const ElfSection& target = sections_[s.info];
        if (!(target.flags & shf_alloc)) continue;
        for (std::uint32_t at = 0; at + 8 <= s.size; at += 8) {
            const std::uint8_t* e = &bytes_[s.offset + at];
            const std::uint32_t info = be32(e + 4);
            // With --emit-relocs the offsets of a linked file are addresses.
            out.push_back({be32(e), info & 0xFF, info >> 8});
        }
    }
    return out;
}

}  // namespace demo
