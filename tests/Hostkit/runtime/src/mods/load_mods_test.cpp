/*
 * Runs whole load_mods passes for a registered game with an eight-byte ROM, and checks the errors
 * each pass reports and what becomes of the ROM image. The fixture writes folder mods. load builds
 * a fresh ModContext, scans, enables the named mods and loads. reload reuses that context as a
 * later game start would. Patch mods are applied to the original image at each start and undone
 * when a load fails.
 */
#include "bps_encoder.h"
#include "mod_fixture.h"
#include "mods/mod_context.h"
#include "recomp/rom.h"
#include "test_mods.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace recomp::mods;
using namespace vurk::testing;

namespace {

// Copies the current ROM bytes into a string so checks can compare them as text.
std::string rom_text() {
    const auto rom = recomp::get_rom();
    return {rom.begin(), rom.end()};
}

// A BPS patch from an 8-byte source to a 6-byte target: it copies the first 4 source bytes and
// appends "xy", so "ABCDEFGH" becomes "ABCDxy".
std::string patch_to_abcdxy() {
    const std::vector<uint8_t> xy{'x', 'y'};
    const auto p = test::BpsWriter(8, 6).source_read(4).target_read(xy).finish();
    return {p.begin(), p.end()};
}

// Outside a runtime start the project version is 0.0.0, which these mods accept.
std::string manifest_for(const std::string& id, const std::string& extra = "", const char* minimum = "0.0.0") {
    // Swaps the first "0.1.0" of the generated manifest for minimum, so a test can make a mod ask
    // for a newer runtime, as "9.0.0" does below.
    std::string manifest = manifest_json(id, "zandrel", extra);
    manifest.replace(manifest.find("0.1.0"), 5, minimum);
    return manifest;
}

// A synthetic game registered for mods, its ROM, and mods written into its mods folder.
class LoadMods : public ::testing::Test {
protected:
    void SetUp() override {
        // Every test starts from the same eight-byte image that patch results are compared with.
        recomp::set_rom_contents({'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'});
        game.mod_game_id = "zandrel";
    }

    void mod(const std::string& id, std::vector<ModFile> files, const std::string& extra = "") {
        files.push_back({"mod.json", manifest_for(id, extra)});
        write_folder_mod(settings.mods() / id, files);
    }

    std::vector<ModLoadErrorDetails> load(const std::vector<std::string>& enabled) {
        // Each call discards the previous context, so nothing from an earlier load carries over.
        context = std::make_unique<ModContext>();
        context->register_game("zandrel");
        context->set_mods_config_path(settings.root() / "mods.json");
        ::testing::internal::CaptureStdout();
        context->scan_mods_folder(settings.mods());
        for (const std::string& id : enabled) context->enable_mod(id, true, false);
        uint32_t used = 1;
        auto errors = context->load_mods(game, "", rdram.get(), 0x81000000, used);
        // The load's printed lines are kept for checks such as the "Loading mod" message.
        output = ::testing::internal::GetCapturedStdout();
        return errors;
    }

    // A second load in the same context, as the next game start does.
    std::vector<ModLoadErrorDetails> reload(const std::vector<std::string>& enabled) {
        // Every opened mod is disabled first so only the listed ones are enabled for this load.
        for (size_t i = 0; i < context->num_opened_mods(); ++i) {
            context->enable_mod(context->get_mod_id(i), false, false);
        }
        for (const std::string& id : enabled) context->enable_mod(id, true, false);
        uint32_t used = 1;
        ::testing::internal::CaptureStdout();
        auto errors = context->load_mods(game, "", rdram.get(), 0x81000000, used);
        ::testing::internal::GetCapturedStdout();
        return errors;
    }

    TempSettings settings;
    recomp::GameRegistration game;
    std::unique_ptr<ModContext> context;
    std::unique_ptr<uint8_t, decltype(&std::free)> rdram{static_cast<uint8_t*>(std::calloc(0x20000000, 1)), &std::free};
    std::string output;
};

// Errors must match in count and then in order by id, error and parameter. A count mismatch stops
// the test.
void expect_errors(const std::vector<ModLoadErrorDetails>& got,
                   const std::vector<std::tuple<std::string, ModLoadError, std::string>>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].mod_id, std::get<0>(want[i]));
        EXPECT_EQ(got[i].error, std::get<1>(want[i])) << error_to_string(got[i].error);
        EXPECT_EQ(got[i].error_param, std::get<2>(want[i]));
    }
}

TEST_F(LoadMods, AnUnregisteredGameIsInvalid) {
    game.mod_game_id = "other";
    // Only "zandrel" is registered, so loading for "other" fails as a whole and the error carries
    // the game id in place of a mod id.
    expect_errors(load({}), {{"other", ModLoadError::InvalidGame, ""}});
}

TEST_F(LoadMods, RomPatchIsAppliedToTheOriginalImageAndUndoneByAFailedLoad) {
    mod("p", {{"patch.bps", patch_to_abcdxy()}});
    mod("needy", {}, "\"dependencies\": [\"absent:1.0.0\"]");
    // needy names a mod that does not exist, so the load fails although p's patch is valid, and
    // the ROM must be restored.
    expect_errors(load({"p", "needy"}), {{"needy", ModLoadError::DependencyMissing, "absent"}});
    EXPECT_NE(output.find("Loading mod p\n"), std::string::npos);
    EXPECT_EQ(rom_text(), "ABCDEFGH") << "a failed load leaves the game's own image";

    expect_errors(reload({"p"}), {});
    EXPECT_EQ(rom_text(), "ABCDxy");
    // The next game start patches the original again, not the patched image (which has
    // another size and would be refused).
    context->active_game = ModContext::no_game;
    expect_errors(reload({"p"}), {});
    EXPECT_EQ(rom_text(), "ABCDxy");
    context->active_game = ModContext::no_game;
    // With no mods enabled the fresh start must bring back the original image.
    expect_errors(reload({}), {});
    EXPECT_EQ(rom_text(), "ABCDEFGH") << "without the patch mod the game runs unpatched";
}

TEST_F(LoadMods, RomPatchFailures) {
    mod("p", {{"patch.bps", patch_to_abcdxy()}});
    mod("q", {{"patch.bps", patch_to_abcdxy()}});
    mod("bad", {{"patch.bps", "BPS1 nonsense"}});
    // The first patch mod in the list wins; the other conflicts with it.
    const auto conflict = load({"p", "q"});
    // Which of p and q gets reported depends on the order the scan found them, so the parameter is
    // checked against the other one.
    ASSERT_EQ(conflict.size(), 1u);
    EXPECT_EQ(conflict[0].error, ModLoadError::RomPatchConflict);
    EXPECT_EQ(conflict[0].error_param, "conflicts with " + std::string(conflict[0].mod_id == "p" ? "q" : "p") + " mod");
    // The invalid patch fails its mod and leaves the game's own image.
    expect_errors(reload({"bad"}), {{"bad", ModLoadError::RomPatchInvalid, ""}});
    EXPECT_EQ(rom_text(), "ABCDEFGH");
}

TEST_F(LoadMods, VersionsAndDependencies) {
    mod("base", {});
    mod("a", {}, "\"dependencies\": [\"base:1.1.0\", \"gone:1.0.0\"]");
    // base is 1.0.0, so requiring 1.1.0 fails, and then gone is missing. Both errors belong to a,
    // in manifest order.
    expect_errors(load({"a", "base"}), {{"a", ModLoadError::DependencyVersionWrong,
                                         "requires mod \"base\" 1.1.0, got 1.0.0"},
                                        {"a", ModLoadError::DependencyMissing, "gone"}});
    // Written directly because mod() always uses the default minimum; 9.0.0 is above the project's
    // 0.0.0.
    write_folder_mod(settings.mods() / "future", {{"mod.json", manifest_for("future", "", "9.0.0")}});
    expect_errors(load({"future"}), {{"future", ModLoadError::NewerVersionRequired, "9.0.0"}});
}

TEST_F(LoadMods, CodeThatCannotBeTranslatedFailsItsMod) {
    const CodeModFiles files = code_mod_files({});
    mod("code", {{"mod_syms.bin", files.symbols}, {"mod_binary.bin", files.binary}});
    mod("broken", {{"mod_syms.bin", files.symbols}});
    // Only broken is reported, since it has a symbol file but no binary.
    expect_errors(load({"code", "broken"}),
                  {{"broken", ModLoadError::CodeLoadFailed, "Mod has a symbol file but no binary file"}});
    ::testing::internal::CaptureStderr();
    // Standard error is captured to keep the translation failure's messages out of the log.
    expect_errors(reload({"code"}), {{"code", ModLoadError::CodeLoadFailed, "Failed to recompile mod"}});
    ::testing::internal::GetCapturedStderr();
}

}  // namespace
