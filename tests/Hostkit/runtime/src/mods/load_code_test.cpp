/*
 * Checks two steps of mod loading on a ModContext built from mods written to a temporary folder.
 * The first is dependency checking between scanned mods. The second is loading a code mod's symbol
 * and binary files into rdram and assigning its hook slots. scan must run first so the context
 * knows the game, its config path and the mods; the tests then call the checking and loading
 * methods directly.
 */
#include "mod_fixture.h"
#include "mods/mod_context.h"
#include "test_mods.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

using namespace recomp::mods;
using namespace vurk::testing;

namespace {

// A linear search over the opened mods. A missing id records a failure and returns 0, so the test
// goes on.
size_t index_of(const ModContext& context, const std::string& id) {
    for (size_t i = 0; i < context.num_opened_mods(); ++i) {
        if (context.get_mod_id(i) == id) return i;
    }
    ADD_FAILURE() << "no mod " << id;
    return 0;
}

void scan(ModContext& context, const TempSettings& s) {
    context.register_game("zandrel");
    context.set_mods_config_path(s.root() / "mods.json");
    ::testing::internal::CaptureStdout();
    // Standard output is captured only to keep the scan's messages out of the log, and any opening
    // error fails the test.
    const auto errors = context.scan_mods_folder(s.mods());
    ::testing::internal::GetCapturedStdout();
    for (const auto& e : errors) ADD_FAILURE() << e.mod_path << ": " << error_to_string(e.error) << " " << e.error_param;
}

TEST(ModDependencies, MissingAndOlderModsAreReportedOptionalOnesAreNot) {
    TempSettings s;
    write_folder_mod(s.mods() / "a", {{"mod.json", manifest_json("a", "zandrel",
                                                                 "\"dependencies\": [\"b:1.0.1\", \"c:1.0.0\"]")}});
    write_folder_mod(s.mods() / "b", {{"mod.json", manifest_json("b")}});
    write_folder_mod(s.mods() / "d", {{"mod.json", manifest_json("d", "zandrel", "\"dependencies\": [\"b:1.0.0\"]")}});
    write_folder_mod(s.mods() / "e",
                     {{"mod.json", manifest_json("e", "zandrel", "\"optional_dependencies\": [\"x:9.0.0\"]")}});
    ModContext context;
    scan(context, s);
    // check_mod_dependencies finds other mods through loaded_mods_by_id, so the test fills it by
    // hand.
    for (const char* id : {"a", "b", "d", "e"}) context.loaded_mods_by_id[id] = index_of(context, id);

    std::vector<std::pair<ModLoadError, std::string>> errors;
    // Worked case: a needs b 1.0.1 but b is 1.0.0, which gives a version error. c was never
    // written, which gives a missing error. The two come in manifest order.
    context.check_mod_dependencies(index_of(context, "a"), errors);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], std::make_pair(ModLoadError::DependencyVersionWrong,
                                        std::string("requires mod \"b\" 1.0.1, got 1.0.0")));
    EXPECT_EQ(errors[1], std::make_pair(ModLoadError::DependencyMissing, std::string("c")));

    // The call replaces the vector's contents: it held two errors and must come back empty for d,
    // whose b:1.0.0 matches exactly.
    context.check_mod_dependencies(index_of(context, "d"), errors);
    EXPECT_TRUE(errors.empty()) << "the exact version passes";
    // e's only dependency is optional and absent, which is not an error.
    context.check_mod_dependencies(index_of(context, "e"), errors);
    EXPECT_TRUE(errors.empty());
    EXPECT_FALSE(context.get_mod_details("e")->runtime_toggleable);
    EXPECT_FALSE(context.get_mod_details("b")->runtime_toggleable);
}

struct CodeCase {
    const char* name;
    bool symbols;
    bool binary;
    CodeModSpec spec;
    bool rom_available;
    CodeModLoadError result;
};

TEST(ModCodeLoading, FilesDependenciesAndHooks) {
    CodeModSpec foreign;
    foreign.symbol_dependencies = {"other"};
    CodeModSpec hooked;
    // The first and third hooks are identical, so two slots are expected, numbered in order of
    // first appearance.
    hooked.hooks = {{0x1000, 0x80100000, false}, {0x1000, 0x80100000, true}, {0x1000, 0x80100000, false}};
    const CodeCase cases[] = {
        {"symbol file only", true, false, {}, true, CodeModLoadError::SymbolFileWithoutBinary},
        {"binary only", false, true, {}, true, CodeModLoadError::BinaryWithoutSymbolFile},
        {"symbols naming a mod the manifest lacks", true, true, foreign, true,
         CodeModLoadError::DependencyNotInManifest},
        {"hooks without a ROM", true, true, hooked, false, CodeModLoadError::HooksNotAvailable},
        {"hooks", true, true, hooked, true, CodeModLoadError::Good},
    };
    // A zeroed buffer of 0x20000000 bytes serves as rdram, large enough for the load offset
    // checked below.
    std::unique_ptr<uint8_t, decltype(&std::free)> rdram(static_cast<uint8_t*>(std::calloc(0x20000000, 1)),
                                                         &std::free);
    // Section ROM address 0x1000 maps to section index 0, the section the hooks name.
    const std::unordered_map<uint32_t, uint16_t> sections{{0x1000, 0}};
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempSettings s;
        const CodeModFiles files = code_mod_files(c.spec);
        std::vector<ModFile> contents{{"mod.json", manifest_json("m")}};
        if (c.symbols) contents.push_back({"mod_syms.bin", files.symbols});
        if (c.binary) contents.push_back({"mod_binary.bin", files.binary});
        write_folder_mod(s.mods() / "m", contents);
        ModContext context;
        scan(context, s);
        uint32_t used = 0;
        EXPECT_EQ(context.load_mod_code(rdram.get(), sections, 0, 0x81000000, c.rom_available, used), c.result);
        // Only the successful case has loaded code and slots to inspect.
        if (c.result != CodeModLoadError::Good) continue;
        EXPECT_EQ(used, 0x410u);
        // Address 0x81000000 lands at rdram offset 0x01000000, and the word's bytes are reversed
        // there, so the binary's first byte sits at offset 3.
        EXPECT_EQ(rdram.get()[0x01000003], 0x11) << "the binary's first byte, mirrored in its word";
        ASSERT_EQ(context.hook_slots.size(), 2u);
        EXPECT_EQ((context.hook_slots.at({0x1000, 0x80100000, false})), 0u);
        EXPECT_EQ((context.hook_slots.at({0x1000, 0x80100000, true})), 1u);
    }
}

}  // namespace
