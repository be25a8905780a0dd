// The translator on the demo's code blob with the extracted overlays and the demo's symbol file:
// every function translated, every route in its form, and the C compiles as a game library's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "demo_files.h"
#include "fixtures/temp_folder.h"
#include "fixtures/test_install.h"
#include "recipes/code_blob.h"
#include "recipes/overlay_recipe.h"
#include "rom/release.h"
#include "translated_image.h"

namespace {

using vurk::test::read_bytes;
using vurk::test::read_text;
using ::testing::HasSubstr;

TEST(DemoTranslation, EveryFunctionTranslatesWithItsRouteAndTheCCompiles) {
    vurk::test::TempFolder work("demo-translate");
    const auto classes = demo_test::demo_resources() / "classes" / "us";
    const auto rom = read_bytes(demo_test::demo_rom("us"));
    std::vector<std::uint8_t> blob;
    vurk::OverlayRecipe recipe;
    vurk::OverlayExtraction ex;
    std::string error;
    // The code blob comes out of the ROM's chunks for the "vurk2" version, and overlay extraction
    // then works on it.
    ASSERT_TRUE(vurk::check_rom_chunks(*vurk::find_version("vurk2"), rom, blob, error)) << error;
    ASSERT_TRUE(vurk::parse_overlay_recipe(read_text(classes / "overlays.txt"), recipe, error)) << error;
    // The extraction fills `ex` with the rebuilt blob and what make_symbol_file needs to add to
    // the demo's symbols.
    ASSERT_TRUE(vurk::extract_overlays(recipe, rom, blob, ex, error)) << error;
    vurk::test::write_bytes(work / "codeblob.bin", ex.blob);
    // The translator reads the demo's symbol file merged with the extracted overlays, not the raw
    // file from the resources.
    vurk::test::write_text(work / "vurk2.host.syms.toml",
                           vurk::make_symbol_file(read_text(classes / "vurk2.host.syms.toml"), ex));
    // The tool is given only the configuration's path, so the configuration, blob and symbols are
    // all placed in the work folder.
    std::filesystem::copy_file(classes / "vurk2.host.toml", work / "vurk2.host.toml");

    // The run must exit with 0, print its "Mipsgen: " summary and report nothing containing
    // "Failed".
    const auto r = vurk::romgen::run_program(MIPSGEN_TOOL, {(work / "vurk2.host.toml").string()});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_THAT(r.out, HasSubstr("Mipsgen: "));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("Failed")));

    // Every generated .c file is joined into one string so each routed snippet can be found
    // whichever file holds it.
    std::string code;
    for (const auto& entry : std::filesystem::directory_iterator(work / "RecompiledFuncs"))
        if (entry.path().extension() == ".c") code += read_text(entry.path());
    // One function of each route form, as the demo's configuration asks for it.
    const char* routed[] = {
        "RECOMP_FUNC void osSendMesg(uint8_t* __restrict rdram, recomp_context* ctx) {\n    uint64_t hi = 0, lo = 0, result = 0;\n"
        "    int c1cs = 0;\n    VURK_HOST_CALL(vurk_host_table, osSendMesg_recomp, game)(rdram, ctx);\n;}",
        "VURK_HOST_CALL(vurk_host_table, vurk_qvk_unpack, method)(rdram, ctx, 1);\n;}",
        "VURK_HOST_CALL(vurk_host_table, vurk_qvk_unpack, method)(rdram, ctx, 2);\n;}",
        "VURK_HOST_CALL(vurk_host_table, vurk_memcpy, game)(rdram, ctx); if (ctx->r2 != 0) return;",
        "int32_t answer = VURK_HOST_CALL(vurk_host_table, vurk_cheat_is_on, answer)(rdram, ctx);",
        "VURK_HOST_CALL(vurk_host_table, vurk_skip_intro_update, game)(rdram, ctx);",
        "VURK_HOST_CALL(vurk_host_table, vurk_on_game_entry, game)(rdram, ctx);",
        "VURK_HOST_CALL(vurk_host_table, vurk_ride_step_end, game)(rdram, ctx);\n    return;",
        "VURK_HOST_CALL(vurk_host_table, pause_self, pause)(rdram);\n;}",
    };
    // Each route form must appear verbatim, including the statement that follows the host call,
    // and a missing one is printed.
    for (const char* text : routed) EXPECT_NE(code.find(text), std::string::npos) << text;

    // Each file as the game library build compiles it.
    for (const auto& entry : std::filesystem::directory_iterator(work / "RecompiledFuncs")) {
        if (entry.path().extension() != ".c") continue;
        // Paths are single-quoted for the shell. Each file compiles alone into the same f.o,
        // overwritten every time, and stderr goes to cc.log so a failure shows the compiler's
        // messages.
        const std::string one = std::string("'") + DEMO_TEST_CC + "' " + mipsgen_test::kGeneratedCFlags + " -c -I'" +
                                RECOMP_INCLUDE + "' -I'" + BUILDER_INCLUDE + "' -I'" + (work / "RecompiledFuncs").string() +
                                "' '" + entry.path().string() + "' -o '" + (work / "f.o").string() + "' 2> '" +
                                (work / "cc.log").string() + "'";
        // The loop stops at the first file that fails to compile.
        ASSERT_EQ(std::system(one.c_str()), 0) << entry.path() << "\n" << read_text(work / "cc.log");
    }
}

}  // namespace
