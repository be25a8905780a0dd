/*
 * Tests how a mod context finds, opens and orders mods: scanning a mods folder, reading files from
 * zip and loose-folder mods, limiting manifest size, and applying and saving the mod list. Tests
 * build the folder with the fixture writers, run `scan_mods_folder` (directly or through
 * `open_mods`), and then check the opened mods, the errors returned and the files written under
 * the temporary settings root. `load_mods_config` must follow the scan for the saved order and
 * enabled set to apply. Saves are deferred, so some tests sleep and then check that only one write
 * happened.
 */
#include "mod_fixture.h"
#include "mods/file_handle.h"
#include "mods/mod_context.h"
#include "zip_writer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <optional>
#include <chrono>
#include <thread>

using namespace recomp::mods;
using namespace vurk::testing;

namespace {

// Splits on '\n' and sorts, because the scan visits directory entries in no fixed order. A
// trailing newline yields no empty last line, since the loop stops once `start` reaches the end.
// Text without a newline becomes a single line, because `substr` clamps the npos length.
std::vector<std::string> sorted_lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// A folder of mods of every kind the scan meets.
void fill_mods_folder(const TempSettings& s) {
    // Expected outcomes: alpha opens with a thumbnail; beta is a folder mod carrying symbols; copy
    // repeats alpha's id; nomanifest has no mod.json.
    write_zip_mod(s.mods() / "alpha.mgm", {{"mod.json", manifest_json("alpha")}, {"thumb.png", "PNG"}});
    write_folder_mod(s.mods() / "beta", {{"mod.json", manifest_json("beta")}, {"mod_syms.bin", "syms"}});
    write_zip_mod(s.mods() / "copy.mgm", {{"mod.json", manifest_json("alpha")}});
    write_zip_mod(s.mods() / "nomanifest.mgm", {{"readme.txt", "hi"}});
    // The extension match is case-sensitive, so "CASE.MGM" is skipped as a non-mod.
    write_zip_mod(s.mods() / "CASE.MGM", {{"mod.json", manifest_json("upper")}});
    // The name ends in .mgm but the contents are not an archive, so opening it fails with
    // InvalidZip.
    write_text(s.mods() / "broken.mgm", "PK this is no zip");
    write_text(s.mods() / "notes.txt", "notes");
    // For a name that is only ".mgm", `std::filesystem` treats the whole name as the stem and the
    // extension as empty, so it is skipped.
    write_text(s.mods() / ".mgm", "");
}

// A context for "zandrel" with the mods of the folder opened and the mod list applied.
void open_mods(ModContext& context, const TempSettings& s) {
    context.register_game("zandrel");
    context.set_mods_config_path(s.root() / "mods.json");
    ::testing::internal::CaptureStdout();
    // The scan prints a line per entry; capturing stdout keeps that out of the test log.
    context.scan_mods_folder(s.mods());
    ::testing::internal::GetCapturedStdout();
    // Called after the scan, so the saved order and enabled set apply to mods that are already
    // open.
    context.load_mods_config();
}

}  // namespace

TEST(ModScan, OpensCandidatesAndReportsFailuresWithoutGame) {
    TempSettings s;
    fill_mods_folder(s);
    ModContext context;
    ::testing::internal::CaptureStdout();
    // No game is registered in this test, so no mod can open.
    const auto errors = context.scan_mods_folder(s.mods());
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Eight lines are expected: one "Opening" per .mgm or folder candidate, including the broken
    // and manifest-less ones, and one "Skipping" per other entry.
    EXPECT_EQ(sorted_lines(out), (std::vector<std::string>{
                                     "Opening mod alpha", "Opening mod beta", "Opening mod broken",
                                     "Opening mod copy", "Opening mod nomanifest", "Skipping non-mod .mgm",
                                     "Skipping non-mod CASE.MGM", "Skipping non-mod notes.txt"}));
    // With no game registered, every mod with a manifest is for "a different game".
    EXPECT_EQ(context.num_opened_mods(), 0u);
    std::map<std::string, std::pair<ModOpenError, std::string>> by_file;
    for (const auto& e : errors) by_file[e.mod_path.filename().string()] = {e.error, e.error_param};
    // Five errors are expected, one per opened candidate; the three skipped entries report
    // nothing.
    EXPECT_EQ(by_file.size(), 5u);
    EXPECT_EQ(by_file["broken.mgm"].first, ModOpenError::InvalidZip);
    EXPECT_EQ(by_file["nomanifest.mgm"].first, ModOpenError::NoManifest);
    // The WrongGame error carries "zandrel" as its parameter.
    EXPECT_EQ(by_file["beta"], std::make_pair(ModOpenError::WrongGame, std::string("zandrel")));
    // alpha and its copy: whichever comes first is for another game, the other a duplicate.
    const auto a = by_file["alpha.mgm"], c = by_file["copy.mgm"];
    // The duplicate check only sees mods with the same id, so which of the two files counts as the
    // duplicate depends on scan order.
    EXPECT_TRUE((a.first == ModOpenError::WrongGame && c == std::make_pair(ModOpenError::DuplicateMod, std::string("alpha"))) ||
                (c.first == ModOpenError::WrongGame && a == std::make_pair(ModOpenError::DuplicateMod, std::string("alpha"))));
}

TEST(ModScan, OpensModsOfARegisteredGame) {
    TempSettings s;
    fill_mods_folder(s);
    ModContext context;
    context.register_game("zandrel");
    ::testing::internal::CaptureStdout();
    const auto errors = context.scan_mods_folder(s.mods());
    ::testing::internal::GetCapturedStdout();
    // Only alpha and beta open: copy is refused as a duplicate, and broken and nomanifest fail to
    // open.
    ASSERT_EQ(context.num_opened_mods(), 2u);
    EXPECT_EQ(errors.size(), 3u);  // the duplicate, the broken archive, the one without manifest
    const auto alpha = context.get_mod_details("alpha");
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->display_name, "alpha mod");
    EXPECT_TRUE(alpha->runtime_toggleable);
    EXPECT_EQ(context.get_mod_thumbnail("alpha"), (std::vector<uint8_t>{'P', 'N', 'G'}));
    const auto beta = context.get_mod_details("beta");
    ASSERT_TRUE(beta);
    EXPECT_FALSE(beta->runtime_toggleable);  // it carries code
    EXPECT_EQ(context.get_mod_id_from_path("beta"), "beta");
    // An unknown id gives `size_t(-1)`, not an exception.
    EXPECT_EQ(context.get_mod_order_index_by_id("nope"), size_t(-1));
    EXPECT_TRUE(context.get_mod_thumbnail("nope").empty());
    // An index the order does not hold has no place (hook and event sorting ask before any order is read).
    EXPECT_EQ(context.get_mod_order_index(7), size_t(-1));
    // Even a fresh context with no order read answers `size_t(-1)` instead of indexing an empty
    // order.
    EXPECT_EQ(ModContext().get_mod_order_index(0), size_t(-1));
}

TEST(ModFiles, ZipAndFolderFormsReadTheSame) {
    TempSettings s;
    // The same three files, including an empty one and one in a subdirectory, go into both forms
    // so that the loop below can run identical checks on each.
    const std::vector<ModFile> files = {{"mod.json", manifest_json("m")}, {"sub/data.bin", "payload"}, {"empty", ""}};
    write_zip_mod(s.root() / "m.mgm", files);
    write_folder_mod(s.root() / "m", files);
    // This creates a directory named like a file inside the folder mod; `file_exists` must not
    // count it.
    write_folder_mod(s.root() / "m" / "dir.json", {{"x", "y"}});
    ModOpenError e1, e2;
    ZipModFileHandle zip(s.root() / "m.mgm", e1);
    LooseModFileHandle folder(s.root() / "m", e2);
    ASSERT_EQ(e1, ModOpenError::Good);
    ASSERT_EQ(e2, ModOpenError::Good);
    for (ModFileHandle* h : {static_cast<ModFileHandle*>(&zip), static_cast<ModFileHandle*>(&folder)}) {
        bool found = false;
        EXPECT_EQ(h->read_file("sub/data.bin", found), (std::vector<uint8_t>{'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
        EXPECT_TRUE(found);
        EXPECT_TRUE(h->read_file("empty", found).empty());
        EXPECT_TRUE(found);
        // Lookups are case-sensitive: "MOD.JSON" is not found, and `found` is cleared.
        EXPECT_TRUE(h->read_file("MOD.JSON", found).empty());
        EXPECT_FALSE(found);
        EXPECT_FALSE(h->file_exists("dir.json"));
        // A relative path must not reach outside the mod, even though the target exists next to
        // it.
        EXPECT_FALSE(h->file_exists("../m.mgm"));
    }
    ModOpenError e3, e4;
    ZipModFileHandle missing(s.root() / "absent.mgm", e3);
    // A zip archive opened as a folder mod is reported as neither a file nor a folder of the
    // expected kind.
    LooseModFileHandle not_folder(s.root() / "m.mgm", e4);
    EXPECT_EQ(e3, ModOpenError::FileError);
    EXPECT_EQ(e4, ModOpenError::NotAFileOrFolder);
}

TEST(ModFiles, AManifestIsReadOnlyUpToItsBound) {
    // A valid manifest padded with blanks to the given size.
    auto manifest_of_size = [](size_t size) {
        std::string text = manifest_json("big");
        // The blank padding keeps the JSON valid while making it any size, and it compresses well,
        // so the archive stays small.
        text.resize(size, ' ');
        return text;
    };
    // A deflated archive whose central directory may state another size for mod.json than it holds.
    auto zip_with_manifest = [](const std::string& text, std::optional<uint32_t> stated_size) {
        ZipOffsets at;
        auto zip = write_zip({{"mod.json", bytes_of(text), 8}}, {}, &at);
        // In the ZIP central directory header, offset 24 holds the 4-byte uncompressed size;
        // overwriting it makes the entry claim a size other than what it inflates to. Method 8 in
        // `write_zip` is deflate.
        if (stated_size) std::memcpy(zip.data() + at.central_entries[0] + 24, &*stated_size, 4);
        return zip;
    };
    // The detail strings below describe this bound as 4 MiB; the cases test exactly the bound and
    // one byte past it.
    const size_t bound = max_manifest_size;
    struct Case {
        const char* what;
        bool zip;
        std::string text;
        std::optional<uint32_t> stated_size;  // zip only: replaces the true size in the directory
        ModOpenError result;
        const char* detail;
    };
    const Case cases[] = {
        {"a zip bomb: a few KiB inflating past the bound", true, manifest_of_size(bound + 1), {},
         ModOpenError::FileError, "mod.json is larger than 4 MiB"},
        {"an entry that states less than it inflates to", true, manifest_of_size(bound + 1), 4096,
         ModOpenError::FileError, "mod.json cannot be read"},
        {"a zip manifest of exactly the bound", true, manifest_of_size(bound), {}, ModOpenError::Good, ""},
        {"a loose manifest one byte past the bound", false, manifest_of_size(bound + 1), {},
         ModOpenError::FileError, "mod.json is larger than 4 MiB"},
        {"a loose manifest of exactly the bound", false, manifest_of_size(bound), {}, ModOpenError::Good, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own settings root and context, so one case's file or opened mod
        // cannot affect another.
        TempSettings s;
        const auto path = s.mods() / (c.zip ? "big.mgm" : "big");
        if (c.zip) {
            const auto zip = zip_with_manifest(c.text, c.stated_size);
            if (!c.stated_size) {
                // Checked only when the size is unpatched: the stored data is far smaller than the
                // manifest it inflates to.
                EXPECT_LT(zip.size(), 64u * 1024) << "the archive is small; only its content is large";
            }
            vurk::test::write_bytes(path, zip);
        } else {
            write_folder_mod(path, {{"mod.json", c.text}});
        }
        ModContext context;
        context.register_game("zandrel");
        std::string detail;
        // The expected result is the same for both forms at the same size, and so is the detail
        // message.
        EXPECT_EQ(context.open_mod_from_path(path, detail, {}, true), c.result);
        EXPECT_EQ(detail, c.detail);
        EXPECT_EQ(context.num_opened_mods(), c.result == ModOpenError::Good ? 1u : 0u);
    }
}

TEST(ModList, OrderEnablingAndDependencies) {
    TempSettings s;
    write_folder_mod(s.mods() / "a", {{"mod.json", manifest_json("a", "zandrel", "\"dependencies\": [\"b\"]")}});
    write_folder_mod(s.mods() / "b",
                     {{"mod.json", manifest_json("b", "zandrel", "\"dependencies\": [\"c\", \"ghost\"], "
                                                                 "\"enabled_by_default\": false")}});
    write_folder_mod(s.mods() / "c", {{"mod.json", manifest_json("c", "zandrel", "\"enabled_by_default\": false")}});
    write_folder_mod(s.mods() / "d", {{"mod.json", manifest_json("d")}});
    // The list has trailing text after the JSON object, and its game mode is a number instead of a
    // string; the rest of the list is still expected to apply.
    write_text(s.root() / "mods.json",
               R"({"enabled_mods": ["a"], "mod_order": ["c", "b", "a"], "latest_game_mode": 7} trailing text)");
    ModContext context;
    // The file's game mode, not a text, replaces what the context held before.
    context.set_latest_game_mode("stale");
    open_mods(context, s);

    // d is not listed, so it comes first and is enabled by default.
    std::vector<std::string> order;
    for (const auto& d : context.get_mod_details_for_game("")) order.push_back(d.mod_id);
    // An empty game id gives the details of all games' mods. d is absent from mod_order, so it is
    // placed ahead of the listed c, b, a.
    EXPECT_EQ(order, (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_TRUE(context.is_mod_enabled("a"));
    EXPECT_TRUE(context.is_mod_enabled("d"));
    EXPECT_FALSE(context.is_mod_enabled("b"));
    // b is not enabled itself, but a depends on it, so it counts as auto-enabled. c and the
    // unopened "ghost" follow through b's own dependencies.
    EXPECT_TRUE(context.is_mod_auto_enabled("b"));
    EXPECT_TRUE(context.is_mod_auto_enabled("c"));
    EXPECT_TRUE(context.is_mod_auto_enabled("ghost"));
    EXPECT_EQ(context.get_latest_game_mode(), "");

    // Disabling a removes the dependency chain, so b and ghost lose their auto-enabled state.
    context.enable_mod("a", false, false);
    EXPECT_FALSE(context.is_mod_auto_enabled("b"));
    EXPECT_FALSE(context.is_mod_auto_enabled("ghost"));

    context.register_blocked_mod("d", ModBlockReason::VersionHasIssues, Version{1, 0, 0, ""});
    // A blocked mod's enabled flag is not changed by `enable_mod`.
    context.enable_mod("d", false, false);
    EXPECT_TRUE(context.is_mod_enabled("d"));  // blocked: neither enabled nor disabled

    // Index 9 is past the end of the four-mod order, and d lands last.
    context.set_mod_index("", "d", 9);
    order.clear();
    for (const auto& d : context.get_mod_details_for_game("zandrel")) order.push_back(d.mod_id);
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a", "d"}));
}

TEST(ModList, UnreadableListFallsBackToItsBackup) {
    TempSettings s;
    write_folder_mod(s.mods() / "a", {{"mod.json", manifest_json("a", "zandrel", "\"enabled_by_default\": false")}});
    write_folder_mod(s.mods() / "b", {{"mod.json", manifest_json("b")}});
    // The primary list is unparsable, so every value checked below must come from the ".bak".
    write_text(s.root() / "mods.json", "{ broken");
    write_text(s.root() / "mods.json.bak",
               R"({"enabled_mods": ["a"], "mod_order": ["b", "a"], "latest_game_mode": "from backup"})");
    ModContext context;
    open_mods(context, s);
    EXPECT_EQ(context.get_latest_game_mode(), "from backup");
    // a is enabled from the list even though its manifest disables it by default.
    EXPECT_TRUE(context.is_mod_enabled("a"));
    EXPECT_FALSE(context.is_mod_enabled("b"));  // listed in the order, so its default does not apply
    EXPECT_EQ(context.get_mod_order_index_by_id("b"), 0u);
}

TEST(ModList, ChangesAreSavedOnceAfterABurst) {
    TempSettings s;
    write_folder_mod(s.mods() / "a",
                     {{"mod.json", manifest_json("a", "zandrel",
                                                 "\"config_schema\": {\"options\": [{\"id\": \"n\", \"name\": \"N\", "
                                                 "\"type\": \"Number\", \"precision\": 1}]}")}});
    write_folder_mod(s.mods() / "b", {{"mod.json", manifest_json("b")}});
    const auto list = s.root() / "mods.json";
    {
        ModContext context;
        open_mods(context, s);
        // Opening and loading alone write nothing; the list appears only after a change.
        EXPECT_FALSE(std::filesystem::exists(list));

        context.set_mod_index("", "b", 0);
        context.set_latest_game_mode("mode1");
        context.set_mod_config_value_by_id("a", "n", 1.5);
        // Two config sets, an order change and a game-mode change fall within one burst; the
        // checks below expect a single save with the last value, 2.5.
        context.set_mod_config_value_by_id("a", "n", 2.5);
        // The sleep outlasts the save delay. A second write would have moved the first file to
        // ".bak", which is checked next.
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        ASSERT_TRUE(std::filesystem::exists(list));
        EXPECT_FALSE(std::filesystem::exists(list.string() + ".bak"));  // one write only
        const auto saved = nlohmann::json::parse(read_text(list));
        EXPECT_EQ(saved["latest_game_mode"], "mode1");
        EXPECT_EQ(saved["mod_order"], (nlohmann::json{"b", "a"}));
        EXPECT_FALSE(std::filesystem::exists(s.root() / "mod_config" / "a.json.bak"));
        const auto config = nlohmann::json::parse(read_text(s.root() / "mod_config" / "a.json"));
        EXPECT_DOUBLE_EQ(config["storage"]["n"].get<double>(), 2.5);

        // Written with four spaces, members in key order, no newline at the end.
        EXPECT_EQ(read_text(list).substr(0, 23), "{\n    \"enabled_mods\": [");
        EXPECT_NE(read_text(list).back(), '\n');
    }
    // The next run reads back what was saved.
    ModContext again;
    open_mods(again, s);
    EXPECT_EQ(again.get_latest_game_mode(), "mode1");
    EXPECT_EQ(again.get_mod_order_index_by_id("b"), 0u);
    EXPECT_DOUBLE_EQ(std::get<double>(again.get_mod_config_value_by_id("a", "n")), 2.5);
}

TEST(ModList, ASaveOwnsWhatItWritesAndRefusedValuesAreNotSaved) {
    TempSettings s;
    const std::string options =
        "\"config_schema\": {\"options\": [{\"id\": \"n\", \"name\": \"N\", \"type\": \"Number\", "
        "\"precision\": 1}, {\"id\": \"t\", \"name\": \"T\", \"type\": \"String\"}]}";
    write_folder_mod(s.mods() / "a", {{"mod.json", manifest_json("a", "zandrel", options)}});
    write_folder_mod(s.mods() / "b", {{"mod.json", manifest_json("b", "zandrel", options)}});
    const auto a_file = s.root() / "mod_config" / "a.json";
    const auto b_file = s.root() / "mod_config" / "b.json";
    ModContext context;
    open_mods(context, s);

    // Values of another kind, or text that is not UTF-8, are refused and queue no save.
    EXPECT_FALSE(context.set_mod_config_value_by_id("a", "n", std::string("1.5")));
    EXPECT_FALSE(context.set_mod_config_value_by_id("a", "t", 7.0));
    EXPECT_FALSE(context.set_mod_config_value_by_id("a", "t", std::string("\xC3")));
    EXPECT_FALSE(context.set_mod_config_value_by_id("ghost", "n", 1.0));
    // This waits long enough for a queued save to land; no file means the refused sets queued
    // nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_FALSE(std::filesystem::exists(a_file));

    // Once a's file is written, a rescan closes every mod and frees their configurations (the
    // new mods outgrow the old list's storage) while b's file still waits to be written: b's
    // save must not depend on its configuration.
    context.get_mod_config("a")->on_saved = [&] {
        for (char id = 'c'; id <= 'p'; ++id) {
            write_folder_mod(s.mods() / std::string(1, id), {{"mod.json", manifest_json(std::string(1, id))}});
        }
        // This runs inside the save hook, so the rescan happens while b's queued write still
        // refers to a configuration that the rescan frees.
        context.scan_mods_folder(s.mods());
    };
    ASSERT_TRUE(context.set_mod_config_value_by_id("a", "t", std::string("caf\xC3\xA9")));
    ASSERT_TRUE(context.set_mod_config_value_by_id("b", "n", 2.5));
    // The file appears by a rename once it is whole.
    for (int i = 0; i < 200 && !std::filesystem::exists(b_file); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(std::filesystem::exists(b_file));
    // a's accepted text is saved as set.
    EXPECT_EQ(nlohmann::json::parse(read_text(a_file))["storage"]["t"], "caf\xC3\xA9");
    const auto saved = nlohmann::json::parse(read_text(b_file));
    EXPECT_EQ(saved["mod_id"], "b");
    EXPECT_DOUBLE_EQ(saved["storage"]["n"].get<double>(), 2.5);
}
