// The front-end overlay recipe: its grammar and checks, relocation streams, and an overlay of a
// generated ROM relocated into the blob and described to the translator.
#include <gtest/gtest.h>

#include <cstdio>

#include "fixtures/code_rom.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "recipes/overlay_recipe.h"

namespace vurk {
namespace {

using romgen::get_be32;

// Expects the parse to fail and returns its error so that each case can compare the full text.
std::string parse_error(const std::string& text) {
    OverlayRecipe recipe;
    std::string error;
    EXPECT_FALSE(parse_overlay_recipe(text, recipe, error)) << text;
    return error;
}

TEST(OverlayRecipe, ParsesNumbersNamesAndDefaults) {
    OverlayRecipe r;
    std::string error;
    // Comment lines, blank lines and leading spaces or tabs are skipped. Numbers may be hex
    // (0x100), decimal (64) or, with a leading 0, octal (010 is 8), and an "f" line without a name
    // gets an empty name.
    ASSERT_TRUE(parse_overlay_recipe("# front end\n\n o 1a 0x100 64 010 4\n\tf 0 8\nf 8 8 Intro_Main\n", r, error))
        << error;
    // These three values are the defaults when the text has no vbase, stride or rom_xxh3 line.
    EXPECT_EQ(r.vbase, 0x80C00000u);
    EXPECT_EQ(r.stride, 0x80000u);
    EXPECT_EQ(r.rom_xxh3, 0u);
    ASSERT_EQ(r.overlays.size(), 1u);
    const RecipeOverlay& o = r.overlays[0];
    EXPECT_EQ(o.name, "1a");
    EXPECT_EQ(o.code_rom, 0x100u);
    EXPECT_EQ(o.size, 64u);
    EXPECT_EQ(o.reloc_rom, 8u);  // a leading 0 reads as octal
    ASSERT_EQ(o.functions.size(), 2u);
    EXPECT_EQ(o.functions[0].name, "");
    EXPECT_EQ(o.functions[1].name, "Intro_Main");

    // Parsing into the same recipe again replaces the earlier overlays, so overlays[0] is now "a",
    // which has no functions.
    ASSERT_TRUE(parse_overlay_recipe("vbase 0x80100000\nstride 4096\nrom_xxh3 0xfedcba9876543210\no a 0 4 4 4\n", r,
                                     error));
    EXPECT_EQ(r.vbase, 0x80100000u);
    EXPECT_EQ(r.stride, 4096u);
    EXPECT_EQ(r.rom_xxh3, 0xfedcba9876543210u);
    EXPECT_TRUE(r.overlays[0].functions.empty());
}

TEST(OverlayRecipe, RefusesTheFirstBadLine) {
    const std::string o_usage = "expected: o <name> <code_rom> <size> <reloc_rom> <reloc_size>";
    const std::string f_usage = "expected: f <offset> <size> [<name>]";
    const std::string unsorted = "overlay recipe: function list of x is not sorted, aligned and inside the blob";
    const struct {
        std::string text, error;
    } cases[] = {
        {"stride 0x100000000\n", "overlay recipe line 1: number out of range"},
        {"vbase 99999999999999999999999\n", "overlay recipe line 1: number out of range"},
        {"vbase\n", "overlay recipe line 1: expected one number"},
        {"vbase 1 2\n", "overlay recipe line 1: expected one number"},
        {"vbase 12k\n", "overlay recipe line 1: expected one number"},
        {"rom_xxh3 99999999999999999999999\n", "overlay recipe line 1: expected one number"},
        {"o a-b 0 8 0 4\n", "overlay recipe line 1: " + o_usage},
        {"o x 0 8 0\n", "overlay recipe line 1: " + o_usage},
        {"# a comment\n\no x 0 8 0 4 # not a comment\n", "overlay recipe line 3: " + o_usage},
        {"o x 0 8 0 0x100000000\n", "overlay recipe line 1: bad number"},
        {"f 0 4\n", "overlay recipe line 1: function before any overlay"},
        {"o x 0 8 0 4\nf 0\n", "overlay recipe line 2: " + f_usage},
        {"o x 0 8 0 4\nf 0 4 a b\n", "overlay recipe line 2: " + f_usage},
        {"o x 0 8 0 4\nf 0 4 a.b\n", "overlay recipe line 2: bad function name"},
        {"o x 0 8 0 4\nsection x\n", "overlay recipe line 2: unknown directive"},
        {"# nothing\n", "overlay recipe has no overlays"},
        {"o x 0 16 0 4\nf 0 8\nf 4 8\n", unsorted},
        {"o x 0 16 0 4\nf 2 4\n", unsorted},
        {"o x 0 16 0 4\nf 0 0\n", unsorted},
        {"o x 0 16 0 4\nf 8 9\n", unsorted},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

// Packs the words big-endian, one after another, as they appear in a ROM.
std::vector<std::uint8_t> words(std::initializer_list<std::uint32_t> list) {
    std::vector<std::uint8_t> bytes(list.size() * 4);
    std::size_t at = 0;
    for (std::uint32_t w : list) romgen::put_be32(bytes, (at++) * 4, w);
    return bytes;
}

TEST(OverlayRecipe, RelocationStreams) {
    const struct {
        const char* what;
        std::vector<std::uint8_t> stream;
        std::string error;  // empty: decodes
    } cases[] = {
        {"HI16 then end", words({0x00000011, 0x8010, 0xFFFFFFFF}), ""},
        {"end marker not last", words({0x00000010, 0xFFFFFFFF, 0}),
         "relocation stream ends at 0x8, not at its recorded size 0xC"},
        {"LO16 without its value", words({0x00000012}), "relocation stream runs past its end"},
        {"no end marker", words({0x00000010}), "relocation stream runs past its end"},
        {"three bytes", {0xFF, 0xFF, 0xFF}, "relocation stream runs past its end"},
        {"empty", {}, "relocation stream runs past its end"},
        {"site past the code", words({0x0000004C, 0xFFFFFFFF}), "relocation site 0x4C lies outside the blob"},
    };
    for (const auto& c : cases) {
        std::vector<OverlayReloc> relocs;
        std::string error;
        // 0x4C is the code size that every relocation site is checked against.
        const bool ok = decode_relocations(c.stream.data(), c.stream.size(), 0x4C, relocs, error);
        EXPECT_EQ(ok, c.error.empty()) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}

// Two overlays: "k4_menu" with one relocation of every kind, listed out of offset order, and
// "q8_title" without any.
struct Fixture {
    romgen::CodeRom rom;
    // Twenty bytes of 0xAB, so padding to the 16-byte boundary puts the first overlay at 0x20 and
    // leaves visible zeros at 20.
    std::vector<std::uint8_t> base_blob = std::vector<std::uint8_t>(20, 0xAB);
    std::string recipe_text;

    Fixture() {
        romgen::CodeRomSpec spec;
        spec.rom.size = 0x20000;
        spec.main_size = 0x10000;
        // A 0x1000-byte image packs into a single chunk, and rom.size sets the smallest ROM the
        // builder may produce.
        spec.main_image = romgen::code_like_bytes(0x1000, 5);
        romgen::GenOverlay menu;
        menu.code = {0x3C040000,   // lui  a0, %hi(0x8010)
                     0x24840000,   // addiu a0, a0, %lo(0x8010)
                     0x0C000010,   // jal  0x40
                     0x00000020};  // .word 0x20
        // Twenty words make 0x50 bytes, the size named for k4_menu in the recipe text.
        menu.code.resize(20, 0);
        // The relocations are listed out of offset order; the extracted list comes out ordered by
        // address, and the full-word relocation at 12 is applied but not listed or counted.
        menu.relocs = {{3, 8, 0}, {1, 0, 0x8010}, {0, 12, 0}, {2, 4, 0x8010}};
        romgen::GenOverlay title;
        title.code = {0x03E00008, 0, 0, 0};
        spec.overlays = {menu, title};
        rom = romgen::build_code_rom(spec);
        const auto& m = rom.overlays[0];
        const auto& t = rom.overlays[1];
        char text[256];
        // k4_menu is given in hex with two functions covering 0x40 and 0x10 of its 0x50 bytes;
        // q8_title is given in decimal with one function covering all 16 bytes.
        std::snprintf(text, sizeof text, "o k4_menu 0x%X 0x50 0x%X %u\nf 0 0x40\nf 0x40 0x10 menu_tail\n"
                      "o q8_title 0x%X 16 0x%X %u\nf 0 16 title_main\n",
                      m.code_rom, m.reloc_rom, m.reloc_size, t.code_rom, t.reloc_rom, t.reloc_size);
        recipe_text = text;
    }

    // Extra directives go before the overlay lines, so they change vbase or the fingerprint for
    // the whole recipe.
    OverlayRecipe recipe(const std::string& extra = "") const {
        OverlayRecipe r;
        std::string error;
        EXPECT_TRUE(parse_overlay_recipe(extra + recipe_text, r, error)) << error;
        return r;
    }
};

TEST(OverlayRecipe, GeneratedOverlayIsRelocatedAndDescribed) {
    const Fixture f;
    OverlayExtraction x;
    std::string error;
    ASSERT_TRUE(extract_overlays(f.recipe(), f.rom.image, f.base_blob, x, error)) << error;

    // The base blob padded to 0x20, the menu at 0x20 (0x50 bytes), the title at 0x70.
    ASSERT_EQ(x.blob.size(), 0x80u);
    EXPECT_TRUE(std::equal(f.base_blob.begin(), f.base_blob.end(), x.blob.begin()));
    EXPECT_EQ(x.blob[20], 0);
    // Base 0x80C00000, target 0x80C08010: the HI16 half is raised by one for the negative LO16.
    EXPECT_EQ(get_be32(x.blob, 0x20), 0x3C0480C1u);
    // The LO16 field takes 0x8010 itself; added to the raised HI16 it gives back 0x80C08010, as
    // the next line shows.
    EXPECT_EQ(get_be32(x.blob, 0x24), 0x24848010u);
    EXPECT_EQ(0x80C10000u + static_cast<std::uint32_t>(std::int16_t(0x8010)), 0x80C08010u);
    // The 26-bit field 0x10 is a word index, so the target is base + 0x40 = 0x80C00040; shifted
    // right by 2 and masked to 26 bits it gives 0x300010.
    EXPECT_EQ(get_be32(x.blob, 0x28), 0x0C300010u);  // jal 0x80C00040
    // The full word 0x20 is an offset from the overlay start, so adding the base 0x80C00000 gives
    // 0x80C00020.
    EXPECT_EQ(get_be32(x.blob, 0x2C), 0x80C00020u);  // full word
    // The title has no relocations, so its code lands at 0x70 unchanged.
    EXPECT_EQ(get_be32(x.blob, 0x70), 0x03E00008u);

    // In each section, rom is the offset in the blob, and vram is vbase plus the overlay index
    // times stride (0x80C80000 for the second). The unnamed function at offset 0 is called
    // ovl_menu_00000, and the name k4_menu becomes .ovl_menu.
    EXPECT_EQ(x.sections,
              "\n[[section]]\nname = \".ovl_menu\"\nrom = 0x20\nvram = 0x80C00000\nsize = 0x50\nrelocs = [\n"
              "    { type = \"R_MIPS_HI16\", vram = 0x80C00000, target_vram = 0x80C08010 },\n"
              "    { type = \"R_MIPS_LO16\", vram = 0x80C00004, target_vram = 0x80C08010 },\n"
              "    { type = \"R_MIPS_26\", vram = 0x80C00008, target_vram = 0x80C00040 },\n"
              "]\nfunctions = [\n"
              "    { name = \"ovl_menu_00000\", vram = 0x80C00000, size = 0x40 },\n"
              "    { name = \"menu_tail\", vram = 0x80C00040, size = 0x10 },\n"
              "]\n"
              "\n[[section]]\nname = \".ovl_title\"\nrom = 0x70\nvram = 0x80C80000\nsize = 0x10\nrelocs = [\n"
              "]\nfunctions = [\n"
              "    { name = \"title_main\", vram = 0x80C80000, size = 0x10 },\n"
              "]\n");
    // Each table row holds the name, the ROM code offset, the size, the blob offset and the vram
    // base.
    char table[256];
    std::snprintf(table, sizeof table, "{ \"k4_menu\", 0x%X, 0x50, 0x20, 0x80C00000 },\n"
                  "{ \"q8_title\", 0x%X, 0x10, 0x70, 0x80C80000 },\n",
                  f.rom.overlays[0].code_rom, f.rom.overlays[1].code_rom);
    EXPECT_EQ(x.table, table);
    EXPECT_EQ(x.functions, 3u);
    // Both counts leave out the full-word relocation at offset 12.
    EXPECT_EQ(x.relocations, 3u);

    // Trailing blank lines of the existing symbol text are cut down to one newline before the
    // sections, which begin with their own blank line; empty text gives just that newline.
    EXPECT_EQ(make_symbol_file("[[section]]\nname = \"main\"\n\n\n", x), "[[section]]\nname = \"main\"\n" + x.sections);
    EXPECT_EQ(make_symbol_file("", x), "\n" + x.sections);
}

TEST(OverlayRecipe, FingerprintGuardsTheOverlaySpan) {
    const Fixture f;
    const auto& m = f.rom.overlays[0];
    const auto& t = f.rom.overlays[1];
    // The span runs from the menu's code to the end of the title's relocation stream.
    romgen::TestInstall dir("fingerprint");
    // The fingerprint is the xxh3 of the ROM bytes from the menu's code to the end of the title's
    // relocation stream, computed by the test's own hashing helper.
    const std::vector<std::uint8_t> span(f.rom.image.begin() + m.code_rom,
                                         f.rom.image.begin() + t.reloc_rom + t.reloc_size);
    test::write_bytes(dir.root() / "span", span);
    const std::string fingerprint = romgen::tool_hashes(dir.root() / "span").xxh3;

    OverlayExtraction x;
    std::string error;
    EXPECT_TRUE(extract_overlays(f.recipe("rom_xxh3 0x" + fingerprint + "\n"), f.rom.image, f.base_blob, x, error))
        << error;

    EXPECT_FALSE(extract_overlays(f.recipe("rom_xxh3 0x123\n"), f.rom.image, f.base_blob, x, error));
    // The expected fingerprint is printed as 16 zero-padded hex digits, and the computed one is
    // quoted as the helper printed it.
    EXPECT_EQ(error, "the front-end screens in this ROM are not the ones this release was prepared for (fingerprint " +
                         fingerprint + ", expected 0000000000000123). The ROM is probably a modified dump.");

    // Without a fingerprint the ROM must still reach the end of the span.
    const std::vector<std::uint8_t> cut(f.rom.image.begin(), f.rom.image.begin() + t.reloc_rom + t.reloc_size - 1);
    EXPECT_FALSE(extract_overlays(f.recipe(), cut, f.base_blob, x, error));
    EXPECT_EQ(error, "the ROM file is too short for the front-end screens");
}

TEST(OverlayRecipe, ExtractionFailuresNameTheOverlay) {
    const Fixture f;
    OverlayExtraction x;
    std::string error;
    // The second overlay's base is 0x90000000.
    EXPECT_FALSE(extract_overlays(f.recipe("vbase 0x8FF80000\n"), f.rom.image, f.base_blob, x, error));
    EXPECT_EQ(error, "overlay q8_title: fake base is not a 0x8xxxxxxx address");

    std::vector<std::uint8_t> rom = f.rom.image;
    // The first relocation word becomes a type-0 site at 0x50, equal to the menu's size, so it
    // lies outside the menu and the error names k4_menu.
    romgen::put_be32(rom, f.rom.overlays[0].reloc_rom, 0x00000050);  // a full-word site just past the code
    EXPECT_FALSE(extract_overlays(f.recipe(), rom, f.base_blob, x, error));
    EXPECT_EQ(error, "overlay k4_menu: relocation site 0x50 lies outside the blob");
}

TEST(OverlayRecipe, SmallestRecipe) {
    // A 0x204-byte ROM of zeros with the end marker at 0x200 gives a one-word stream with no
    // relocations, and 64 bytes of zero code at 0x100.
    std::vector<std::uint8_t> rom(0x204, 0);
    romgen::put_be32(rom, 0x200, 0xFFFFFFFF);
    OverlayRecipe r;
    OverlayExtraction x;
    std::string error;
    ASSERT_TRUE(parse_overlay_recipe("o intro 0x100 64 0x200 4\nf 0 64\n", r, error)) << error;
    // With an empty base blob the only overlay lands at blob offset 0, shown as rom = 0x0 below.
    ASSERT_TRUE(extract_overlays(r, rom, {}, x, error)) << error;
    EXPECT_EQ(x.sections, "\n[[section]]\nname = \".ovl_intro\"\nrom = 0x0\nvram = 0x80C00000\nsize = 0x40\n"
                          "relocs = [\n]\nfunctions = [\n"
                          "    { name = \"ovl_intro_00000\", vram = 0x80C00000, size = 0x40 },\n]\n");
    EXPECT_EQ(x.relocations, 0u);
}

}  // namespace
}  // namespace vurk
