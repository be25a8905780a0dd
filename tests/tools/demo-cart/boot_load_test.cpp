// The runtime's boot load and the game entry's reload on the demo's real section table: the
// symbol file of a class with the overlays the recipe extracts, no game run.
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "demo_files.h"
#include "fixtures/temp_folder.h"
#include "recipes/code_blob.h"
#include "recipes/overlay_recipe.h"
#include "recomp/sections.h"
#include "rom/release.h"

namespace {

using demo_test::demo_resources;
using demo_test::demo_rom;
using vurk::test::read_bytes;
using vurk::test::read_text;

// Stands in for every recompiled body: the test only asks which addresses are mapped and never
// calls a function.
void native(uint8_t*, recomp_context*) {}

// Section table built from the demo's symbol file; each table entry points into an inner vector of
// funcs, so funcs must outlive the registered table and its inner vectors must not grow after
// their pointers are taken.
struct DemoSections {
    std::vector<std::vector<recomp::FuncEntry>> funcs;
    std::vector<recomp::SectionTableEntry> table;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> overlays;  // blob offset, size
    std::vector<std::uint32_t> sample;  // a function address in each section
};

// Decodes the class's ROM into a code blob, extracts the overlays its recipe names and builds the
// symbol file from the host symbols plus those overlays; if any of these steps fails, it throws
// with that step's error text.
DemoSections demo_sections(const std::string& code_class) {
    const auto rom = read_bytes(demo_rom(code_class));
    const auto& release = *vurk::find_version(demo_test::release_id(code_class));
    std::vector<std::uint8_t> blob;
    std::string error;
    vurk::OverlayRecipe recipe;
    vurk::OverlayExtraction ex;
    const auto classes = demo_resources() / "classes" / code_class;
    if (!vurk::check_rom_chunks(release, rom, blob, error) ||
        !vurk::parse_overlay_recipe(read_text(classes / "overlays.txt"), recipe, error) ||
        !vurk::extract_overlays(recipe, rom, blob, ex, error))
        throw std::runtime_error(error);
    const toml::table symbols = toml::parse(vurk::make_symbol_file(read_text(classes / "vurk2.host.syms.toml"), ex));
    DemoSections d;
    const toml::array& sections = *symbols["section"].as_array();
    // Sized up front so the inner vectors never move while table entries hold pointers to their
    // data.
    d.funcs.resize(sections.size());
    std::uint64_t index = 0;
    for (const toml::node& node : sections) {
        const toml::table& s = *node.as_table();
        const auto vram = std::uint32_t(s["vram"].value_or<std::int64_t>(0));
        auto& funcs = d.funcs[index];
        for (const toml::node& f : *s["functions"].as_array()) {
            const auto at = std::uint32_t((*f.as_table())["vram"].value_or<std::int64_t>(0));
            const auto size = std::uint32_t((*f.as_table())["size"].value_or<std::int64_t>(0));
            // Offsets are relative to the section's vram: a function at 0x80016B40 in a section at
            // 0x80016B20 gets offset 0x20.
            funcs.push_back({native, at - vram, size});
        }
        // The first function of each section serves as its sample address.
        d.sample.push_back(vram + funcs.front().offset);
        const auto rom_at = std::uint32_t(s["rom"].value_or<std::int64_t>(0));
        const auto size = std::uint32_t(s["size"].value_or<std::int64_t>(0));
        // Sections linked at or above 0x80C00000 are the overlays; they are kept in table order,
        // so with five sections overlays[1] is the section at index 3.
        if (vram >= 0x80C00000u) d.overlays.push_back({rom_at, size});
        d.table.push_back({rom_at, vram, size, 0, funcs.data(), funcs.size(), nullptr, 0, index});
        ++index;
    }
    return d;
}

class DemoBootLoad : public ::testing::TestWithParam<std::string> {};

TEST_P(DemoBootLoad, MapsBootThenMainAndAnOverlayOnlyWhenItsDmaIsNoted) {
    const std::string c = GetParam();
    DemoSections d = demo_sections(c);
    // Boot, main and the three overlays.
    ASSERT_EQ(d.table.size(), 5u);
    const auto& release = *vurk::find_version(demo_test::release_id(c));
    recomp::register_section_tables({d.table.data(), d.table.size(), d.table.size()}, {nullptr, 0});
    recomp::init_overlays();

    // The start copies the first MiB of code to the entry; the game's entry moves "main".
    recomp::load_boot_sections(0x1000, 0x80000400, 0x100000);
    EXPECT_NE(recomp::find_function(0x80000400), nullptr);
    // Main's code lies outside the boot copy, so after the boot load main's sample is still
    // unmapped.
    EXPECT_EQ(recomp::find_function(d.sample[1]), nullptr);
    // Mirrors the game entry: it clears whatever covers main's range, then loads main from its ROM
    // offset.
    recomp::unload_overlays(release.main_section_address, release.main_section_size);
    recomp::load_overlays(release.main_section_rom_offset, release.main_section_address, release.main_section_size);

    const std::uint32_t expected[] = {0x80000400, 0x80016B20, 0x80C00000, 0x80C80000, 0x80D00000};
    const int32_t* loaded = recomp::section_load_addresses();
    for (std::size_t i = 0; i < d.table.size(); ++i) {
        EXPECT_EQ(d.table[i].vram, expected[i]);
        // Only boot and main end up mapped; no overlay is mapped at its linked address.
        EXPECT_EQ(recomp::find_function(d.sample[i]) != nullptr, i < 2) << std::hex << d.sample[i];
        if (i < 2) {
            EXPECT_EQ(loaded[i], int32_t(expected[i]));
        }
    }
    EXPECT_NE(recomp::find_function(release.game_entry_address), nullptr);

    // What the raw DMA hook does when it notes k4_intro's code going to D.
    const std::uint32_t d_base = 0x80380000;
    // Loading the intro overlay's ROM bytes at D maps its functions by offset from D, while its
    // linked address at 0x80C80000 stays unmapped.
    EXPECT_EQ(recomp::find_function(d_base + d.funcs[3].front().offset), nullptr);
    recomp::load_overlays(d.overlays[1].first, d_base, d.overlays[1].second);
    EXPECT_NE(recomp::find_function(d_base + d.funcs[3].front().offset), nullptr);
    EXPECT_EQ(recomp::find_function(d.sample[3]), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Classes, DemoBootLoad, ::testing::Values("us", "eu"));

}  // namespace
