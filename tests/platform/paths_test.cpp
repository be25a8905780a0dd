/*
 * Checks where settings live and the path helpers around them. choose_settings_folder takes the
 * candidate places as plain values, so the rules are tested without touching the process, while
 * settings_folder reads the same places from the current folder and environment. The remaining
 * tests cover the executable's folder, the resources folder beside it or inside a bundle, folder
 * creation in front of bad entries, and UTF-8 file names.
 */
#include "platform/paths.h"

#include "fixtures/bad_path.h"
#include "fixtures/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace vurk::platform {
namespace {

namespace fs = std::filesystem;
using test::TempFolder;
using test::write_text;

TEST(SettingsFolder, FirstMatchingRuleWins) {
    TempFolder root;
    const fs::path cwd = root / "cwd";
    const fs::path exe = root / "exe";
    const fs::path apps = root / "Apps";
    const fs::path bundle_exe = apps / "Vurk.app" / "Contents" / "MacOS";
    const fs::path cwd_portable = root / "cwd-portable";
    const fs::path exe_portable = root / "exe-portable";
    for (const fs::path& folder : {cwd, exe, bundle_exe}) {
        fs::create_directories(folder);
    }
    write_text(cwd_portable / "portable.txt", "");
    write_text(exe_portable / "portable.txt", "");
    write_text(apps / "portable.txt", "");

    // The places are, in order: the current folder, the program's folder, LOCALAPPDATA,
    // XDG_DATA_HOME and HOME. A portable.txt in the current folder, beside the program, or beside
    // an application bundle whose program sits in Contents/MacOS makes that folder the answer.
    // Otherwise the first usable one of LOCALAPPDATA/name, an absolute XDG_DATA_HOME/name,
    // HOME/.local/share/name and current/name wins. With no current folder the result is empty.
    const struct {
        const char* what;
        SettingsFolderPlaces places;
        fs::path expected;
    } cases[] = {
        {"portable.txt here and beside the program: here wins",
         {cwd_portable, exe_portable, "/lad", "/xdg", "/home/u"}, cwd_portable},
        {"portable.txt beside the program", {cwd, exe_portable, "/lad", "/xdg", "/home/u"}, exe_portable},
        {"portable.txt beside an application bundle", {cwd, bundle_exe, "/lad", "", "/home/u"}, apps},
        {"a bundle without portable.txt", {cwd, root / "Other" / "Vurk.app" / "Contents" / "MacOS", "", "", "/home/u"},
         "/home/u/.local/share/VurkPort"},
        {"LOCALAPPDATA before the data folder", {cwd, exe, "/lad", "/xdg", "/home/u"}, "/lad/VurkPort"},
        {"XDG_DATA_HOME", {cwd, exe, "", "/xdg", "/home/u"}, "/xdg/VurkPort"},
        {"a relative XDG_DATA_HOME is ignored", {cwd, exe, "", "xdg", "/home/u"}, "/home/u/.local/share/VurkPort"},
        {"home folder", {cwd, exe, "", "", "/home/u"}, "/home/u/.local/share/VurkPort"},
        {"nothing else: the current folder", {cwd, exe, "", "", ""}, cwd / "VurkPort"},
        {"no folder at all", {"", exe, "", "", ""}, fs::path()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(choose_settings_folder(c.places, "VurkPort"), c.expected);
    }
}

// Restores the process's current folder and environment after a test that changes them.
class ProcessStateGuard {
public:
    // The folder and each variable are read once at construction. The flag in each pair records
    // whether the variable was set at all, so an unset variable is not restored as an empty one.
    ProcessStateGuard() : cwd_(fs::current_path()) {
        for (const char* name : names) {
            const char* value = ::getenv(name);
            saved_.emplace_back(value != nullptr, value != nullptr ? value : "");
        }
    }
    ~ProcessStateGuard() {
        fs::current_path(cwd_);
        // Entries in saved_ line up with names by index, since both were filled in the same order.
        for (std::size_t i = 0; i < std::size(names); ++i) {
            if (saved_[i].first) {
                ::setenv(names[i], saved_[i].second.c_str(), 1);
            } else {
                ::unsetenv(names[i]);
            }
        }
    }

private:
    static constexpr const char* names[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
    fs::path cwd_;
    std::vector<std::pair<bool, std::string>> saved_;
};

TEST(SettingsFolder, TakesItsPlacesFromTheProcess) {
    ProcessStateGuard guard;
    TempFolder root;
    fs::current_path(root.path());
    ::setenv("LOCALAPPDATA", "", 1);  // empty counts as unset
    ::setenv("XDG_DATA_HOME", "/xdg", 1);
    ::setenv("HOME", "/home/u", 1);

    // The expected folder is read back from the process, as it reports it after the change.
    const fs::path here = fs::current_path();
    // An empty LOCALAPPDATA is passed over, so XDG_DATA_HOME wins.
    EXPECT_EQ(settings_folder("/nowhere/vurk", "VurkPort"), "/xdg/VurkPort");
    ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(settings_folder("/nowhere/vurk", "VurkPort"), "/home/u/.local/share/VurkPort");
    ::setenv("LOCALAPPDATA", "/lad", 1);
    EXPECT_EQ(settings_folder("/nowhere/vurk", "VurkPort"), "/lad/VurkPort");
    write_text(here / "portable.txt", "");
    // A portable.txt in the current folder beats every variable.
    EXPECT_EQ(settings_folder("/nowhere/vurk", "VurkPort"), here);
}

TEST(ProgramFolder, IsTheFolderOfTheRunningExecutable) {
    // The argument does not decide the result here: the folder is that of the running test binary,
    // compared after resolving links.
    EXPECT_EQ(fs::canonical(program_folder("whatever")), fs::canonical(VURK_TEST_BIN_DIR));
    EXPECT_EQ(resources_folder("whatever"), program_folder("whatever") / "resources");
}

TEST(ResourcesFolder, BesideTheProgramOrInsideTheBundle) {
    EXPECT_EQ(resources_folder_of("/opt/vurk"), "/opt/vurk/resources");
    EXPECT_EQ(resources_folder_of("/Apps/Vurk.app/Contents/MacOS"), "/Apps/Vurk.app/Contents/Resources");
    // A MacOS folder alone is not taken for a bundle, so the resources sit beside the program.
    EXPECT_EQ(resources_folder_of("/opt/MacOS"), "/opt/MacOS/resources");
}

TEST(CreateFolder, MakesMissingParentsAndTakesAFolderOrALinkToOne) {
    TempFolder root;
    fs::create_directories(root / "there");
    fs::create_directory_symlink("there", root / "link");
    for (const fs::path& folder : {root / "a" / "b" / "c", root / "there", root / "link", root / "link" / "inside"}) {
        // create_folder returns an empty error condition on success. A link to a folder counts as
        // the folder, and folders can be made through it.
        EXPECT_FALSE(create_folder(folder)) << folder;
        EXPECT_TRUE(fs::is_directory(folder)) << folder;
    }
}

TEST(CreateFolder, RefusesWhatStandsInAFoldersPlace) {
    const struct {
        test::BadPath kind;
        std::errc error;
    } cases[] = {
        {test::BadPath::file, std::errc::not_a_directory},
        {test::BadPath::fifo, std::errc::not_a_directory},
        {test::BadPath::link_loop, std::errc::too_many_symbolic_link_levels},
        // mkdir refuses to follow a link to nothing.
        {test::BadPath::dangling_link, std::errc::file_exists},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(test::bad_path_name(c.kind));
        TempFolder root;
        const fs::path bad = root / "saves";
        test::make_bad_path(bad, c.kind);
        // At the name itself and above a folder that would be made inside it.
        for (const fs::path& folder : {bad, bad / "sub"}) {
            // The same error comes back for the name itself and for a folder that would be made
            // inside it.
            EXPECT_EQ(create_folder(folder), std::make_error_condition(c.error)) << folder;
        }
        std::error_code ec;
        EXPECT_FALSE(fs::is_directory(bad, ec));
        // The loop occupies two names and every other kind one, so a count equal to that shows
        // nothing new was made in the root.
        EXPECT_EQ(test::folder_entries(root.path()).size(), c.kind == test::BadPath::link_loop ? 2u : 1u)
            << "nothing is made in place of a link's target";
    }
}

TEST(OpenFileUtf8, OpensUtf8NamesAndKeepsThemFromChildProcesses) {
    TempFolder root;
    // The name includes bytes outside ASCII, so the conversion in both directions is tested too.
    const std::string name = path_to_utf8(root / "Zandrel \xc3\xbc.cfg");
    EXPECT_EQ(path_to_utf8(path_from_utf8(name)), name);
    {
        FilePtr out = open_file_utf8(name, "wb");
        ASSERT_TRUE(out);
        // The descriptor is close-on-exec, so child processes do not inherit the open file.
        EXPECT_NE(::fcntl(::fileno(out.get()), F_GETFD) & FD_CLOEXEC, 0);
        std::fputs("volume = 50\n", out.get());
    }
    // The FilePtr closed the file on leaving the scope, which flushed the text before this read.
    EXPECT_EQ(test::read_text(path_from_utf8(name)), "volume = 50\n");
    // A missing folder gives a null FilePtr rather than creating anything.
    EXPECT_FALSE(open_file_utf8(path_to_utf8(root / "missing" / "x.cfg"), "rb"));
}

}  // namespace
}  // namespace vurk::platform
