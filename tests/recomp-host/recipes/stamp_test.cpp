// The stamp beside a built library, the resource hash in its key, and the decision whether a
// library can be used without a build.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "fixtures/romgen.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "recipes/files.h"
#include "recipes/stamp.h"
#include "rom/recipe.h"
#include "rom/release.h"

namespace vurk {
namespace {

namespace fs = std::filesystem;
using romgen::TestInstall;

constexpr unsigned abi = 7;

using test::write_text;

// Entry 0 of the release table stands for the "us" code class (its key reads class=us); entry 1 is
// used below only to get a key of another class.
const VersionInfo& us() { return release_table()[0]; }
const VersionInfo& eu() { return release_table()[1]; }

// A throw-away resources folder with a complete "us" recipe, made current for the process.
struct Resources {
    // Each Resources gets its own install; its constructor adds a "us" recipe and sets the folder,
    // and its destructor sets an empty folder so the process-wide setting no longer names this
    // install once it is gone.
    TestInstall install{"stamp"};
    Resources() {
        install.add_recipe("us", {"vurk2"});
        set_resources_folder(install.resources(), false);
    }
    ~Resources() { set_resources_folder({}, false); }
    // The stamp of this library is this path plus ".stamp", as FormatOfBothLines checks.
    fs::path library() const { return install.root() / "game" / "vurk2_game_us.so"; }
    // A library with a stamp as the build writes it.
    void build(const std::string& key, const std::string& bytes = "library bytes") const {
        // The library is written first and its line is then hashed from the same bytes, so the
        // stamp matches the file as written; the key already ends in a line feed, which makes the
        // stamp two lines.
        write_text(library(), bytes);
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        write_text(stamp_path(library()), key + library_line(data));
    }
};

TEST(Stamp, FormatOfBothLines) {
    Resources r;
    // hash_text pads to 16 lowercase hex digits: 0xBEEF gives twelve zeros and then "beef".
    EXPECT_EQ(hash_text(0xBEEF), "000000000000beef");
    EXPECT_EQ(stamp_path("/x/vurk2_game_us.so"), fs::path("/x/vurk2_game_us.so.stamp"));

    // The vurk2.xxh3 release value becomes the rom= field of the key.
    r.install.write_release_values("vurk2.xxh3 = 00000000deadbeef\n");
    load_release_values(r.install.resources() / "releases.txt");
    const std::string key = library_inputs_key(us(), abi);
    // Fields come in a fixed order (abi, class, the 16-digit resources hash res, rom) and the key
    // ends with a line feed.
    EXPECT_TRUE(std::regex_match(key, std::regex("abi=7 class=us res=[0-9a-f]{16} rom=00000000deadbeef\n"))) << key;
    load_release_values(r.install.root() / "none.txt");

    // The library line against the system's own hash tool.
    r.build(key, "0123456789");
    const std::string expected = "lib=" + romgen::tool_hashes(r.library()).xxh3 + " size=10\n";
    std::vector<std::uint8_t> bytes;
    // The bytes are read back from disk so that library_line hashes the stored file, not the
    // string given to build.
    ASSERT_TRUE(read_rom_file(r.library(), bytes));
    EXPECT_EQ(library_line(bytes), expected);
}

TEST(Stamp, CheckReasons) {
    // Several cases share each of these two reasons; an empty reason means the library can be used
    // as it is.
    const std::string other = "the game library was built from other inputs (app update, other ROM or recipe)";
    const std::string damaged = "the game library does not match its manifest (damaged or incomplete)";
    struct Case {
        const char* what;
        std::function<void(const Resources&, const std::string& key)> make;
        std::string reason;
    };
    // Every case starts from a fresh Resources, and its make step sets up the library and stamp
    // against the current key.
    const std::vector<Case> cases = {
        {"current", [](auto& r, auto& key) { r.build(key); }, ""},
        {"stamp without library",
         [](auto& r, auto& key) {
             // A stamp without its library is reported as a missing library, not as a damaged one.
             r.build(key);
             fs::remove(r.library());
         },
         "no game library yet"},
        {"no stamp", [](auto& r, auto& key) {
             r.build(key);
             fs::remove(stamp_path(r.library()));
         },
         "no manifest next to the game library"},
        {"empty stamp", [](auto& r, auto& key) {
             r.build(key);
             // An empty stamp gives the same reason as no stamp at all.
             write_text(stamp_path(r.library()), "");
         },
         "no manifest next to the game library"},
        {"other ABI", [](auto& r, auto&) { r.build(library_inputs_key(us(), 6)); }, other},
        {"inputs key only", [](auto& r, auto& key) {
             r.build(key);
             // Only the key line, with no library line, counts as damaged.
             write_text(stamp_path(r.library()), key);
         },
         damaged},
        {"trailing space", [](auto& r, auto& key) {
             r.build(key);
             std::string s = key + library_line(std::vector<std::uint8_t>{'a'});
             write_text(r.library(), "a");
             // The space goes just before the final line feed, so the lines are compared exactly
             // and trailing blanks are not trimmed.
             s.insert(s.size() - 1, " ");
             write_text(stamp_path(r.library()), s);
         },
         damaged},
        {"no final line feed", [](auto& r, auto& key) {
             std::string s = key + library_line(std::vector<std::uint8_t>{'a'});
             write_text(r.library(), "a");
             // Dropping the last line feed also makes the stamp count as damaged.
             s.pop_back();
             write_text(stamp_path(r.library()), s);
         },
         damaged},
        {"CR LF lines", [](auto& r, auto& key) {
             // Both lines end in "\r\n": the key loses its "\n" and gets "\r\n", and a "\r" goes
             // before the final "\n" of the library line; this stamp is accepted.
             std::string s = key.substr(0, key.size() - 1) + "\r\n" + library_line(std::vector<std::uint8_t>{'a'});
             s.insert(s.size() - 1, "\r");
             write_text(r.library(), "a");
             write_text(stamp_path(r.library()), s);
         },
         ""},
        {"library one byte short", [](auto& r, auto& key) {
             // The stamp records 6 bytes but the file has 5, so the size check fails.
             r.build(key, "abcdef");
             write_text(r.library(), "abcde");
         },
         damaged},
        {"same size, other bytes", [](auto& r, auto& key) {
             r.build(key, "abcdef");
             // The size still matches, so only the hash can tell these bytes apart.
             write_text(r.library(), "abcdeX");
         },
         damaged},
        {"library is a folder", [](auto& r, auto& key) {
             // The stamp is written before the folder takes the library's place, so the failure
             // comes from reading the library.
             write_text(stamp_path(r.library()), key + "lib=0000000000000000 size=0\n");
             fs::create_directories(r.library());
         },
         "the game library cannot be read"},
    };
    for (const auto& c : cases) {
        Resources r;
        // The key is computed after this case's Resources is made, so its res= field reflects this
        // install.
        const std::string key = library_inputs_key(us(), abi);
        c.make(r, key);
        EXPECT_EQ(check_library_stamp(r.library(), key), c.reason) << c.what;
    }
}

TEST(Stamp, ResourceHashCoversTheToolFoldersOnly) {
    Resources r;
    const fs::path res = r.install.resources();
    write_text(res / "sdk" / "include" / "a.h", "int a;\n");
    write_text(res / "tools" / "Mipsgen", "tool");
    // The base hash covers one sdk header and one tools file; each change below is compared with
    // it.
    const std::uint64_t base = hash_resources();

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
        bool changes;
    };
    // Each change is made, compared and then undone, so every case is measured against the same
    // base. Hidden files, the ui and toolchain folders, empty folders and symbolic links leave the
    // hash as it is. A new empty file, new content, a rename or a file under classes changes it.
    const std::vector<Change> changes = {
        {"hidden file under tools", [&] { write_text(res / "tools" / ".cache", "x"); },
         [&] { fs::remove(res / "tools" / ".cache"); }, false},
        {"file in ui", [&] { write_text(res / "ui" / "x.rml", "x"); }, [&] { fs::remove_all(res / "ui"); }, false},
        {"file in toolchain", [&] { write_text(res / "toolchain" / "clang", "x"); },
         [&] { fs::remove_all(res / "toolchain"); }, false},
        {"empty folder", [&] { fs::create_directories(res / "sdk" / "empty"); },
         [&] { fs::remove(res / "sdk" / "empty"); }, false},
        {"link to a file", [&] { fs::create_symlink(res / "tools" / "Mipsgen", res / "sdk" / "link"); },
         [&] { fs::remove(res / "sdk" / "link"); }, false},
        {"new file", [&] { write_text(res / "sdk" / "b.h", ""); }, [&] { fs::remove(res / "sdk" / "b.h"); }, true},
        {"changed content", [&] { write_text(res / "tools" / "Mipsgen", "tool2"); },
         [&] { write_text(res / "tools" / "Mipsgen", "tool"); }, true},
        {"renamed file", [&] { fs::rename(res / "sdk" / "include" / "a.h", res / "sdk" / "include" / "c.h"); },
         [&] { fs::rename(res / "sdk" / "include" / "c.h", res / "sdk" / "include" / "a.h"); }, true},
        {"recipe file", [&] { write_text(res / "classes" / "us" / "blob.txt", "versions = x\n"); }, [] {}, true},
    };
    for (const auto& c : changes) {
        c.make();
        EXPECT_EQ(hash_resources() != base, c.changes) << c.what;
        c.undo();
    }

    // Another spelling of the same folder gives the same key.
    const std::uint64_t now = hash_resources();
    // A spelling with "..", "." and a trailing separator that names the same folder must not
    // change the hash.
    set_resources_folder(res / "sdk" / ".." / "." / "", false);
    EXPECT_EQ(hash_resources(), now);
    const fs::path here = fs::current_path();
    // The relative folder "resources" is resolved against the working directory, which is set to
    // the install root here.
    fs::current_path(r.install.root());
    set_resources_folder("resources", false);
    EXPECT_EQ(hash_resources(), now);
    // The working directory belongs to the whole process, so it is put back for the tests that
    // follow.
    fs::current_path(here);
}

// The glue a library was compiled against is part of its inputs: a library whose translated code
// called the entry, memcpy, memset and frame-time writer slots in their older forms (the RDRAM
// base alone, or an answer as the function's result) is built again, though the ABI version is
// the same.
TEST(Stamp, ALibraryBuiltAgainstTheOlderSlotFormsIsBuiltAgain) {
    TestInstall install("old-glue");
    const fs::path res = install.resources();
    // The resources are emptied and then filled only with the assembled sdk and classes folders.
    fs::remove_all(res);
    fs::create_directories(res);
    // The glue and recipes as the host assembles them beside itself.
    for (const char* sub : {"sdk", "classes"})
        fs::copy(fs::path(VURK_ASSEMBLED_RESOURCES) / sub, res / sub, fs::copy_options::recursive);
    set_resources_folder(res, false);

    const fs::path header = res / "sdk" / "include" / "builder" / "game_abi.h";
    const std::string current = test::read_text(header);
    const struct {
        const char* now;
        const char* before;
    } forms[] = {
        {"X(80, vurk_on_game_entry, game)", "X(80, vurk_on_game_entry, rdram)"},
        {"X(85, vurk_memcpy, game)", "X(85, vurk_memcpy, answer)"},
        {"X(86, vurk_memset, game)", "X(86, vurk_memset, answer)"},
        {"X(89, vurk_ride_step_begin, game)", "X(89, vurk_ride_step_begin, rdram)"},
        {"X(90, vurk_ride_step_end, game)", "X(90, vurk_ride_step_end, rdram)"},
    };
    std::string older = current;
    for (const auto& f : forms) {
        // If a current form were missing, find would return npos and replace would throw; the
        // assertion stops the test with a readable message first.
        const std::size_t at = older.find(f.now);
        ASSERT_NE(at, std::string::npos) << "the assembled table lacks " << f.now;
        older.replace(at, std::string_view(f.now).size(), f.before);
    }
    // The ABI version in the header stays 7, so only the slot forms differ between the two keys.
    ASSERT_NE(current.find("#define VURK_GAME_ABI_VERSION 7u"), std::string::npos);

    // The key is taken once over the older header and once over the current one; the header is
    // under sdk, which feeds the res= hash.
    write_text(header, older);
    const std::string old_key = library_inputs_key(us(), abi);
    write_text(header, current);
    const std::string key = library_inputs_key(us(), abi);
    // Both keys share their first 15 characters "abi=7 class=us ", so any difference lies in the
    // later fields.
    EXPECT_EQ(old_key.substr(0, 15), "abi=7 class=us ");
    EXPECT_EQ(key.substr(0, 15), "abi=7 class=us ");

    const fs::path library = install.root() / "game" / "vurk2_game_us.so";
    const std::vector<std::uint8_t> bytes{'l', 'i', 'b'};
    write_text(library, "lib");
    // The library bytes match the stamp, so only the key line can make the check refuse it.
    write_text(stamp_path(library), old_key + library_line(bytes));
    EXPECT_EQ(check_library_stamp(library, key),
              "the game library was built from other inputs (app update, other ROM or recipe)");
    // The same library stamped with the current glue is used as it is.
    write_text(stamp_path(library), key + library_line(bytes));
    EXPECT_EQ(check_library_stamp(library, key), "");
    set_resources_folder({}, false);
}

TEST(Stamp, ResourceHashIsTheHashOfNamedFileHashes) {
    TestInstall install("reshash");
    // One file in tools and one in classes; sorted by relative path, "classes/us/a" comes before
    // "tools/b".
    write_text(install.resources() / "tools" / "b", "bb");
    write_text(install.resources() / "classes" / "us" / "a", "a");
    set_resources_folder(install.resources(), false);
    // Sorted by path, each "<relative path>:<file hash>\n"; hashed with the system's tool.
    const std::string lines = "classes/us/a:" + romgen::tool_hashes(install.resources() / "classes" / "us" / "a").xxh3 +
                              "\ntools/b:" + romgen::tool_hashes(install.resources() / "tools" / "b").xxh3 + "\n";
    // The lines file is written at the install root, outside the resources folder.
    write_text(install.root() / "lines", lines);
    EXPECT_EQ(hash_text(hash_resources()), romgen::tool_hashes(install.root() / "lines").xxh3);
    set_resources_folder({}, false);
}

TEST(Stamp, ExistingLibraryDecisions) {
    const std::string other = "the game library was built from other inputs (app update, other ROM or recipe)";
    struct Case {
        const char* what;
        std::function<void(Resources&)> make;
        bool rebuild;
        const char* named;
        LibraryChoice choice;
        std::string reason;
    };
    // Stamps the library with the current us key, so the "current" case loads the built library.
    const auto current = [](Resources& r) { r.build(library_inputs_key(us(), abi)); };
    const std::vector<Case> cases = {
        {"current", current, false, "", LibraryChoice::load_built, ""},
        {"missing", [](Resources&) {}, false, "", LibraryChoice::build, "no game library yet"},
        {"other ABI", [](Resources& r) { r.build(library_inputs_key(us(), abi + 1)); }, false, "",
         LibraryChoice::build, other},
        {"other class", [](Resources& r) { r.build(library_inputs_key(eu(), abi)); }, false, "",
         LibraryChoice::build, other},
        {"changed resources",
         [&](Resources& r) {
             current(r);
             // An sdk file added after stamping changes the res= field, so the stamp no longer
             // matches.
             write_text(r.install.resources() / "sdk" / "new.h", "");
         },
         false, "", LibraryChoice::build, other},
        {"forced rebuild", current, true, "", LibraryChoice::build, "a rebuild was asked for"},
        {"no recipe",
         [&](Resources& r) {
             current(r);
             // With overlays.txt gone the recipe counts as missing, and that reason is given
             // despite a current stamp.
             fs::remove(r.install.resources() / "classes" / "us" / "overlays.txt");
         },
         false, "", LibraryChoice::build, "this app has no recipe for code class us"},
        // The named library wins over a rebuild, a missing recipe and any stamp.
        {"explicit library",
         [](Resources& r) { fs::remove_all(r.install.resources() / "classes"); }, true, "/elsewhere/lib.so",
         LibraryChoice::load_named, ""},
    };
    for (const auto& c : cases) {
        Resources r;
        c.make(r);
        const ExistingLibrary d = decide_existing_library(us(), r.library(), c.named, c.rebuild, abi);
        EXPECT_EQ(d.choice, c.choice) << c.what;
        EXPECT_EQ(d.reason, c.reason) << c.what;
        // The returned path is the built library for load_built, the named path for load_named,
        // and empty when a build is chosen.
        const fs::path expected = c.choice == LibraryChoice::load_built   ? r.library()
                                  : c.choice == LibraryChoice::load_named ? fs::path(c.named)
                                                                          : fs::path();
        EXPECT_EQ(d.library, expected) << c.what;
    }
}

}  // namespace
}  // namespace vurk
