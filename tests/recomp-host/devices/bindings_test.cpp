/*
 * Table tests of the pure binding helpers, with no files involved. They cover parsing and
 * formatting of binding fields, display text for bindings, the 18-entry input name table, and
 * preset names with their aliases. Further cases test set matching with and without a mask, and
 * the rule for which inputs may share a binding.
 */
#include <gtest/gtest.h>

#include "devices/bindings.h"

namespace vurk {
namespace {

TEST(BindingFields, ParseAndFormatRoundTrip) {
    struct Case {
        const char* text;
        bool ok;
        InputBinding binding;
        const char* formatted;  // null: same as text
    };
    // Spaces and a trailing CR are trimmed, but a leading tab is not. Prefixes are case-sensitive,
    // and blank text parses as none. Axis codes carry the direction as a sign: lefty- is -2 and
    // lefttrigger+ is 5.
    const Case cases[] = {
        {"key:Space", true, {kBindKey, 44}, nullptr},
        {"key:Keypad Enter", true, {kBindKey, 88}, nullptr},
        {"  button:a \r", true, {kBindButton, 0}, "button:a"},
        {"axis:lefty-", true, {kBindAxis, -2}, nullptr},
        {"axis:lefttrigger+", true, {kBindAxis, 5}, nullptr},
        {"none", true, {kBindNone, 0}, "none"},
        {"   ", true, {kBindNone, 0}, "none"},
        {"key:Nope", false, {}, nullptr},
        {"Key:Space", false, {}, nullptr},
        {"button:", false, {}, nullptr},
        {"button:jump", false, {}, nullptr},
        {"axis:leftx", false, {}, nullptr},
        {"axis:sideways+", false, {}, nullptr},
        {"key", false, {}, nullptr},
        {"\tkey:Space", false, {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // b starts as {9, 9}, so a successful parse that left it untouched would fail
        // binding_equals.
        InputBinding b{9, 9};
        ASSERT_EQ(parse_binding_field(c.text, b), c.ok);
        if (!c.ok) continue;
        EXPECT_TRUE(binding_equals(b, c.binding));
        EXPECT_EQ(format_binding_field(b.kind, b.code), c.formatted ? c.formatted : c.text);
    }
}

TEST(BindingFields, DisplayTexts) {
    // An axis code's sign picks the direction text: -5 is LT released and 2 is left stick down.
    // Unknown codes fall back to 'axis N', 'button N' or 'key N', and unknown kind 7 gives empty
    // text. describe_binding_field echoes text it cannot parse and gives empty text for none.
    EXPECT_EQ(describe_binding({kBindAxis, -5}), "LT (released)");
    EXPECT_EQ(describe_binding({kBindAxis, 2}), "L-stick down");
    EXPECT_EQ(describe_binding({kBindAxis, 9}), "axis 9");
    EXPECT_EQ(describe_binding({kBindButton, 9}), "LB");
    EXPECT_EQ(describe_binding({kBindButton, 21}), "button 21");
    EXPECT_EQ(describe_binding({kBindKey, 44}), "Space");
    EXPECT_EQ(describe_binding({kBindKey, 0}), "key 0");
    EXPECT_EQ(describe_binding({7, 1}), "");
    EXPECT_EQ(describe_binding_field("axis:righttrigger+"), "RT");
    EXPECT_EQ(describe_binding_field("none"), "");
    EXPECT_EQ(describe_binding_field("bogus"), "bogus");
}

TEST(InputNames, IndexBoundsAndLookups) {
    // Indexes run 0..17. Index 18 returns empty names and '?' as label text. Name lookup is
    // case-sensitive, so 'A' gives -1.
    EXPECT_EQ(input_count(), 18u);
    EXPECT_EQ(input_key_name(9), "c_right");
    EXPECT_EQ(input_label(0), "Ollie + menu accept (N64 A)");
    EXPECT_EQ(input_key_name(18), "");
    EXPECT_EQ(input_label(18), "");
    EXPECT_EQ(input_label_text(18), "?");
    EXPECT_EQ(input_index("stick_down"), 17);
    EXPECT_EQ(input_index("A"), -1);
}

TEST(Presets, NamesAndAliases) {
    struct Case {
        const char* text;
        bool ok;
        ControlsPreset preset;
    };
    for (const Case& c : {Case{"vurk-xbox", true, kPresetVurkXbox}, Case{"vurk", true, kPresetVurkXbox},
                          Case{"xbox", true, kPresetVurkXbox}, Case{"n64", true, kPresetN64},
                          Case{"raw", true, kPresetN64}, Case{"N64", false, {}}, Case{"custom", false, {}}}) {
        // p is set before each parse, and the output is checked only when the parse succeeds.
        // 'custom' is not a parseable preset.
        ControlsPreset p = kPresetVurkXbox;
        EXPECT_EQ(parse_controls_preset(c.text, p), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(p, c.preset) << c.text;
        }
    }
    // Index 1 names n64. The out-of-range index 7 falls back to vurk-xbox.
    EXPECT_EQ(controls_preset_name(1), "n64");
    EXPECT_EQ(controls_preset_name(7), "vurk-xbox");
}

TEST(Presets, MatchIgnoresOrderButNotCountAndHonoursMask) {
    BindingSet xbox, n64;
    controls_preset_vurk_xbox(xbox);
    controls_preset_n64(n64);
    EXPECT_FALSE(bindings_match(xbox, n64));
    // Lists are compared as multisets: reordering still matches, while one extra duplicate does
    // not.
    BindingSet reordered = xbox;
    std::swap(reordered[kInputStart][0], reordered[kInputStart][2]);
    EXPECT_TRUE(bindings_match(xbox, reordered));
    reordered[kInputA].push_back(reordered[kInputA][0]);
    EXPECT_FALSE(bindings_match(xbox, reordered));

    // A mask compares only inputs whose entry is exactly 1. All zeros compares nothing, so even
    // different presets match, and input A alone matches across the two presets.
    uint8_t mask[kInputCount] = {};
    EXPECT_TRUE(bindings_match(xbox, n64, mask));
    mask[kInputA] = 1;
    EXPECT_TRUE(bindings_match(xbox, n64, mask));
    mask[kInputB] = 2;  // only exactly 1 selects an input
    EXPECT_TRUE(bindings_match(xbox, n64, mask));
    mask[kInputB] = 1;
    EXPECT_FALSE(bindings_match(xbox, n64, mask));
}

TEST(Presets, SharingRuleOnlyBetweenMenuButtonsAndTheRest) {
    // The four cases show that a menu input (a or b) may share with a non-menu input. Two menu
    // inputs, or two non-menu inputs such as z and c_up, may not.
    EXPECT_TRUE(may_share_binding(kInputB, kInputCRight));
    EXPECT_TRUE(may_share_binding(kInputZ, kInputA));
    EXPECT_FALSE(may_share_binding(kInputA, kInputB));
    EXPECT_FALSE(may_share_binding(kInputZ, kInputCUp));
}

}  // namespace
}  // namespace vurk
