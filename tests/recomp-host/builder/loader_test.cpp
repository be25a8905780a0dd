// Loading the hand-written test game and its broken variants in this process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "builder/game_abi.h"
#include "builder/loader.h"
#include "fixtures/own_process.h"
#include "recomp/entry_points.h"
#include "recomp/sections.h"
#include "rom/payload.h"

namespace {

// Builds the full path of a test library: "vurk_test_game_eu" gives TEST_GAME_DIR +
// "/vurk_test_game_eu.so". The expected error texts are built from this same string, so the loader
// has to report the path exactly as it was given.
std::string game(const char* name) { return std::string(TEST_GAME_DIR) + "/" + name + ".so"; }

// The loader only hands the table on; the test games call nothing through it while loading.
void unused_host_function() {}
vurk::HostFunctionTable host() {
    // The vector is static, so it is built once and outlives every call that hands the loader a
    // table made from it; it has exactly VURK_HOST_FUNCTION_COUNT entries, all pointing at the
    // empty function.
    static const std::vector<vurk_host_function> table(VURK_HOST_FUNCTION_COUNT, &unused_host_function);
    return table;
}

// Each broken variant has to be refused with its exact message. The abi, size and null variants
// all share one text, while the class mismatch and the missing export each have their own.
TEST(Loader, RefusesEveryLibraryThatCannotServeThisHost) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"vurk_test_game_abi6", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_abi8", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_size80", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_size96", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_null", " was built for another engine (ABI mismatch)"},
        {"vurk_test_game_eu", " is for code class eu, not us"},
        {"vurk_test_game_noexport", " has no vurk_game_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        EXPECT_FALSE(vurk::load_game_library(game(c.name), "us", host(), error));
        EXPECT_EQ(error, game(c.name) + c.text);
    }
    // Refusals must leave no state behind: no descriptor is recorded and neither code class gets a
    // payload.
    EXPECT_EQ(vurk::loaded_game_descriptor(), nullptr);
    EXPECT_EQ(vurk::find_payload("us"), nullptr);
    EXPECT_EQ(vurk::find_payload("eu"), nullptr);

    std::string error;
    const std::string missing = game("no_such_game");
    // A file that does not exist fails inside dlopen. Only the prefix is checked, through
    // rfind(..., 0) == 0, because the rest of the text comes from the system's loader.
    EXPECT_FALSE(vurk::load_game_library(missing, "us", host(), error));
    EXPECT_EQ(error.rfind("cannot load " + missing + ": dlopen failed: ", 0), 0u) << error;

    // A bare name is the file in the current folder, not one the system's loader searches for.
    std::filesystem::current_path(TEST_GAME_DIR);
    // The eu variant opens and is then refused on its class, which shows that the bare name
    // reached the file in TEST_GAME_DIR. The error keeps the name as it was given. The changed
    // current path lasts for the rest of the process.
    EXPECT_FALSE(vurk::load_game_library("vurk_test_game_eu.so", "us", host(), error));
    EXPECT_EQ(error, "vurk_test_game_eu.so is for code class eu, not us");
}

// A library is accepted once per process and never unloaded, so a case that accepts one runs in
// a child process of its own.
void accepted_library_becomes_the_payload_of_its_class() {
    // The string is seeded with a marker so the test can see that a successful load leaves the
    // error untouched.
    std::string error = "untouched";
    ASSERT_TRUE(vurk::load_game_library(game("vurk_test_game"), "us", host(), error));
    EXPECT_EQ(error, "untouched");

    const GameDescriptor* d = vurk::loaded_game_descriptor();
    ASSERT_NE(d, nullptr);
    const vurk::CodeClassPayload* p = vurk::find_payload("us");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->code_class, "us");
    // The section and overlay index tables are the library's own pointers, shared rather than
    // copied. Their counts, 2 and 1, come from the test game.
    EXPECT_EQ(p->sections, d->sections);
    EXPECT_EQ(p->section_count, 2u);
    EXPECT_EQ(p->overlay_index, d->overlay_index);
    EXPECT_EQ(p->overlay_index_count, 1u);
    EXPECT_EQ(p->boot_entry, d->boot_entry);
    // The rows are the host's own copy, not the library's.
    ASSERT_EQ(p->overlay_row_count, 1u);
    EXPECT_NE(p->overlay_rows, d->overlay_rows);
    EXPECT_STREQ(p->overlay_rows[0].name, "frontend");
    EXPECT_EQ(p->overlay_rows[0].code_rom, 0x200000u);
    EXPECT_EQ(p->overlay_rows[0].vram, 0x80400000u);
    EXPECT_EQ(vurk::find_payload("eu"), nullptr);

    // The boot thread hands the library the runtime's section addresses.
    recomp::register_section_tables({static_cast<recomp::SectionTableEntry*>(d->sections), 2, 2},
                                    {d->overlay_index, d->overlay_index_count});
    // The tables are registered before init_overlays runs. The library's slot stays null until
    // publish_section_table writes the runtime's load addresses into it.
    recomp::init_overlays();
    ASSERT_NE(d->section_address_slot, nullptr);
    EXPECT_EQ(*d->section_address_slot, nullptr);
    vurk::publish_section_table();
    EXPECT_EQ(*d->section_address_slot, recomp::section_load_addresses());
}

TEST(Loader, AcceptedLibraryBecomesThePayloadOfItsClass) {
    vurk::test::expect_in_own_process(accepted_library_becomes_the_payload_of_its_class);
}

void row_count_without_rows_gives_no_rows() {
    std::string error;
    // The norows variant must end with no overlay rows at all, meaning a null pointer and a count
    // of zero together.
    ASSERT_TRUE(vurk::load_game_library(game("vurk_test_game_norows"), "us", host(), error)) << error;
    const vurk::CodeClassPayload* p = vurk::find_payload("us");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->overlay_rows, nullptr);
    EXPECT_EQ(p->overlay_row_count, 0u);
}

TEST(Loader, RowCountWithoutRowsGivesNoRows) {
    vurk::test::expect_in_own_process(row_count_without_rows_gives_no_rows);
}

TEST(Loader, NothingLoadsWithoutAWholeHostTable) {
    // The table is one entry short, with every entry a copy of the full table's first.
    const std::vector<vurk_host_function> short_table(VURK_HOST_FUNCTION_COUNT - 1, host()[0]);
    // An empty table and a short one are both refused before the library is used. Each message
    // gives the count, e.g. "has 0 of N entries".
    for (const vurk::HostFunctionTable table : {vurk::HostFunctionTable{}, vurk::HostFunctionTable(short_table)}) {
        std::string error;
        EXPECT_FALSE(vurk::load_game_library(game("vurk_test_game"), "us", table, error));
        EXPECT_EQ(error, "cannot load " + game("vurk_test_game") + ": the host function table has " +
                             std::to_string(table.size()) + " of " + std::to_string(VURK_HOST_FUNCTION_COUNT) +
                             " entries");
    }
    // A code class maps to a bare file name, so eu gives vurk2_game_eu.so.
    EXPECT_EQ(vurk::game_library_path("eu"), "vurk2_game_eu.so");
}

}  // namespace
