#include "recomp/sections.h"

#include <gtest/gtest.h>

#include <vector>

using namespace recomp;

namespace {

// Distinct native functions, so a lookup can be told apart from every other.
template <int N>
void fn(uint8_t*, recomp_context*) {}

// Sections as a game library lays them out: the boot code copied from ROM 0x1000 to the entry,
// the main image (compressed in the ROM, unpacked by the boot code to its own address), and two
// front-end overlays appended behind the code at their fake bases. Listed out of ROM order, as
// nothing promises a sorted table.
struct RealLayout {
    FuncEntry boot_funcs[2] = {{fn<0>, 0x0, 0x470}, {fn<1>, 0x470, 0x244}};
    FuncEntry main_funcs[3] = {{fn<2>, 0x0, 0x20}, {fn<3>, 0x9FFD8, 0x40}, {fn<4>, 0xE7E00, 0x10}};
    FuncEntry ovl0_funcs[1] = {{fn<5>, 0x0, 0x100}};
    FuncEntry ovl1_funcs[2] = {{fn<6>, 0x0, 0x80}, {fn<7>, 0x80, 0x80}};
    SectionTableEntry table[4] = {
        {0x13B70, 0x80016B20, 0xE7E10, 0, main_funcs, 3, nullptr, 0, 1},
        {0xFB980, 0x80C00000, 0x1000, 0, ovl0_funcs, 1, nullptr, 0, 2},
        {0x1000, 0x80000400, 0x12B70, 0, boot_funcs, 2, nullptr, 0, 0},
        {0xFC980, 0x80C80000, 0x800, 0, ovl1_funcs, 2, nullptr, 0, 3},
    };

    RealLayout() {
        register_section_tables({table, 4, 4}, {nullptr, 0});
        init_overlays();
    }
};

// Small overlays that share one RAM area, as a game swaps them.
struct SwapLayout {
    FuncEntry a_funcs[2] = {{fn<10>, 0x0, 0x10}, {fn<11>, 0x10, 0x10}};
    FuncEntry b_funcs[1] = {{fn<12>, 0x0, 0x20}};
    FuncEntry c_funcs[1] = {{fn<13>, 0x0, 0x20}};
    SectionTableEntry table[3] = {
        {0x2000, 0x80200000, 0x100, 0, a_funcs, 2, nullptr, 0, 0},
        {0x2100, 0x80300000, 0x80, 0, b_funcs, 1, nullptr, 0, 1},
        {0x2180, 0x80400000, 0x100, 0, c_funcs, 1, nullptr, 0, 2},
    };

    SwapLayout() {
        register_section_tables({table, 3, 3}, {nullptr, 0});
        init_overlays();
    }
};

} // namespace

TEST(Sections, LoadPlacesEverySectionWhollyInsideTheRangeAtItsDistanceFromRom) {
    SwapLayout layout;
    // [0x2000, 0x2180) holds a and b completely; c starts inside but ends after it.
    load_overlays(0x2000, 0x80500000, 0x180);
    EXPECT_EQ(find_function(0x80500000), fn<10>);
    EXPECT_EQ(find_function(0x80500010), fn<11>);
    EXPECT_EQ(find_function(0x80500100), fn<12>);
    EXPECT_EQ(find_function(0x80500180), nullptr);
    EXPECT_EQ(find_function(0x80500004), nullptr) << "inside a function is not its start";
    EXPECT_EQ(section_load_addresses()[0], 0x80500000);
    EXPECT_EQ(section_load_addresses()[1], 0x80500100);
    EXPECT_EQ(section_load_addresses()[2], static_cast<int32_t>(0x80400000));
}

TEST(Sections, UnloadForgetsTheSectionAndRestoresItsSlot) {
    SwapLayout layout;
    load_overlays(0x2000, 0x80500000, 0x100);
    load_overlays(0x2100, 0x80500100, 0x80);
    // A range that ends exactly where b begins leaves b alone.
    unload_overlays(0x80500000, 0x100);
    EXPECT_EQ(find_function(0x80500000), nullptr);
    EXPECT_EQ(find_function(0x80500010), nullptr);
    EXPECT_EQ(section_load_addresses()[0], static_cast<int32_t>(0x80200000));
    EXPECT_EQ(find_function(0x80500100), fn<12>);
    EXPECT_EQ(section_load_addresses()[1], 0x80500100);
    // Swapping another overlay into the freed area.
    load_overlays(0x2180, 0x80500000, 0x100);
    EXPECT_EQ(find_function(0x80500000), fn<13>);
}

TEST(Sections, LookupsAcrossTableBoundariesAndAddressesThatAreNoFunctionStart) {
    SwapLayout layout;
    // a straddles a 64 KiB boundary of the address space; c sits at its very top.
    load_overlays(0x2000, 0x8050FFF0, 0x100);
    load_overlays(0x2180, 0xFFFFFF00, 0x100);
    EXPECT_EQ(find_function(0x8050FFF0), fn<10>);
    EXPECT_EQ(find_function(0x80510000), fn<11>);
    EXPECT_EQ(find_function(0xFFFFFF00), fn<13>);
    for (uint32_t miss : {0x8050FFF1u, 0x8050FFF2u, 0x80510003u, 0x80510004u, 0x8060FFF0u, 0u, 0xFFFFFFFCu}) {
        EXPECT_EQ(find_function(miss), nullptr) << std::hex << miss;
    }
    // Unloading one section leaves the other; the same address serves a new section after it.
    unload_overlays(0x8050FFF0, 0x100);
    EXPECT_EQ(find_function(0x8050FFF0), nullptr);
    EXPECT_EQ(find_function(0x80510000), nullptr);
    EXPECT_EQ(find_function(0xFFFFFF00), fn<13>);
    load_overlays(0x2100, 0x80510000, 0x80);
    EXPECT_EQ(find_function(0x80510000), fn<12>);
    // A new start forgets everything loaded before.
    init_overlays();
    EXPECT_EQ(find_function(0x80510000), nullptr);
    EXPECT_EQ(find_function(0xFFFFFF00), nullptr);
}

TEST(Sections, ModFunctionsAboveTheSectionsAreFoundByTheirLoadedAddress) {
    SwapLayout layout;
    add_loaded_function(0x81000010, fn<20>);
    add_loaded_function(0x81000420, fn<21>);
    EXPECT_EQ(get_function(int32_t(0x81000010)), fn<20>);
    EXPECT_EQ(get_function(int32_t(0x81000420)), fn<21>);
    // A later load puts its own function at the same address.
    add_loaded_function(0x81000010, fn<22>);
    EXPECT_EQ(find_function(0x81000010), fn<22>);
}

TEST(SectionsDeathTest, UnloadingHalfASectionEndsTheProcess) {
    SwapLayout layout;
    load_overlays(0x2000, 0x80500000, 0x100);
    EXPECT_EXIT(unload_overlays(0x80500080, 0x100), testing::ExitedWithCode(1),
                "Cannot partially unload section\n  rom: 0x00002000 size: 0x00000100 loaded_addr: 0x80500000\n"
                "  unloaded_ram: 0x80500080 unloaded_size : 0x00000100\n");
}

TEST(Sections, BootLoadThenEntryReloadMapsEverySectionAtItsOwnAddress) {
    RealLayout layout;
    // The start copies the first MiB of code from ROM 0x1000 to the entry address; the boot
    // entry then moves the main section to where the game unpacks it.
    load_boot_sections(0x1000, 0x80000400, 0x100000);
    unload_overlays(0x80016B20, 0xE7E10);
    load_overlays(0x13B70, 0x80016B20, 0xE7E10);

    for (const SectionTableEntry& section : layout.table) {
        const bool overlay = section.vram >= 0x80C00000;
        for (uint64_t i = 0; i < section.func_count; ++i) {
            const uint32_t address = section.vram + section.funcs[i].offset;
            EXPECT_EQ(find_function(address), overlay ? nullptr : section.funcs[i].func) << std::hex << address;
        }
        EXPECT_EQ(section_load_addresses()[section.index], static_cast<int32_t>(section.vram));
    }
    // Nothing was mapped where the copy put the compressed main image or the overlays' bytes.
    EXPECT_EQ(find_function(0x80000400 + (0x13B70 - 0x1000)), nullptr);
    EXPECT_EQ(find_function(0x80000400 + (0xFB980 - 0x1000)), nullptr);
}

TEST(SectionsDeathTest, PlainLoadOfTheFirstMegabyteMisplacesTheMainSection) {
    RealLayout layout;
    load_overlays(0x1000, 0x80000400, 0x100000);
    EXPECT_EQ(find_function(0x80000400 + (0x13B70 - 0x1000)), fn<2>);
    EXPECT_EXIT(unload_overlays(0x80016B20, 0xE7E10), testing::ExitedWithCode(1),
                "Cannot partially unload section\n  rom: 0x00013B70 size: 0x000E7E10 loaded_addr: 0x80012F70");
}

TEST(Sections, ModViewsFindFunctionsByRowAndOffset) {
    RealLayout layout;
    const auto& rows = get_loaded_section_map();
    ASSERT_EQ(rows.size(), 4u);
    const uint16_t main_row = rows.at(0x13B70);
    EXPECT_EQ(get_section_vram(main_row), 0x80016B20u);
    FuncEntry entry{};
    EXPECT_TRUE(get_section_function_address(main_row, 0x9FFD8, entry));
    EXPECT_EQ(entry.func, fn<3>);
    EXPECT_FALSE(get_section_function_address(main_row, 0x9FFDC, entry));
    EXPECT_FALSE(get_section_function_address(main_row, 0xE7E10, entry));
    EXPECT_FALSE(get_section_function_address(99, 0, entry));
    EXPECT_EQ(get_patch_function_address(0x13B70, 0x80016B20 + 0xE7E00), fn<4>);
    EXPECT_EQ(get_patch_function_address(0x13B74, 0x80016B20), nullptr);
    EXPECT_EQ(get_section_relocs(99).count, 0u);
}

TEST(Sections, NameTablesKeepTheFirstRegistration) {
    register_base_export("recomp_test_export", fn<20>);
    register_base_export("recomp_test_export", fn<21>);
    EXPECT_EQ(get_base_export("recomp_test_export"), fn<20>);
    EXPECT_EQ(get_base_export("missing"), nullptr);
    const char* events[] = {"on_init", "on_frame", nullptr};
    register_base_events(events);
    EXPECT_EQ(get_base_event_index("on_frame"), 1u);
    EXPECT_EQ(get_base_event_index("on_quit"), 0xFFFFFFFFu);
    EXPECT_EQ(get_base_event_count(), 2u);
}
