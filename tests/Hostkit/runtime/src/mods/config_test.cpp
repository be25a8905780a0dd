/*
 * Tests the mod configuration: how values are set and compared, how change callbacks fire, how
 * hidden-option notices are raised, how staged edits behave, and how values are stored as JSON and
 * read back. Each test builds its options with `sample_config`, changes values through the
 * setters, and checks either the values read back or the JSON file written under the temporary
 * settings root. Refused input must leave the prior value in place. A corrupt file must fall back
 * to its ".bak". Writing must stay valid and never throw, even for values that no setter would
 * accept.
 */
#include "mod_fixture.h"
#include "mods/config.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

using namespace recomp::mods;
using recomp::config::ConfigChangeKind;
using recomp::config::ConfigNoticeKind;
using vurk::testing::read_text;
using vurk::testing::TempSettings;
using vurk::testing::write_text;

namespace {

// Options are added in the order mode, count, scale, name, on, so they sit at indices 0 to 4 and
// `is_option_hidden(3)` refers to "name". The id passed in names the storage file,
// mod_config/<id>.json under the settings root. The later tests show that count is written as an
// integer and scale keeps its fraction.
recomp::config::Config sample_config(const std::string& id) {
    auto config = create_mod_config();
    config.add_enum_option("mode", "Mode", "", {{0, "A", "A"}, {1, "B", "B"}, {2, "C", "C"}}, 0);
    config.add_number_option("count", "Count", "", 0, 10, 1, 0, false, 3.0);
    config.add_number_option("scale", "Scale", "", 0, 10, 0.1, 1, false, 1.5);
    config.add_string_option("name", "Name", "", "none");
    config.add_bool_option("on", "On", "", true);
    config.set_id(id);
    config.set_mod_version("1.0.0");
    return config;
}

}  // namespace

TEST(ModConfig, ValuesCallbacksAndRules) {
    auto config = sample_config("m");
    int calls = 0;
    // Every change that reaches this callback is expected to be reported as Applied, since this
    // config is not staged.
    config.set_change_callback("count", [&](const ConfigValue&, const ConfigValue&, ConfigChangeKind kind) {
        EXPECT_EQ(kind, ConfigChangeKind::Applied);
        ++calls;
    });
    config.set_value("count", 3.0);  // the value it holds: no callback
    config.set_value("count", 4.0);
    EXPECT_EQ(calls, 1);
    // Equality uses `==` semantics, so a NaN never matches the held value: each of the two NaN
    // sets below fires once, taking calls from 1 to 3.
    const double nan = std::nan("");
    config.set_value("count", nan);
    config.set_value("count", nan);  // NaN differs from itself
    EXPECT_EQ(calls, 3);

    // "name" is hidden while "mode" holds 1. The second identical set of mode changes nothing, so
    // exactly one HiddenChanged notice is expected.
    config.add_hidden_dependency("name", "mode", {uint32_t(1)});
    config.set_value("mode", uint32_t(1));
    config.set_value("mode", uint32_t(1));
    EXPECT_TRUE(config.is_option_hidden(3));
    ASSERT_EQ(config.get_notices().size(), 1u);
    EXPECT_EQ(config.get_notices()[0].kinds, std::vector<ConfigNoticeKind>{ConfigNoticeKind::HiddenChanged});

    // Index 9 is past the five options, and looking up an unknown id throws with the id in the
    // message.
    EXPECT_THROW(config.get_option_at(9), std::out_of_range);
    try {
        config.get_option_by_id("nope");
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Option ID not found: nope");
    }
    // Unlike `get_option_by_id`, `get_value` reports an unknown id with an empty variant instead
    // of throwing.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(config.get_value("nope")));

    // With the third argument true, `set_value` only stages the change: `get_value` keeps the old
    // value, and staging the original value again clears the pending change.
    recomp::config::Config staged("Settings", "general", true);
    staged.add_bool_option("b", "B", "", false);
    staged.set_value("b", true);
    EXPECT_FALSE(std::get<bool>(staged.get_value("b")));
    EXPECT_TRUE(staged.has_staged_changes());
    staged.set_value("b", false);
    EXPECT_FALSE(staged.has_staged_changes());
}

TEST(ModConfig, StorageRoundTripAndFallbacks) {
    TempSettings settings;
    auto config = sample_config("m");
    config.set_value("mode", uint32_t(2));
    config.set_value("count", -2.9);
    config.set_value("scale", 2.9);
    config.set_value("name", std::string("zed"));
    ASSERT_TRUE(config.write_json(config.to_json()));

    const auto file = settings.root() / "mod_config" / "m.json";
    const auto written = nlohmann::json::parse(read_text(file));
    EXPECT_EQ(written["mod_id"], "m");
    // The enum is stored by its choice name ("C" for index 2), not by its number.
    EXPECT_EQ(written["storage"]["mode"], "C");
    EXPECT_TRUE(written["storage"]["count"].is_number_integer());
    EXPECT_EQ(written["storage"]["count"], -2);
    EXPECT_DOUBLE_EQ(written["storage"]["scale"].get<double>(), 2.9);
    // `rfind` from position 0 is a prefix check: the file opens with mod_id then mod_version,
    // indented by four spaces.
    EXPECT_EQ(read_text(file).rfind("{\n    \"mod_id\": \"m\",\n    \"mod_version\": \"1.0.0\",", 0), 0u);

    auto reloaded = sample_config("m");
    ASSERT_TRUE(parse_mod_config_storage("m", reloaded));
    EXPECT_EQ(std::get<uint32_t>(reloaded.get_value("mode")), 2u);
    EXPECT_EQ(std::get<std::string>(reloaded.get_value("name")), "zed");

    // A corrupt file falls back to its ".bak"; enum keys match without regard to case.
    ASSERT_TRUE(config.write_json(config.to_json()));  // the first write becomes the ".bak"
    // The backup's contents are taken from the current file and then edited, so only the fields
    // changed below differ from a valid save.
    auto bak = nlohmann::json::parse(read_text(file));
    bak["storage"]["mode"] = "b";
    bak["storage"]["on"] = 1;  // not a boolean: the default
    write_text(file.string() + ".bak", bak.dump());
    // The primary file is made unparsable so that the reader has to fall back to the ".bak"
    // written above.
    write_text(file, "{ not json");
    auto from_backup = sample_config("m");
    ASSERT_TRUE(parse_mod_config_storage("m", from_backup));
    // "b" from the backup matches choice "B", giving index 1.
    EXPECT_EQ(std::get<uint32_t>(from_backup.get_value("mode")), 1u);
    EXPECT_TRUE(std::get<bool>(from_backup.get_value("on")));

    // A stored id that differs only in case is refused and the defaults stay.
    bak["mod_id"] = "M";
    // This time the primary file is valid JSON, so the refusal comes from the mod_id mismatch
    // alone and the backup is not consulted.
    write_text(file, bak.dump());
    auto refused = sample_config("m");
    EXPECT_FALSE(parse_mod_config_storage("m", refused));
    EXPECT_EQ(std::get<uint32_t>(refused.get_value("mode")), 0u);
}


TEST(ModConfig, ValuesOfAnotherKindAreRefusedWhereTheyAreSet) {
    TempSettings settings;
    auto config = sample_config("m");
    struct Case {
        const char* id;
        ConfigValue value;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"mode", uint32_t(1), true},
        {"mode", 1.0, false},
        {"count", 4.0, true},
        {"count", uint32_t(4), false},
        {"count", std::monostate{}, false},
        {"name", std::string("caf\xC3\xA9 \xF0\x9F\x8E\xAE"), true},
        {"name", true, false},
        {"name", std::string("\xFF"), false},              // no lead byte
        {"name", std::string("ab\xC3"), false},            // cut short
        {"name", std::string("\xC0\xAF"), false},          // overlong '/'
        {"name", std::string("\xED\xA0\x80"), false},      // a surrogate
        {"name", std::string("\xF4\x90\x80\x80"), false},  // past U+10FFFF
        {"on", false, true},
        {"on", std::string("yes"), false},
    };
    for (const Case& c : cases) {
        // The variant index tells apart cases that share an option id, for example "count" with a
        // double and with a uint32_t.
        SCOPED_TRACE(std::string(c.id) + " #" + std::to_string(c.value.index()));
        const ConfigValue before = config.get_value(c.id);
        EXPECT_EQ(config.set_value_and_notify(c.id, c.value), c.accepted);
        // A refused value must leave the option as it was before the call, and an accepted one
        // must be held exactly as given.
        EXPECT_TRUE(config_values_equal(config.get_value(c.id), c.accepted ? c.value : before));
    }
    // Setting an undeclared option id returns false instead of throwing.
    EXPECT_FALSE(config.set_value("nope", 1.0));
    // What was accepted is written as it was set.
    ASSERT_TRUE(config.write_json(config.to_json()));
    const auto written = nlohmann::json::parse(read_text(settings.root() / "mod_config" / "m.json"));
    EXPECT_EQ(written["storage"]["name"], "caf\xC3\xA9 \xF0\x9F\x8E\xAE");
    // "mode" was last accepted as 1, so it is written as its choice name "B".
    EXPECT_EQ(written["storage"]["mode"], "B");
    EXPECT_EQ(written["storage"]["on"], false);
}

TEST(ModConfig, TheWriterNeverThrows) {
    TempSettings settings;
    auto config = sample_config("m");
    // Values that no setter accepts can still come from a custom reader at load time.
    write_text(settings.root() / "mod_config" / "m.json",
               R"({"mod_id": "m", "storage": {"mode": "A", "count": 1, "name": "x", "on": true}})");
    // Custom readers run at load time and bypass the type checks of the setters, which lets the
    // test plant a string in an enum and a bool in a number.
    config.custom_readers["mode"] = [](const nlohmann::json&) { return ConfigValue(std::string("not a choice")); };
    config.custom_readers["count"] = [](const nlohmann::json&) { return ConfigValue(true); };
    config.custom_readers["name"] = [](const nlohmann::json&) { return ConfigValue(std::string("bad \xFF text")); };
    ASSERT_TRUE(parse_mod_config_storage("m", config));
    // The version string is set directly with a byte that cannot be UTF-8, so the header fields go
    // through the same replacement as the stored values.
    config.set_mod_version("1.0.0-\xFE");  // not UTF-8 either
    nlohmann::json document;
    ASSERT_NO_THROW(document = config.to_json());
    ASSERT_NO_THROW(EXPECT_TRUE(config.write_json(document)));
    const auto written = nlohmann::json::parse(read_text(settings.root() / "mod_config" / "m.json"));
    // Misfit values are left out and read back as defaults; bad bytes are replaced.
    EXPECT_FALSE(written["storage"].contains("mode"));
    EXPECT_FALSE(written["storage"].contains("count"));
    // The invalid byte is replaced by a fixed substitute sequence, and the surrounding text is
    // kept unchanged.
    EXPECT_EQ(written["storage"]["name"], "bad \xEF\xBF\xBD text");
    EXPECT_EQ(written["mod_version"], "1.0.0-\xEF\xBF\xBD");
}
