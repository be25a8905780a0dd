/*
 * Tests the control-binding editor through its text replies, the controls.cfg it saves in a
 * temporary folder, and its stdout log lines. Each case starts by loading the empty folder, which
 * leaves the default controls file that later backups are compared against. Edits arrive through
 * apply_controls_preset, the console ctl_bind, rebind_input and reset_bindings. All of them share
 * the in-memory bindings, the current and base preset names, bindings_generation and
 * controls.cfg.bak, so cases check these together. logged() wraps one edit in a stdout capture so
 * its log line can be compared exactly.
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

class Editor : public ::testing::Test {
protected:
    // The load's own output is captured and discarded, so each case sees only the lines of its
    // edits.
    void SetUp() override {
        testing::internal::CaptureStdout();
        load_controls_cfg(dir.path());
        testing::internal::GetCapturedStdout();
    }
    // Runs an edit and returns what it logged on standard output.
    template <class F>
    std::string logged(F&& f) {
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
    // Makes every later write of the controls file fail while the old file stays in place.
    void block_writes() { std::filesystem::create_directory(dir / "controls.cfg.tmp"); }

    // gtest builds a new fixture for each case, so no controls file, backup or blocking directory
    // carries over between cases.
    TempFolder dir;
};

TEST_F(Editor, PresetRepliesAndFile) {
    // Preset names are case-sensitive, and the error lists both accepted names. A refused preset
    // makes no backup.
    EXPECT_EQ(apply_controls_preset("N64"), "err preset 'N64': vurk-xbox | n64");
    EXPECT_FALSE(std::filesystem::exists(dir / "controls.cfg.bak"));

    // 'raw' is accepted as n64. saved=1 reports a successful write, and the default file it
    // replaced goes to controls.cfg.bak.
    EXPECT_EQ(apply_controls_preset("raw"), "ok preset n64 saved=1");
    EXPECT_EQ(read_text(dir / "controls.cfg"), test::kControlsHeader + "preset = n64\n" + test::kN64Lines);
    EXPECT_EQ(read_text(dir / "controls.cfg.bak"), test::kDefaultControlsFile);
    EXPECT_EQ(current_controls_preset(), "n64");
    EXPECT_EQ(controls_base_preset(), "n64");
    EXPECT_FALSE(shared_binding_flag());

    // The layout already in force: no new backup, but the file is still written.
    write_text(dir / "controls.cfg.bak", "kept\n");
    // The file is removed, so the same-preset apply has to write it anew. The replaced backup text
    // survives, which shows no second backup is made.
    std::filesystem::remove(dir / "controls.cfg");
    EXPECT_EQ(apply_controls_preset("n64"), "ok preset n64 saved=1");
    EXPECT_EQ(read_text(dir / "controls.cfg.bak"), "kept\n");
    EXPECT_TRUE(std::filesystem::exists(dir / "controls.cfg"));
}

TEST_F(Editor, ConsoleBind) {
    apply_controls_preset("n64");
    struct Case {
        const char* args;
        const char* reply;
    };
    // An unknown field rejects the whole line and is echoed with its surrounding spaces. An
    // unknown input name or empty arguments give the usage text. None of these touch the file or
    // the preset name.
    const Case errors[] = {
        {"nope key:Nope", "err bind field key:Nope"},
        {"a key:Space, key:Nope ,button:a", "err bind field  key:Nope "},
        {"nope key:Space", "err bind usage: bind INPUT FIELD[,FIELD..]"},
        {"", "err bind usage: bind INPUT FIELD[,FIELD..]"},
    };
    const std::string before = read_text(dir / "controls.cfg");
    for (const Case& c : errors) EXPECT_EQ(ctl_bind(c.args), c.reply) << c.args;
    EXPECT_EQ(read_text(dir / "controls.cfg"), before);
    EXPECT_EQ(current_controls_preset(), "n64");

    // Any ctl_bind marks the preset custom, even when the lists equal a preset's, while base keeps
    // the preset the edit started from.
    EXPECT_EQ(ctl_bind("a key:Space, button:a"), "ok bind a saved=1");
    EXPECT_EQ(current_controls_preset(), "custom") << "recreating a preset's lists still counts as custom";
    EXPECT_EQ(controls_base_preset(), "n64");
    // Leading and repeated spaces and a trailing comma are dropped. The duplicate button:y is
    // kept, so the saved line lists it twice.
    EXPECT_EQ(ctl_bind("  c_up   button:y,key:I,button:y,"), "ok bind c_up saved=1");
    // Both 'none' and a bare input name empty the list, which is saved as the key followed by ' ='
    // and nothing after it.
    EXPECT_EQ(ctl_bind("a none"), "ok bind a saved=1");
    EXPECT_EQ(ctl_bind("z"), "ok bind z saved=1");

    std::string lines = test::kN64Lines;
    // Finds a key's line by its preceding newline, or starts at offset 0 for the first line, and
    // replaces that whole line in the expected text.
    auto replace_line = [&](const std::string& key, const std::string& line) {
        size_t at = lines.find("\n" + key + " =");
        at = at == std::string::npos ? 0 : at + 1;
        lines.replace(at, lines.find('\n', at) - at, line);
    };
    replace_line("a", "a =");
    replace_line("z", "z =");
    replace_line("c_up", "c_up = button:y, key:I, button:y");
    EXPECT_EQ(read_text(dir / "controls.cfg"),
              test::kControlsHeader + "preset = custom\nbase = n64\n" + lines);
    // base_binding_texts reads the base preset n64, not the edited lists: c_up's pad list there
    // has two entries and its key list one. Input 18 is past the 18 inputs and gives an empty
    // list.
    EXPECT_EQ(base_binding_texts(kInputCUp, false), (Texts{"axis:righty-", "button:rightstick"}));
    EXPECT_EQ(base_binding_texts(kInputCUp, true), Texts{"key:I"});
    EXPECT_TRUE(base_binding_texts(18, true).empty());
}

TEST_F(Editor, FailedWriteIsNotReportedAsSaved) {
    // With a directory occupying the temp-file path, every save fails.
    block_writes();
    const std::string before = read_text(dir / "controls.cfg");
    EXPECT_EQ(apply_controls_preset("n64"), "ok preset n64 saved=0");
    EXPECT_EQ(ctl_bind("a key:Space"), "ok bind a saved=0");
    BindResult r;
    // Pad slot 0 of a takes X, and a's previous entry goes to b, hence swapped=b.
    logged([&] { r = rebind_input(kInputA, false, 0, "button:x"); });
    EXPECT_EQ(r.message, "ok rebind a pad 0 button:x swapped=b preset=custom saved=0");
    // The file on disk is unchanged, yet the in-memory bindings and preset name moved on.
    EXPECT_EQ(read_text(dir / "controls.cfg"), before);
    EXPECT_EQ(current_controls_preset(), "custom") << "the bindings in memory still changed";
}

TEST_F(Editor, RebindRefusals) {
    struct Case {
        unsigned input;
        bool keys;
        unsigned slot;
        const char* field;
        const char* message;
    };
    const Case cases[] = {
        {18, true, 0, "key:A", "err rebind: no such input or slot"},
        {0, false, 2, "button:a", "err rebind: no such input or slot"},
        {0, true, 0, "key:Nope ", "err rebind: bad field key:Nope "},
        {0, true, 0, "button:a", "err rebind: button:a is not a key"},
        {0, false, 1, "key:Space", "err rebind: key:Space is not a controller input"},
    };
    // Each refusal returns ok false, an empty detail and no log line. Input 18 is out of range,
    // pad slot 2 is refused, the unknown key is echoed with its trailing space, and kinds must
    // match the slot: keys in key slots, pad inputs in pad slots.
    for (const Case& c : cases) {
        std::string out = logged([&] {
            BindResult r = rebind_input(c.input, c.keys, c.slot, c.field);
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.message, c.message);
            EXPECT_EQ(r.detail, "");
        });
        EXPECT_EQ(out, "");
    }
    // reset_bindings refuses the same index, and no refusal above made a backup.
    EXPECT_EQ(reset_bindings(18).message, "err reset: no such input");
    EXPECT_FALSE(std::filesystem::exists(dir / "controls.cfg.bak"));
}

TEST_F(Editor, RebindUnchangedTouchesNothing) {
    // With no file on disk, binding a to the key it already holds replies ok 'unchanged'. It logs
    // nothing, creates no file and leaves bindings_generation as it was.
    std::filesystem::remove(dir / "controls.cfg");
    const uint64_t generation = bindings_generation();
    BindResult r;
    EXPECT_EQ(logged([&] { r = rebind_input(kInputA, true, 0, "key:Space"); }), "");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.message, "ok rebind a key 0 key:Space unchanged");
    EXPECT_EQ(r.detail, "Ollie + menu accept (N64 A): Space (unchanged)");
    EXPECT_FALSE(std::filesystem::exists(dir / "controls.cfg"));
    EXPECT_EQ(bindings_generation(), generation);
}

TEST_F(Editor, RebindClearAndOwnSlots) {
    BindResult r;
    std::string out = logged([&] { r = rebind_input(kInputA, true, 1, "none"); });
    // preset=vurk-xbox shows the cleared set still equals that preset. The detail numbers slots
    // from 1, so slot 1 reads 'key 2'.
    EXPECT_EQ(r.message, "ok rebind a key 1 none swapped=- preset=vurk-xbox saved=1");
    EXPECT_EQ(r.detail, "Ollie + menu accept (N64 A): key 2 cleared");
    EXPECT_EQ(out, "[vurk] input: rebind a key 1 none swapped=- preset=vurk-xbox saved=1\n");

    // Own slot 1 given slot 0's key: the two exchange places.
    logged([&] { r = rebind_input(kInputCDown, true, 1, "key:K"); });
    EXPECT_EQ(binding_texts(kInputCDown, true), (Texts{"key:Space", "key:K"}));
    EXPECT_EQ(r.message, "ok rebind c_down key 1 key:K swapped=- preset=vurk-xbox saved=1");

    // Clearing slot 0 moves the former slot 1 up.
    logged([&] { r = rebind_input(kInputCDown, true, 0, "none"); });
    EXPECT_EQ(binding_texts(kInputCDown, true), Texts{"key:K"});
    EXPECT_EQ(r.detail, "Ollie (C-down): key 1 cleared");
    // Only after K moves up to slot 0 does the set stop matching vurk-xbox, so the name turns
    // custom.
    EXPECT_EQ(current_controls_preset(), "custom");

    // An empty slot 1 given the input's only key moves it to the end of its list: it stays slot 0.
    logged([&] { r = rebind_input(kInputCDown, true, 1, "key:K"); });
    EXPECT_EQ(binding_texts(kInputCDown, true), Texts{"key:K"});
}

TEST_F(Editor, RebindSwapShareAndLose) {
    BindResult r;
    // z's trigger goes to c_up in the place of c_up's Y button.
    std::string out = logged([&] { r = rebind_input(kInputZ, false, 0, "button:y"); });
    // The detail names the input that now holds z's former LT, using input labels and button
    // names.
    EXPECT_EQ(r.message, "ok rebind z pad 0 button:y swapped=c_up preset=custom saved=1");
    EXPECT_EQ(r.detail, "Z (unused): Y (Grind (C-up) is now LT)");
    EXPECT_EQ(out, "[vurk] input: rebind z pad 0 button:y swapped=c_up preset=custom saved=1\n");
    // LT takes the position where c_up's Y was, ahead of righty-.
    EXPECT_EQ(binding_texts(kInputCUp, false), (Texts{"axis:lefttrigger+", "axis:righty-"}));
    EXPECT_EQ(binding_texts(kInputZ, false), Texts{"button:y"});

    // b may share with anyone but a: c_left keeps X.
    logged([&] { r = rebind_input(kInputB, false, 1, "button:x"); });
    // b and c_left may both hold X, so nothing is swapped and the detail says 'also'.
    EXPECT_EQ(r.message, "ok rebind b pad 1 button:x swapped=- preset=custom saved=1");
    EXPECT_EQ(r.detail, "Flip + menu back (N64 B): X (also Flip trick (C-left))");

    // r's trigger goes to l, which held the shoulder button r takes.
    logged([&] { r = rebind_input(kInputR, false, 1, "button:leftshoulder"); });
    EXPECT_EQ(r.detail, "Spin right / switch (R): LB (Spin left / nollie (L) is now RT)");
    // An empty slot has nothing to give back: r loses its shoulder button.
    logged([&] { r = rebind_input(kInputStart, false, 1, "button:rightshoulder"); });
    // start's pad slot 1 was empty, so r gets nothing back and simply loses RB.
    EXPECT_EQ(r.message, "ok rebind start pad 1 button:rightshoulder swapped=r preset=custom saved=1");
    EXPECT_EQ(r.detail, "Pause (Start): RB (Spin right / switch (R) lost it)");

    // Two inputs holding the same button both take the old one.
    ctl_bind("dpad_up button:guide");
    ctl_bind("dpad_down button:guide");
    logged([&] { r = rebind_input(kInputZ, false, 0, "button:guide"); });
    // dpad_up and dpad_down both held guide, so both receive z's old Y and the reply lists both.
    EXPECT_EQ(r.message, "ok rebind z pad 0 button:guide swapped=dpad_up,dpad_down preset=custom saved=1");
    EXPECT_EQ(binding_texts(kInputDUp, false), Texts{"button:y"});
    EXPECT_EQ(binding_texts(kInputDDown, false), Texts{"button:y"});
}

TEST_F(Editor, FirstRebindOfTheRunKeepsABackup) {
    // Only the first rebind of a run writes controls.cfg.bak. The second leaves the original text
    // there even though controls.cfg itself changes.
    const std::string original = read_text(dir / "controls.cfg");
    logged([] { rebind_input(kInputA, true, 1, "key:F"); });
    EXPECT_EQ(read_text(dir / "controls.cfg.bak"), original);
    logged([] { rebind_input(kInputA, true, 1, "key:G"); });
    EXPECT_EQ(read_text(dir / "controls.cfg.bak"), original);
    EXPECT_NE(read_text(dir / "controls.cfg"), original);
}

TEST_F(Editor, RebindReportsThePresetItNowEquals) {
    BindResult r;
    logged([&] { r = rebind_input(kInputB, false, 0, "button:x"); });
    // X left on c_left keeps the set from matching any preset.
    EXPECT_EQ(current_controls_preset(), "custom");  // c_left still holds X
    ctl_bind("c_up key:I, axis:righty-, button:rightstick");
    ctl_bind("c_down key:K, axis:righty+, button:rightshoulder");
    ctl_bind("c_left key:J, axis:rightx-, button:y");
    ctl_bind("c_right key:L, axis:rightx+");
    logged([&] { r = rebind_input(kInputR, false, 0, "none"); });
    logged([&] { r = rebind_input(kInputCRight, false, 1, "button:b"); });
    // After ctl_bind recreates n64's c-button lists and two rebinds, the reply reports n64, the
    // preset the whole set now equals. base remains vurk-xbox even though ctl_bind was used in
    // between.
    EXPECT_EQ(r.message, "ok rebind c_right pad 1 button:b swapped=- preset=n64 saved=1");
    EXPECT_EQ(controls_base_preset(), "vurk-xbox");
}

TEST_F(Editor, ResetGivesBackAndTakes) {
    logged([] { rebind_input(kInputZ, false, 0, "button:y"); });
    const std::string backup = read_text(dir / "controls.cfg.bak");
    BindResult r;
    // Resetting c_up restores its vurk-xbox lists and gives LT back to z. The file returns to the
    // default text, and the backup from the rebind is left as it was.
    std::string out = logged([&] { r = reset_bindings(kInputCUp); });
    EXPECT_EQ(r.message, "ok reset c_up to vurk-xbox swapped=z preset=vurk-xbox");
    EXPECT_EQ(r.detail, "Grind (C-up): back to the face-button layout (Z (unused) is now LT)");
    EXPECT_EQ(out, "[vurk] input: reset c_up to vurk-xbox swapped=z preset=vurk-xbox\n");
    EXPECT_EQ(read_text(dir / "controls.cfg"), test::kDefaultControlsFile);
    EXPECT_EQ(read_text(dir / "controls.cfg.bak"), backup) << "a reset makes no backup";

    // Nothing of the class to give: the other input loses the button.
    ctl_bind("l button:y");
    ctl_bind("c_up key:I, axis:righty-");
    // c_up's current lists hold nothing l could take back, so l ends with an empty pad list and
    // the preset stays custom.
    logged([&] { r = reset_bindings(kInputCUp); });
    EXPECT_EQ(r.message, "ok reset c_up to vurk-xbox swapped=l preset=custom");
    EXPECT_EQ(r.detail, "Grind (C-up): back to the face-button layout (Spin left / nollie (L) lost Y)");
    EXPECT_EQ(binding_texts(kInputL, false), Texts{});

    // b shares with c_right, so resetting b leaves c_right alone.
    apply_controls_preset("n64");
    // Under n64, b may share with c_right, so resetting b swaps nothing and the set still equals
    // n64.
    logged([&] { r = reset_bindings(kInputB); });
    EXPECT_EQ(r.message, "ok reset b to n64 swapped=- preset=n64");
    EXPECT_EQ(r.detail, "Flip + menu back (N64 B): back to the N64 layout");
}

}  // namespace
}  // namespace vurk
