/*
 * Checks manifest parsing: version strings and their ordering, dependency strings and error texts.
 * It also checks the error and parameter reported for each malformed manifest, every field of an
 * accepted one, and the config_schema rules, including what the built configuration reports
 * afterward. parse turns text into bytes and returns the error, its parameter and the manifest
 * together, so each case is one table row.
 */
#include "mod_fixture.h"
#include "mods/config.h"
#include "mods/manifest.h"

#include <gtest/gtest.h>

using namespace recomp::mods;
using vurk::testing::manifest_json;

namespace {

// One parse result; param names the key or value behind a failure.
struct Parsed {
    ModOpenError error;
    std::string param;
    ModManifest manifest;
};

Parsed parse(const std::string& text, recomp::config::Config* config = nullptr) {
    // Zero-initialized so fields a failing parse leaves untouched compare the same in every case.
    Parsed p{};
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    // With a config the parse also builds the mod's configuration from config_schema; with null it
    // only checks the manifest.
    p.error = parse_manifest(p.manifest, bytes, p.param, config);
    return p;
}

}  // namespace

TEST(ModVersion, TextFormAndOrdering) {
    struct Case {
        const char* text;
        bool ok;
        Version expected;
    };
    // The table fixes the rules: exactly three dot-separated numbers, leading zeros allowed, each
    // at most 65535, and no prefix or sign. Any text after the patch number is kept as the label
    // with its leading '-' or '+'.
    const std::vector<Case> cases = {
        {"1.2.3", true, {1, 2, 3, ""}},
        {"1.0.0-beta.2", true, {1, 0, 0, "-beta.2"}},
        {"2.0.1+nightly", true, {2, 0, 1, "+nightly"}},
        {"007.0.65535", true, {7, 0, 65535, ""}},
        {"1.2", false, {}},
        {"1.2.3.4", false, {}},
        {"1..3", false, {}},
        {"v1.2.3", false, {}},
        {"1.2.65536", false, {}},
        {"", false, {}},
        {"-1.2.3", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Sentinel values: a failed parse must leave the output untouched, which the want line
        // checks.
        Version v{9, 9, 9, "x"};
        ASSERT_EQ(Version::from_string(c.text, v), c.ok);
        const Version want = c.ok ? c.expected : Version{9, 9, 9, "x"};
        EXPECT_EQ(v.major, want.major);
        EXPECT_EQ(v.minor, want.minor);
        EXPECT_EQ(v.patch, want.patch);
        EXPECT_EQ(v.label, want.label);
    }
    // Equality ignores the label, and parts compare as numbers, so minor 10 is above minor 9.
    EXPECT_TRUE((Version{1, 2, 3, "-a"} == Version{1, 2, 3, "-b"}));
    EXPECT_TRUE((Version{1, 10, 0, ""} > Version{1, 9, 9, ""}));
    // A default Version has -1 in all three parts.
    EXPECT_EQ(Version{}.to_string(), "-1.-1.-1");
    EXPECT_EQ((Version{1, 2, 3, "-rc"}).to_string(), "1.2.3-rc");
}

TEST(ModVersion, ErrorTextsAndDependencyStrings) {
    EXPECT_EQ(error_to_string(ModOpenError::Good), "Good");
    EXPECT_EQ(error_to_string(ModOpenError::WrongGame), "Mod is for a different game");
    // Values outside the enum print their number, negative ones included.
    EXPECT_EQ(error_to_string(ModOpenError(22)), "Unknown mod opening error: 22");
    EXPECT_EQ(error_to_string(ModOpenError(-1)), "Unknown mod opening error: -1");

    struct Case {
        const char* text;
        bool ok;
        const char* id;
        int major;
    };
    // "*" and "." are accepted as ids, while a '-' or a leading digit is refused. A colon must be
    // followed by a full three-part version, and with no version the test expects major 0.
    const std::vector<Case> cases = {
        {"*", true, "*", 0},          {".", true, ".", 0},           {"core_lib", true, "core_lib", 0},
        {"core_lib:1.2.0", true, "core_lib", 1}, {"core-lib", false, "", 0}, {"1lib", false, "", 0},
        {":1.0.0", false, "", 0},     {"core_lib:", false, "", 0},   {"base_mod:1.0", false, "", 0},
        {"", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Dependency d;
        ASSERT_EQ(parse_dependency(c.text, d), c.ok);
        if (c.ok) {
            EXPECT_EQ(d.mod_id, c.id);
            EXPECT_EQ(d.version.major, c.major);
        }
    }
}

TEST(ModManifest, FaultsAreReportedWithTheirKey) {
    const std::string base_required =
        "\"id\": \"m\", \"display_name\": \"M\", \"version\": \"1.0.0\", \"authors\": [], "
        "\"minimum_recomp_version\": \"0.1.0\"";
    struct Case {
        std::string text;
        ModOpenError error;
        std::string param;
    };
    // Each row pairs a bad manifest with its error and the key or value reported. "[1, 2]" parses
    // but is no object, while truncated or commented text does not parse. The substr row drops
    // base_required's last pair, the minimum version, so that key can take "x".
    const std::vector<Case> cases = {
        {"[1, 2]", ModOpenError::InvalidManifestSchema, ""},
        {"{\"game_id\": \"g\"", ModOpenError::FailedToParseManifest, ""},
        {"{/* no comments */ \"game_id\": \"g\"}", ModOpenError::FailedToParseManifest, ""},
        {"{\"id\": \"m\"}", ModOpenError::MissingManifestField, "game_id"},
        {"{\"game_id\": \"g\", \"id\": \"m\", \"display_name\": \"M\", \"version\": 1}",
         ModOpenError::IncorrectManifestFieldType, "version"},
        {"{\"game_id\": \"g\", \"id\": \"m\", \"display_name\": \"M\", \"version\": \"1.2\"}",
         ModOpenError::InvalidVersionString, "1.2"},
        {"{\"game_id\": \"g\", \"id\": \"m\", \"display_name\": \"M\", \"version\": \"1.2.0\"}",
         ModOpenError::MissingManifestField, "authors"},
        {"{\"game_id\": \"g\", " + base_required.substr(0, base_required.rfind(',')) +
             ", \"minimum_recomp_version\": \"x\"}",
         ModOpenError::InvalidMinimumRecompVersionString, "x"},
        {"{\"game_id\": \"g\", " + base_required + ", \"dependencies\": [\"base_mod:1.0\"]}",
         ModOpenError::InvalidDependencyString, "base_mod:1.0"},
        {"{\"game_id\": \"g\", " + base_required + ", \"custom_gamemode\": \"yes\"}",
         ModOpenError::IncorrectManifestFieldType, "custom_gamemode"},
        {"{\"game_id\": \"g\", " + base_required + ", \"native_libraries\": {\"lib\": [1]}}",
         ModOpenError::IncorrectManifestFieldType, "native_libraries"},
        // Names that would become paths outside the mod's folders are refused.
        {manifest_json("../../escape"), ModOpenError::UnsafeManifestName, "id"},
        {manifest_json("a/b"), ModOpenError::UnsafeManifestName, "id"},
        {"{\"game_id\": \"g\", " + base_required + ", \"native_libraries\": {\"../evil\": []}}",
         ModOpenError::UnsafeManifestName, "native_libraries"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Parsed p = parse(c.text);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.param, c.param);
    }
}

TEST(ModManifest, AcceptedManifestFillsEveryField) {
    // Worked case: "core" is listed as required and again as optional, giving three dependencies
    // with the optional copy last. The id map keeps the required one at 0, and the unknown
    // extra_key is accepted.
    const Parsed p = parse(manifest_json(
        "m", "zandrel",
        "\"dependencies\": [\"core\", \"lib:1.2.0\"], \"optional_dependencies\": [\"core:2.0.0\"], "
        "\"native_libraries\": {\"zlib\": [\"f\"], \"alib\": []}, \"extra_key\": 5"));
    ASSERT_EQ(p.error, ModOpenError::Good) << p.param;
    const ModManifest& m = p.manifest;
    EXPECT_EQ(m.mod_game_ids, std::vector<std::string>{"zandrel"});
    EXPECT_TRUE(m.enabled_by_default);
    EXPECT_FALSE(m.custom_gamemode);
    ASSERT_EQ(m.dependencies.size(), 3u);
    EXPECT_TRUE(m.dependencies[2].optional);
    EXPECT_EQ(m.dependencies_by_id.at("core"), 0u);  // the required entry wins
    // Libraries come out sorted by name, so alib, listed second, is first and zlib with its export
    // is at index 1.
    ASSERT_EQ(m.native_libraries.size(), 2u);
    EXPECT_EQ(m.native_libraries[0].name, "alib");  // ascending names
    EXPECT_EQ(m.native_libraries[1].exports, std::vector<std::string>{"f"});
}

TEST(ModConfigSchema, OptionFaultsAndRules) {
    // Wraps an options value in a manifest's config_schema.
    auto schema = [](const std::string& options) {
        return manifest_json("m", "zandrel", "\"config_schema\": " + options);
    };
    struct Case {
        std::string text;
        ModOpenError error;
        std::string param;
    };
    // Rules shown: type names are capitalized ("enum" is refused), and enum choices must differ
    // ignoring case. An enum default must be one of its choices, and Number bounds must be
    // numbers. A disabled_from that is not an object is refused, and so is a numeric hidden_from
    // match on a Number option. A repeated id is reported by name whatever its type.
    const std::vector<Case> cases = {
        {schema("[]"), ModOpenError::IncorrectManifestFieldType, "config_schema"},
        {schema("{}"), ModOpenError::MissingConfigSchemaField, "options"},
        {schema("{\"options\": {}}"), ModOpenError::IncorrectManifestFieldType, "options"},
        {schema("{\"options\": [5]}"), ModOpenError::MissingConfigSchemaField, "id"},
        {schema("{\"options\": [{\"id\": \"a\", \"name\": \"A\", \"type\": \"enum\"}]}"),
         ModOpenError::IncorrectConfigSchemaType, "type"},
        {schema("{\"options\": [{\"id\": \"a\", \"name\": \"A\", \"type\": \"Enum\", \"options\": [\"x\", \"X\"]}]}"),
         ModOpenError::DuplicateEnumStrings, "options"},
        {schema("{\"options\": [{\"id\": \"a\", \"name\": \"A\", \"type\": \"Enum\", \"default\": \"x\"}]}"),
         ModOpenError::InvalidConfigSchemaDefault, "default"},
        {schema("{\"options\": [{\"id\": \"a\", \"name\": \"A\", \"type\": \"Number\", \"max\": \"9\"}]}"),
         ModOpenError::IncorrectConfigSchemaType, "max"},
        {schema("{\"options\": [{\"id\": \"n\", \"name\": \"N\", \"type\": \"Number\"}, {\"id\": \"b\", "
                "\"name\": \"B\", \"type\": \"Bool\", \"hidden_from\": {\"id\": \"n\", \"matches\": [1]}}]}"),
         ModOpenError::InvalidHiddenOptionDependency, "hidden_from"},
        {schema("{\"options\": [{\"id\": \"b\", \"name\": \"B\", \"type\": \"Bool\", \"disabled_from\": 1}]}"),
         ModOpenError::InvalidDisableOptionDependency, "disabled_from"},
        // One id twice, of another type or the same: the id is named.
        {schema("{\"options\": [{\"id\": \"a\", \"name\": \"A\", \"type\": \"Number\"}, {\"id\": \"b\", "
                "\"name\": \"B\", \"type\": \"Bool\"}, {\"id\": \"a\", \"name\": \"A2\", \"type\": \"String\"}]}"),
         ModOpenError::InvalidManifestSchema, "a"},
        {schema("{\"options\": [{\"id\": \"b\", \"name\": \"B\", \"type\": \"Bool\"}, {\"id\": \"b\", "
                "\"name\": \"B\", \"type\": \"Bool\"}]}"),
         ModOpenError::InvalidManifestSchema, "b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh configuration per case, so options from an earlier row cannot clash.
        auto config = create_mod_config();
        const Parsed p = parse(c.text, &config);
        EXPECT_EQ(p.error, c.error);
        EXPECT_EQ(p.param, c.param);
        // Checking a manifest without making its configuration finds a repeated id too.
        if (c.error == ModOpenError::InvalidManifestSchema) {
            // The repeated-id check also runs when parse gets no configuration.
            EXPECT_EQ(parse(c.text).param, c.param);
        }
    }

    // A rule may name a later option; matching stops at the first unknown choice.
    auto config = create_mod_config();
    // Worked case: the default "OFF" matches "Off" ignoring case, which gives index 2. The rule on
    // speed names mode before mode is defined. "slow" maps to index 1, then "nope" matches no
    // choice and ends the list, so "fast" is never added.
    const Parsed p = parse(
        schema("{\"options\": [{\"id\": \"speed\", \"name\": \"S\", \"type\": \"Number\", \"disabled_from\": "
               "{\"id\": \"mode\", \"matches\": [\"slow\", \"nope\", \"fast\"]}}, {\"id\": \"mode\", \"name\": \"M\", "
               "\"type\": \"Enum\", \"options\": [\"Fast\", \"Slow\", \"Off\"], \"default\": \"OFF\"}]}"),
        &config);
    ASSERT_EQ(p.error, ModOpenError::Good) << p.param;
    EXPECT_EQ(std::get<uint32_t>(config.get_value("mode")), 2u);
    // Mode 2 is not among the rule's matches, so speed, option 0, starts enabled.
    EXPECT_FALSE(config.is_option_disabled(0));
    config.set_value("mode", uint32_t(1));  // "Slow"
    EXPECT_TRUE(config.is_option_disabled(0));
    config.set_value("mode", uint32_t(0));  // "Fast" came after the unknown text: not a match
    EXPECT_FALSE(config.is_option_disabled(0));
}
