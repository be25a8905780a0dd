/*
 * Tests drive load_controls_cfg against a controls.cfg in a fresh temporary folder. They check
 * what it prints to standard output and error, what it leaves on disk, and which preset, base and
 * per-input binding lists it makes current. The expected file texts come from expected_files.h.
 * Bindings are process-wide state, so looped cases reset them with apply_controls_preset before
 * each load, and each case gets its own TempFolder. The cases cover a missing file, a default that
 * cannot be written, files with no bindings, parsing edge cases, the shared binding flag, and
 * moving the old generated layout to vurk-xbox with a backup.
 */
#include <gtest/gtest.h>

#include "devices/bindings.h"
#include "expected_files.h"
#include "fixtures/temp_folder.h"

namespace vurk {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;
using Texts = std::vector<std::string>;

// A missing file makes the loader write the whole default file (header, preset line, vurk-xbox
// lines) and name its path on standard output. The vurk-xbox layout then leaves the shared binding
// flag set.
TEST(ControlsFile, MissingFileWritesTheDefaultLayout) {
    TempFolder dir;
    testing::internal::CaptureStdout();
    load_controls_cfg(dir.path());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[vurk] input: wrote default bindings (preset vurk-xbox) to " + (dir / "controls.cfg").string() +
                       "\n");
    EXPECT_EQ(read_text(dir / "controls.cfg"), test::kDefaultControlsFile);
    // The writer stages through controls.cfg.tmp (the next test blocks that path); none may remain
    // once the write has succeeded.
    EXPECT_FALSE(std::filesystem::exists(dir / "controls.cfg.tmp"));
    EXPECT_EQ(current_controls_preset(), "vurk-xbox");
    EXPECT_TRUE(shared_binding_flag());
}

TEST(ControlsFile, DefaultsThatCannotBeWrittenAreNotReportedAsWritten) {
    TempFolder dir;
    std::filesystem::create_directory(dir / "controls.cfg.tmp");  // the writer's temporary file cannot be made
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    load_controls_cfg(dir.path());
    // With the temporary path taken by a directory the write fails: nothing goes to standard
    // output, one line goes to standard error, and no controls.cfg appears, yet vurk-xbox still
    // applies in memory.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[vurk] input: cannot write default bindings to " +
                                                          (dir / "controls.cfg").string() +
                                                          "; preset vurk-xbox holds for this run\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "controls.cfg"));
    EXPECT_EQ(current_controls_preset(), "vurk-xbox");
    // button:b as B's only pad binding marks vurk-xbox; n64 binds B to button:x, so this line
    // tells the two layouts apart.
    EXPECT_EQ(binding_texts(kInputB, false), Texts{"button:b"});
}

// A file without a single setting is named for what it is, never taken for an old layout.
TEST(ControlsFile, AnEmptyOrUnreadableFileIsNamedAsSuch) {
    // An empty out means standard output must stay empty. An empty err means standard error must
    // stay empty. rewritten says whether the file ends up as the default file or unchanged.
    struct Case {
        const char* name;
        std::string text;
        const char* out;  // standard output, with the path after it
        const char* err;  // the last line of standard error, with the path in it
        bool rewritten;
    };
    // Only comments and blank lines, CRLF included, count as empty and get rewritten. Lines that
    // yield no binding are counted instead (two in each such case) and the file is left byte for
    // byte while vurk-xbox applies for the run.
    const Case cases[] = {
        {"no bytes", "", "[vurk] input: controls.cfg is empty; wrote default bindings (preset vurk-xbox) to ", "",
         true},
        {"comments and blank lines", "# mine\n\n\r\n#a = key:A\n",
         "[vurk] input: controls.cfg is empty; wrote default bindings (preset vurk-xbox) to ", "", true},
        {"lines not understood", "hello\nA = key:Space\n",
         "", "[vurk] input: controls.cfg holds no bindings, only 2 line(s) not understood; using preset vurk-xbox and "
             "leaving ", false},
        {"binary bytes", std::string("\x7f""ELF\x02\x01\n\xff\xfe=\x01\n", 12),
         "", "[vurk] input: controls.cfg holds no bindings, only 2 line(s) not understood; using preset vurk-xbox and "
             "leaving ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting from n64 means an ending vurk-xbox preset was chosen by this load and not
        // inherited from the last case.
        apply_controls_preset("n64");  // what a previous load left must not stay
        TempFolder dir;
        const std::string path = (dir / "controls.cfg").string();
        write_text(dir / "controls.cfg", c.text);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        load_controls_cfg(dir.path());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        // path is a std::string, so c.out + path builds the full expected line; *c.out only tests
        // for an empty literal.
        EXPECT_EQ(out, *c.out ? c.out + path + "\n" : "");
        if (*c.err) {
            // Only the last line is fixed; anything printed before it is not checked.
            EXPECT_TRUE(err.ends_with(c.err + path + " as it is\n")) << err;
        } else {
            EXPECT_EQ(err, "");
        }
        EXPECT_EQ(read_text(dir / "controls.cfg"), c.rewritten ? test::kDefaultControlsFile : c.text);
        // No backup appears, because none of these texts is taken for the old generated layout.
        EXPECT_FALSE(std::filesystem::exists(dir / "controls.cfg.pre-xbox.bak"));
        EXPECT_EQ(current_controls_preset(), "vurk-xbox");
        EXPECT_EQ(binding_texts(kInputB, false), Texts{"button:b"});
    }
}

// One parsing case: the file text, the preset and base the loader must report, one input whose
// keyboard (keys) and pad (pads) lists are compared, and the exact standard error.
struct FileCase {
    const char* name;
    std::string text;
    const char* preset;
    const char* base;
    unsigned input;  // the input whose lists are checked
    Texts keys, pads;
    const char* stderr_text;  // exact standard error
};

TEST(ControlsFile, EdgeCasesOfTheFile) {
    // Rewrites the n64 file with every LF as CRLF, so "b = key:D, button:x\n" becomes "b = key:D,
    // button:x\r\n", to show line endings do not reach the field parser.
    const std::string n64_crlf = [] {
        std::string s = "preset = n64\r\n";
        for (char c : test::kN64Lines) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return s;
    }();
    // An input listed differently from the preset makes it custom with that preset as base. A line
    // giving exactly the preset's list (empty piece dropped, later line matching) keeps the preset
    // name. "none", an empty value, or only bad fields unbind the input. "raw" reports as n64.
    // Custom without a base line falls back to vurk-xbox, with trailing spaces and CR trimmed. A
    // file with no preset line but the full vurk-xbox lines reads as vurk-xbox.
    const FileCase cases[] = {
        {"one input listed", "preset = vurk-xbox\na = key:Space\n", "custom", "vurk-xbox", kInputA, {"key:Space"},
         {}, ""},
        {"empty piece dropped", "preset = vurk-xbox\na = key:Space,,button:a\n", "vurk-xbox", "vurk-xbox", kInputA,
         {"key:Space"}, {"button:a"}, ""},
        {"none unbinds", "preset = vurk-xbox\na = none\n", "custom", "vurk-xbox", kInputA, {}, {}, ""},
        {"nothing after the sign", "preset = vurk-xbox\na =\n", "custom", "vurk-xbox", kInputA, {}, {}, ""},
        {"bad field skipped", "preset = vurk-xbox\na = key:Nope, button:a\n", "custom", "vurk-xbox", kInputA, {},
         {"button:a"}, "[vurk] controls.cfg: bad binding ' key:Nope' for a\n"},
        {"only bad field still replaces", "preset = vurk-xbox\na = key:Nope\n", "custom", "vurk-xbox", kInputA, {},
         {}, "[vurk] controls.cfg: bad binding ' key:Nope' for a\n"},
        {"indented key is unknown", "preset = vurk-xbox\n b = button:b\n", "vurk-xbox", "vurk-xbox", kInputB,
         {"key:D"}, {"button:b"}, "[vurk] controls.cfg: ignoring ' b = button:b'\n"},
        {"unknown keys and lines without sign",
         "preset = vurk-xbox\nvolume = 3\njust words\n=\n", "vurk-xbox", "vurk-xbox", kInputB, {"key:D"},
         {"button:b"},
         "[vurk] controls.cfg: ignoring 'volume = 3'\n[vurk] controls.cfg: ignoring 'just words'\n"
         "[vurk] controls.cfg: ignoring '='\n"},
        {"crlf n64 file", n64_crlf, "n64", "n64", kInputB, {"key:D"}, {"button:x"}, ""},
        {"alias names the canonical preset", "preset = raw\n" + test::kN64Lines, "n64", "n64", kInputCRight,
         {"key:L"}, {"axis:rightx+", "button:b"}, ""},
        {"custom with base", "preset = custom\nbase = n64\n", "custom", "n64", kInputB, {"key:D"}, {"button:b"},
         ""},
        {"custom without base", "preset = custom  \r\n", "custom", "vurk-xbox", kInputB, {"key:D"}, {"button:b"},
         ""},
        {"later line replaces earlier", "preset = vurk-xbox\na = key:A\na = key:Space, button:a\n", "vurk-xbox",
         "vurk-xbox", kInputA, {"key:Space"}, {"button:a"}, ""},
        {"no preset line but full vurk-xbox", test::kVurkXboxLines, "vurk-xbox", "vurk-xbox", kInputB, {"key:D"},
         {"button:b"}, ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case is a fresh start-up; the bindings of the previous case must not leak.
        apply_controls_preset("vurk-xbox");
        TempFolder dir;
        write_text(dir / "controls.cfg", c.text);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        load_controls_cfg(dir.path());
        // Standard output is captured only to keep it quiet; its text is not checked here.
        testing::internal::GetCapturedStdout();
        // Fields are split at commas and quoted as split, leading space kept (' key:Nope'). Lines
        // with unknown keys, an indented key, or no sign are reported one per line and change
        // nothing.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        EXPECT_EQ(current_controls_preset(), c.preset);
        EXPECT_EQ(controls_base_preset(), c.base);
        EXPECT_EQ(binding_texts(c.input, true), c.keys);
        EXPECT_EQ(binding_texts(c.input, false), c.pads);
        // Reading the same text back shows none of these files is migrated or rewritten.
        EXPECT_EQ(read_text(dir / "controls.cfg"), c.text) << "a file that needs no migration is not rewritten";
    }
}

// In vurk-xbox, b and c_right share button:b; in n64 no pad button is bound twice. Loading n64
// clears the flag and loading vurk-xbox sets it again. bindings_generation must grow across a
// load.
TEST(ControlsFile, SharedBindingFlagFollowsTheLayout) {
    TempFolder dir;
    write_text(dir / "controls.cfg", "preset = n64\n" + test::kN64Lines);
    const uint64_t before = bindings_generation();
    load_controls_cfg(dir.path());
    EXPECT_FALSE(shared_binding_flag());
    EXPECT_GT(bindings_generation(), before);
    // A preset line alone, with no binding lines, applies that whole preset.
    write_text(dir / "controls.cfg", "preset = vurk-xbox\n");
    load_controls_cfg(dir.path());
    EXPECT_TRUE(shared_binding_flag());
}

// A file with no preset line whose bindings match the old generated N64 layout, even only in part,
// is replaced by the default file, and one output line explains the move. The old text is saved as
// controls.cfg.pre-xbox.bak unless that file already exists.
TEST(ControlsFile, OldGeneratedLayoutMovesToVurkXboxOnce) {
    struct Case {
        const char* name;
        std::string text;
        bool backup_exists;
    };
    const Case cases[] = {
        {"old n64 layout", test::kN64Lines, false},
        {"partial old layout, backup kept", "# just a comment\nb = key:D, button:x\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder dir;
        write_text(dir / "controls.cfg", c.text);
        if (c.backup_exists) write_text(dir / "controls.cfg.pre-xbox.bak", "older\n");
        testing::internal::CaptureStdout();
        load_controls_cfg(dir.path());
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, "[vurk] input: controls.cfg had the generated pre-Q19 N64 layout (Q17/Q18 builds); moved to "
                       "preset vurk-xbox (A = ollie + accept, B = grab + back, X = flip, Y = grind); old file " +
                           std::string(c.backup_exists ? "already backed up as " : "saved as ") +
                           (dir / "controls.cfg.pre-xbox.bak").string() + "\n");
        // An existing backup keeps "older\n"; the move never overwrites it.
        EXPECT_EQ(read_text(dir / "controls.cfg.pre-xbox.bak"), c.backup_exists ? "older\n" : c.text);
        EXPECT_EQ(read_text(dir / "controls.cfg"), test::kDefaultControlsFile);
        EXPECT_EQ(current_controls_preset(), "vurk-xbox");
        EXPECT_EQ(binding_texts(kInputB, false), Texts{"button:b"});
    }
}

}  // namespace
}  // namespace vurk
