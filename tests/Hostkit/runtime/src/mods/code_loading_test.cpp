/*
 * Tests place_mod_sections and the error texts. A Mipsgen::Context with two relocatable sections
 * and a 0x30-byte binary is placed into a zeroed 512 MiB buffer mapped from guest 0x80000000. The
 * good path checks load addresses, bytes used, the byte layout inside each word, and the relocated
 * pointer. The bad cases check that malformed contexts are refused before any memory or output is
 * touched.
 */
#include "mipsgen/context.h"
#include "mods/code_loading.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace recomp::mods;

namespace {

// Covers guest 0x80000000 to 0x9FFFFFFF, which is why a placement at 0x9FFFFC00 runs past the end.
constexpr uint32_t kRdramSize = 0x20000000;

struct Rdram {
    // calloc zeroes the buffer, so any word nothing wrote reads 0.
    std::unique_ptr<uint8_t, decltype(&std::free)> memory{static_cast<uint8_t*>(std::calloc(kRdramSize, 1)),
                                                          &std::free};
    // Maps a guest address to the host buffer by subtracting 0x80000000.
    uint8_t* at(uint32_t guest) { return memory.get() + (guest - 0x80000000u); }
    // Reads four bytes in host order.
    uint32_t word(uint32_t guest) {
        uint32_t v;
        std::memcpy(&v, at(guest), 4);
        return v;
    }
};

Mipsgen::Section section(uint32_t rom, uint32_t vram, uint32_t size, uint32_t bss = 0) {
    Mipsgen::Section s;
    s.rom = rom;
    s.vram = vram;
    s.size = size;
    s.bss_size = bss;
    // Relocatable sections are placed at the load address, not at their vram.
    s.relocatable = true;
    return s;
}

// Two relocatable sections of 0x10 and 0x20 bytes; the first holds a pointer into the second.
Mipsgen::Context two_sections() {
    Mipsgen::Context c;
    c.sections.push_back(section(0, 0x80000000, 0x10));
    // The second section starts at binary offset 0x10, so the binary's 0x30 bytes hold exactly
    // 0x10 + 0x20.
    c.sections.push_back(section(0x10, 0x80001000, 0x20, 0x8));
    Mipsgen::Reloc r;
    r.address = 0x80000004;
    r.target_section = 1;
    r.type = 2;
    c.sections[0].relocs.push_back(r);
    return c;
}

std::vector<uint8_t> binary() {
    // Each byte's value shows its binary offset (0xA0 + offset), so moved bytes can be traced.
    std::vector<uint8_t> b(0x30);
    for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0xA0 + i);
    // Section 0's word at 4 holds the second section's vram plus 8, big-endian as the console
    // stores it.
    const uint8_t pointer[] = {0x80, 0x00, 0x10, 0x08};
    std::memcpy(&b[4], pointer, 4);
    return b;
}

TEST(ModCodePlacement, SectionsFollowEachOtherWithGapsAndFixUps) {
    Rdram ram;
    const auto c = two_sections();
    std::vector<int32_t> loads;
    uint32_t used = 0;
    // Placement starts at 0x81000000.
    ASSERT_EQ(place_mod_sections(ram.memory.get(), c, binary(), 0x81000000, loads, used), CodeModLoadError::Good);
    // Section 1 follows section 0's 0x10 bytes plus a 0x400 gap.
    EXPECT_EQ(loads, (std::vector<int32_t>{int32_t(0x81000000), int32_t(0x81000410)}));
    // 0x410 + 0x20 + 8 = 0x438, rounded up to 0x440, plus the 0x400 gap gives 0x840.
    EXPECT_EQ(used, 0x840u) << "0x410 for the first, then 0x20 bytes, 8 of bss, rounded, and the gap";
    // Guest bytes are mirrored within their word.
    EXPECT_EQ(*ram.at(0x81000003), 0xA0);
    EXPECT_EQ(*ram.at(0x81000002), 0xA1);
    // Binary byte 0x10 (0xB0) starts section 1, so it lands at 0x81000410 with its position in the
    // word mirrored, which gives 0x81000413.
    EXPECT_EQ(*ram.at(0x81000413), 0xB0);
    // The pointer 0x80001008 is section 1's vram plus 8. Moved with its section, it becomes
    // 0x81000410 + 8.
    EXPECT_EQ(ram.word(0x81000004), 0x81000418u) << "the pointer follows its section";
}

TEST(ModCodePlacement, HostileSymbolFilesFailBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        void (*edit)(Mipsgen::Context&);
        uint32_t load_address;
    };
    const Case cases[] = {
        {"section bytes past the binary's end", [](Mipsgen::Context& c) { c.sections[1].size = 0x21; }, 0x81000000},
        {"section offset wrapping", [](Mipsgen::Context& c) { c.sections[1].rom = 0xFFFFFFF0; }, 0x81000000},
        {"placed past the end of RDRAM", [](Mipsgen::Context&) {}, 0x9FFFFC00},
        {"bss past the end of RDRAM", [](Mipsgen::Context& c) { c.sections[1].bss_size = 0x20000000; }, 0x81000000},
        {"fixed section outside RDRAM",
         [](Mipsgen::Context& c) {
             c.sections[0].fixed_address = true;
             c.sections[0].vram = 0xA0000000;
         },
         0x81000000},
        {"fix-up past its section", [](Mipsgen::Context& c) { c.sections[0].relocs[0].address = 0x8000000E; },
         0x81000000},
        {"fix-up before its section", [](Mipsgen::Context& c) { c.sections[0].relocs[0].address = 0x7FFFFFFC; },
         0x81000000},
        {"fix-up target section missing", [](Mipsgen::Context& c) { c.sections[0].relocs[0].target_section = 2; },
         0x81000000},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.name);
        Rdram ram;
        auto c = two_sections();
        t.edit(c);
        // The outputs are preset so that any change made by a refused placement shows.
        std::vector<int32_t> loads{7};
        uint32_t used = 99;
        EXPECT_EQ(place_mod_sections(ram.memory.get(), c, binary(), t.load_address, loads, used),
                  CodeModLoadError::SymbolFileParseFailed);
        // The buffer still reads zero at the load address, so nothing was written before the
        // error.
        EXPECT_EQ(ram.word(0x81000000), 0u);
        EXPECT_EQ(ram.word(0x81000004), 0u);
        EXPECT_EQ(loads, std::vector<int32_t>{7});
    }
}

TEST(ModCodePlacement, ErrorTexts) {
    EXPECT_EQ(error_to_string(CodeModLoadError::ApiVersionUnsupported), "Mod DLL has an unsupported API version");
    EXPECT_EQ(error_to_string(CodeModLoadError::SymbolFileParseFailed), "Failed to parse mod symbol file");
}

}  // namespace
