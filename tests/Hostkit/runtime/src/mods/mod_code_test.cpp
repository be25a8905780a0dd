/*
 * Loads code mods for the synthetic game and checks their effect on real process code. The cases
 * cover hooks nesting around a base function, hooks over patch code and replacements that rewrite
 * a function's entry. They also cover linking and relocation failures, imports across mods, event
 * callbacks, and offline mods or native libraries supplied as shared libraries. Each test writes
 * mods, fixes their order with open_mods, then calls load once per game start. call runs a
 * function and returns the trace markers it left in rdram.
 */
#include "mod_fixture.h"
#include "mipsgen/context.h"
#include "mods/events.h"
#include "mods/hooks.h"
#include "mods/mod_context.h"
#include "recomp/sections.h"
#include "synthetic_game.h"
#include "test_mods.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace recomp::mods;
using namespace vurk::testing;

namespace {

// Code mods loaded for the synthetic game, as its start would load them.
class CodeMods : public ::testing::Test {
protected:
    void SetUp() override {
        // The synthetic game's sections and functions must be known before any mod can name them.
        install_synthetic_game();
        game.mod_game_id = "zandrel";
        // Trace markers live in rdram, so they start empty.
        clear_trace(rdram.get());
    }

    void TearDown() override {
        // Base functions are code of this process: no test may leave them redirected.
        if (context) {
            // The mods are unloaded before their hooked code is released; with no context, load
            // was never called.
            context->unload_mods();
            context->release_hooked_functions();
        }
        // Patch code is switched off after every test, so one that turned it on does not affect
        // the next.
        install_patch_code(false);
    }

    static std::vector<ModFile> code_mod_contents(const std::string& id, const CodeModSpec& spec,
                                                  const std::string& extra) {
        const CodeModFiles files = code_mod_files(spec);
        std::string manifest = manifest_json(id, "zandrel", extra);
        // Lowers the required runtime version to 0.0.0, the project's version outside a runtime
        // start, so the mods are accepted.
        manifest.replace(manifest.find("0.1.0"), 5, "0.0.0");
        // A code mod here is three files: manifest, symbol file and binary.
        return {{"mod.json", manifest}, {"mod_syms.bin", files.symbols}, {"mod_binary.bin", files.binary}};
    }

    void code_mod(const std::string& id, const CodeModSpec& spec, const std::string& extra = "") {
        write_folder_mod(settings.mods() / id, code_mod_contents(id, spec, extra));
    }

    void open_mods(const std::vector<std::string>& order) {
        context = std::make_unique<ModContext>();
        context->register_game("zandrel");
        context->set_mods_config_path(settings.root() / "mods.json");
        ::testing::internal::CaptureStdout();
        const auto errors = context->scan_mods_folder(settings.mods());
        ::testing::internal::GetCapturedStdout();
        for (const auto& e : errors) ADD_FAILURE() << e.mod_path << ": " << error_to_string(e.error) << " " << e.error_param;
        // The position in order becomes each mod's index for the game; hooks and callbacks follow
        // this order, not the enabled order.
        for (size_t i = 0; i < order.size(); ++i) context->set_mod_index("zandrel", order[i], i);
    }

    // Each call is a game start with the mods enabled then: code mods change only between runs.
    std::vector<ModLoadErrorDetails> load(const std::vector<std::string>& enabled) {
        // Clearing the active game makes load_mods treat this as a new start, and every mod is
        // disabled first so only the listed ones load.
        context->active_game = ModContext::no_game;
        for (size_t i = 0; i < context->num_opened_mods(); ++i) {
            context->enable_mod(context->get_mod_id(i), false, false);
        }
        for (const std::string& id : enabled) context->enable_mod(id, true, false);
        uint32_t used = 0;
        ::testing::internal::CaptureStdout();
        auto errors = context->load_mods(game, "", rdram.get(), 0x81000000, used);
        output = ::testing::internal::GetCapturedStdout();
        return errors;
    }

    // Each call starts from an empty trace and a zeroed context, so the result shows only what
    // this call ran.
    std::string call(recomp_func_t* function) {
        clear_trace(rdram.get());
        recomp_context ctx{};
        function(rdram.get(), &ctx);
        return read_trace(rdram.get());
    }

    TempSettings settings;
    recomp::GameRegistration game;
    std::unique_ptr<ModContext> context;
    std::unique_ptr<uint8_t, decltype(&std::free)> rdram{static_cast<uint8_t*>(std::calloc(0x20000000, 1)), &std::free};
    std::string output;
};

// The mod's function 0 hooks the traced function's entry and function 1 its return, both in the
// game's section.
CodeModSpec hook_mod(Trace entry, Trace at_return) {
    CodeModSpec spec;
    spec.functions = {trace_function(entry), trace_function(at_return)};
    spec.hooks = {{kGameSectionRom, kTracedVram, false, 0}, {kGameSectionRom, kTracedVram, true, 1}};
    return spec;
}

// Joins errors into one text for assertion messages.
std::string describe(const std::vector<ModLoadErrorDetails>& errors) {
    std::string text;
    for (const auto& e : errors) text += e.mod_id + ": " + error_to_string(e.error) + " (" + e.error_param + ")\n";
    return text;
}

TEST_F(CodeMods, HooksOfTwoModsNestAroundTheHookedFunctionInModOrder) {
    code_mod("mod_a", hook_mod(Trace::A_entry, Trace::A_return));
    code_mod("mod_b", hook_mod(Trace::B_entry, Trace::B_return));
    open_mods({"mod_a", "mod_b"});
    const auto errors = load({"mod_a", "mod_b"});
    ASSERT_TRUE(errors.empty()) << describe(errors);
    EXPECT_NE(output.find("Loading mod mod_a\n"), std::string::npos);
    // Two slots: one for the entry hooks and one for the return hooks of the one hooked function,
    // shared by both mods.
    EXPECT_EQ(num_hook_slots(), 2u);
    // "ABFba" means A's entry hook, then B's, then the function F, then the return hooks with b
    // before a, so mod_a wraps mod_b.
    EXPECT_EQ(call(game_traced_function()), "ABFba") << "the game's own function now runs its hooks";

    // Without replacements a later start loads again, in the order of that moment.
    context->set_mod_index("zandrel", "mod_b", 0);
    ASSERT_TRUE(load({"mod_a", "mod_b"}).empty());
    EXPECT_EQ(call(game_traced_function()), "BAFab");

    // With nothing enabled the function runs alone, as "F".
    ASSERT_TRUE(load({}).empty());
    EXPECT_EQ(call(game_traced_function()), "F") << "a load without hooks gives the function back";
}

TEST_F(CodeMods, AHookOnAFunctionThePatchCodeReplacesRunsAroundThePatch) {
    // With patch code installed the traced function runs the patch, marked R.
    install_patch_code(true);
    code_mod("mod_a", hook_mod(Trace::A_entry, Trace::A_return));
    open_mods({});
    const auto errors = load({"mod_a"});
    ASSERT_TRUE(errors.empty()) << describe(errors);
    EXPECT_EQ(call(game_traced_function()), "ARa") << "the patch's code, translated again with the hooks";
    // The hooks were put on the patch code, so only the patch handle is set.
    EXPECT_EQ(context->hooked_base_code_handle, nullptr);
    EXPECT_NE(context->hooked_patch_code_handle, nullptr);
}

TEST_F(CodeMods, ReplacementRedirectsTheEntryAndAFailedLoadPutsItBack) {
    CodeModSpec replacing;
    replacing.functions = {trace_function(Trace::R)};
    // The mod's function 0 replaces the game's function at kReplacedVram.
    replacing.replacements = {{0, kGameSectionRom, kReplacedVram}};
    code_mod("replacer", replacing);
    CodeModSpec broken;
    broken.functions = {trace_function(Trace::E)};
    // no_such_export is not among the exports of "*", so this mod fails to link.
    broken.imports = {{"*", "no_such_export"}};
    code_mod("zz_broken", broken);
    open_mods({"replacer", "zz_broken"});

    uint8_t before[16];
    // The first 16 bytes of the game function's entry are kept for comparison after each load.
    std::memcpy(before, reinterpret_cast<const void*>(game_replaced_function()), 16);
    // zz_broken is second in the order, and its failure must also undo the replacer's redirect.
    const auto failed = load({"replacer", "zz_broken"});
    ASSERT_EQ(failed.size(), 1u) << describe(failed);
    EXPECT_EQ(failed[0].mod_id, "zz_broken");
    EXPECT_EQ(failed[0].error, ModLoadError::CodeLoadFailed);
    EXPECT_EQ(failed[0].error_param, "Imported function not found:*:no_such_export");
    // After the failure the entry is as before, still runs "G", and no hook slots or event lists
    // remain.
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(game_replaced_function()), 16), 0);
    EXPECT_EQ(call(game_replaced_function()), "G");
    EXPECT_EQ(num_hook_slots(), 0u);
    EXPECT_EQ(num_event_callback_lists(), 0u) << "a failed load leaves no event lists";

    const auto loaded = load({"replacer"});
    ASSERT_TRUE(loaded.empty()) << describe(loaded);
    // On success the entry holds a 12-byte redirect: two fixed bytes, then at offset 2 the host
    // address of the mod function loaded at 0x81000000, then two more fixed bytes. Bytes 12 to 15
    // of the window stay.
    const auto* entry = reinterpret_cast<const uint8_t*>(game_replaced_function());
    const uint64_t target = reinterpret_cast<uint64_t>(recomp::find_function(0x81000000));
    ASSERT_NE(target, 0u) << "the mod's function is found at its loaded address";
    uint64_t written = 0;
    std::memcpy(&written, entry + 2, 8);
    EXPECT_EQ(entry[0], 0x48);
    EXPECT_EQ(entry[1], 0xB8);
    EXPECT_EQ(written, target);
    EXPECT_EQ(entry[10], 0xFF);
    EXPECT_EQ(entry[11], 0xE0);
    EXPECT_EQ(std::memcmp(entry + 12, before + 12, 4), 0) << "the window's last bytes stay";
    EXPECT_EQ(call(game_replaced_function()), "R");

    // With a replacement in place, another start returns no errors and only prints a message.
    EXPECT_TRUE(load({"replacer"}).empty());
    EXPECT_EQ(output, "Mods already loaded!\n");
}

TEST_F(CodeMods, LinkingFailuresNameWhatIsMissing) {
    struct Case {
        const char* name;
        CodeModSpec spec;
        std::string extra;
        std::string detail;
    };
    // Builds a one-function spec and lets each case add the single fault under test.
    auto with = [](auto change) {
        CodeModSpec spec;
        spec.functions = {trace_function(Trace::E)};
        change(spec);
        return spec;
    };
    // Each message names the kind of failure and what is missing: the mod and symbol for imports
    // and events, the section and address for replaced or hooked functions. No function starts at
    // kGameSectionVram + 4.
    const Case cases[] = {
        {"an import from a mod the manifest does not list", with([](CodeModSpec& s) { s.imports = {{"ghost", "f"}}; }),
         "", "Dependency is present in mod symbols but not in the manifest"},
        {"an import the mod itself lacks", with([](CodeModSpec& s) { s.imports = {{".", "nothing"}}; }), "",
         "Imported function not found:.:nothing"},
        {"a callback on an unknown base event", with([](CodeModSpec& s) { s.callbacks = {{0, "*", "nope"}}; }), "",
         "Event for callback not found:*:nope"},
        {"a replacement of no function",
         with([](CodeModSpec& s) { s.replacements = {{0, kGameSectionRom, kGameSectionVram + 4}}; }), "",
         "Function to be replaced does not exist:section: 0x1000 func: 0x80100004"},
        {"a hook on no function",
         with([](CodeModSpec& s) { s.hooks = {{0x2000, 0x00000040, false, 0}}; }), "",
         "Function to be hooked does not exist:section: 0x2000 func: 0x00000040"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is removed and rewritten so no file of the previous case remains, and
        // open_mods builds a new context.
        std::filesystem::remove_all(settings.mods() / "m");
        code_mod("m", c.spec, c.extra);
        open_mods({});
        const auto errors = load({"m"});
        ASSERT_EQ(errors.size(), 1u) << describe(errors);
        EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
        EXPECT_EQ(errors[0].error_param, c.detail);
    }
}

TEST_F(CodeMods, AddressHalvesAgainstAnImportOrAnEventFailTheTranslation) {
    // The trace function's first word is a lui, its second a load.
    struct Case {
        const char* what;
        CodeModSpec::Reloc reloc;
        std::string detail;  // empty: loads
    };
    // Halves of an import's or an event's address on the lui at 0 or the load at 4 fail
    // translation, while the mod's own section 0 loads.
    const Case cases[] = {
        {"HI16 of an import on lui", {0, Mipsgen::R_MIPS_HI16, Mipsgen::SECTION_IMPORT, 0}, "Failed to recompile mod"},
        {"LO16 of the mod's event on a load", {4, Mipsgen::R_MIPS_LO16, Mipsgen::SECTION_EVENT, 0},
         "Failed to recompile mod"},
        {"HI16 of the mod's own section on lui", {0, Mipsgen::R_MIPS_HI16, 0}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CodeModSpec spec;
        spec.functions = {trace_function(Trace::E)};
        // These give the relocation cases an import and an event to point at.
        spec.imports = {{".", "fn_0"}};
        spec.events = {"own_event"};
        spec.relocs = {c.reloc};
        std::filesystem::remove_all(settings.mods() / "m");
        code_mod("m", spec);
        open_mods({});
        const auto errors = load({"m"});
        if (c.detail.empty()) {
            EXPECT_TRUE(errors.empty()) << describe(errors);
        } else {
            ASSERT_EQ(errors.size(), 1u) << describe(errors);
            EXPECT_EQ(errors[0].error, ModLoadError::CodeLoadFailed);
            EXPECT_EQ(errors[0].error_param, c.detail);
        }
    }
}

TEST_F(CodeMods, ImportsResolveAcrossModsAndAbsentOptionalOnesLoad) {
    CodeModSpec exporter;
    exporter.functions = {trace_function(Trace::R)};
    code_mod("exporter", exporter);
    CodeModSpec importer;
    importer.functions = {trace_function(Trace::E)};
    importer.imports = {{"exporter", "fn_0"}, {"absent", "maybe"}};
    // "absent" is an optional dependency that is not present, so its unresolved import does not
    // stop the load.
    code_mod("importer", importer, "\"dependencies\": [\"exporter:1.0.0\"], \"optional_dependencies\": [\"absent:1.0.0\"]");
    open_mods({});
    const auto errors = load({"importer", "exporter"});
    EXPECT_TRUE(errors.empty()) << describe(errors);
}

TEST_F(CodeMods, EventCallbacksRunInModOrderFromTheTriggersRegisters) {
    CodeModSpec first;
    first.functions = {trace_function(Trace::A_entry)};
    // Both mods put function 0 on the same base event.
    first.callbacks = {{0, "*", kBaseEvent}};
    CodeModSpec second;
    second.functions = {trace_function(Trace::B_entry)};
    second.callbacks = {{0, "*", kBaseEvent}};
    code_mod("ev_a", first);
    code_mod("ev_b", second);
    // ev_b gets index 0, so it runs first although ev_a is enabled first.
    open_mods({"ev_b", "ev_a"});
    const auto errors = load({"ev_a", "ev_b"});
    ASSERT_TRUE(errors.empty()) << describe(errors);
    // The trigger takes the event's index in the base game's list.
    const uint32_t tick = recomp::get_base_event_index(kBaseEvent);
    recomp_context ctx{};
    ctx.r4 = 7;
    clear_trace(rdram.get());
    recomp_trigger_event(rdram.get(), &ctx, tick);
    EXPECT_EQ(read_trace(rdram.get()), "BA") << "ev_b is first in the mod order";
    EXPECT_EQ(ctx.r4, 7u);
    EXPECT_EQ(ctx.r8, 0u) << "the callbacks' scratch registers do not reach the trigger's caller";
}

TEST_F(CodeMods, OfflineModsRunTheirLibraryWhenItIsWhole) {
    struct Case {
        const char* library;
        ModLoadError error;
        std::string detail;  // after the library's path
        const char* error_text;
    };
    // Only the VURK_TEST_OFFLINE_GOOD library loads. The others fail with the text shown followed
    // by the library path, and the API2 case also appends ":2".
    const Case cases[] = {
        {VURK_TEST_OFFLINE_GOOD, ModLoadError::Good, "", ""},
        {VURK_TEST_OFFLINE_NO_FUNCTION, ModLoadError::CodeLoadFailed, "", "Failed to load offline mod library:"},
        {VURK_TEST_OFFLINE_NO_DATA, ModLoadError::CodeLoadFailed, "", "Failed to load offline mod library:"},
        {VURK_TEST_OFFLINE_API2, ModLoadError::CodeLoadFailed, ":2", "Mod DLL has an unsupported API version:"},
        {VURK_TEST_OFFLINE_NO_API, ModLoadError::CodeLoadFailed, "", "Mod DLL does not specify an API version:"},
    };
    CodeModSpec spec;
    spec.functions = {trace_function(Trace::E)};
    spec.events = {"own_event"};
    spec.named_functions = false;
    // A library stays mapped while a handle holds it, so each case has a file of its own.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        const std::string stem = "off" + std::to_string(n++);
        // Worked numbers: for case k, n is now k+1, so n-2 names case k-1's archive and removing
        // it leaves one offline mod per scan. For the first case that name is off-1, which does
        // not exist.
        std::filesystem::remove(settings.mods() / ("off" + std::to_string(n - 2) + ".offline.mgm"));
        // The archive and the library share a stem, the pairing this test relies on.
        write_zip_mod(settings.mods() / (stem + ".offline.mgm"), code_mod_contents("off", spec, ""));
        const std::filesystem::path library = settings.mods() / (stem + ".offline.so");
        std::filesystem::copy_file(c.library, library);
        open_mods({});
        const auto errors = load({"off"});
        if (c.error == ModLoadError::Good) {
            ASSERT_TRUE(errors.empty()) << describe(errors);
            recomp_func_t* function = recomp::find_function(0x81000000);
            ASSERT_NE(function, nullptr);
            EXPECT_EQ(call(function), "O") << "the library's function, not a translation of the MIPS code";
            const auto* words = reinterpret_cast<const uint32_t*>(rdram.get() + 0x400100);
            EXPECT_EQ(words[0], 0x81000000u) << "the section's load address was written into the library";
            EXPECT_EQ(words[1], recomp::get_base_event_count()) << "its events follow the base game's";
        } else {
            ASSERT_EQ(errors.size(), 1u) << describe(errors);
            EXPECT_EQ(errors[0].error, c.error);
            // The expected text is the message, then the library's full path, then any detail.
            EXPECT_EQ(errors[0].error_param,
                      c.error_text + library.string() + c.detail);
        }
    }
}

// The mod's library needs "libtest_mod_sibling.so" and carries no run path: the mod ships the
// sibling beside it in the mods folder, where only a search of the library's own folder finds it.
TEST_F(CodeMods, AModLibraryFindsTheLibrariesShippedBesideIt) {
    CodeModSpec spec;
    spec.functions = {trace_function(Trace::E)};
    spec.named_functions = false;
    const std::filesystem::path sibling = settings.mods() / std::filesystem::path(VURK_TEST_MOD_SIBLING).filename();
    // The copy must carry the exact name the library was linked against, or the search would not
    // find it.
    ASSERT_EQ(sibling.filename(), "libtest_mod_sibling.so") << "the name the mod's library was linked against";

    // Without the sibling the library cannot open (while one is loaded it would be taken, so this
    // case comes first).
    write_zip_mod(settings.mods() / "lonely.offline.mgm", code_mod_contents("lonely", spec, ""));
    std::filesystem::copy_file(VURK_TEST_OFFLINE_SIBLING, settings.mods() / "lonely.offline.so");
    open_mods({});
    const auto lonely = load({"lonely"});
    ASSERT_EQ(lonely.size(), 1u) << describe(lonely);
    // The failure names the mod's own library, not the missing sibling.
    EXPECT_EQ(lonely[0].error_param, "Failed to load offline mod library:" + (settings.mods() / "lonely.offline.so").string());
    // Removed so the next scan does not open lonely again.
    std::filesystem::remove(settings.mods() / "lonely.offline.mgm");

    // The sibling goes beside the mods before the mod that needs it is written.
    std::filesystem::copy_file(VURK_TEST_MOD_SIBLING, sibling);
    // An offline mod's library runs the sibling's code.
    write_zip_mod(settings.mods() / "paired.offline.mgm", code_mod_contents("paired", spec, ""));
    std::filesystem::copy_file(VURK_TEST_OFFLINE_SIBLING, settings.mods() / "paired.offline.so");
    open_mods({});
    const auto paired = load({"paired"});
    ASSERT_TRUE(paired.empty()) << describe(paired);
    recomp_func_t* function = recomp::find_function(0x81000000);
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(call(function), "S") << "the marker came from the sibling";
    std::filesystem::remove(settings.mods() / "paired.offline.mgm");

    // A native library of a mod's manifest finds its sibling the same way.
    CodeModSpec importing;
    importing.functions = {trace_function(Trace::E)};
    importing.imports = {{".", "native_fn"}};
    code_mod("native", importing, "\"native_libraries\": {\"natsib\": [\"native_fn\"]}");
    // The manifest key natsib is looked up as natsib.so in the mods folder.
    std::filesystem::copy_file(VURK_TEST_OFFLINE_SIBLING, settings.mods() / "natsib.so");
    open_mods({});
    const auto native = load({"native"});
    EXPECT_TRUE(native.empty()) << describe(native);
}

TEST_F(CodeMods, NativeLibrariesOfTheManifestServeImports) {
    struct Case {
        const char* library;
        const char* exports;
        std::string detail;  // empty: loads
    };
    // The expected texts use natlib0 to natlib3, the names the loop gives the cases in order.
    const Case cases[] = {
        {VURK_TEST_OFFLINE_GOOD, "[\"native_fn\"]", ""},
        {VURK_TEST_OFFLINE_GOOD, "[\"native_fn\", \"missing\"]", "Failed to find native export:natlib1.so:missing"},
        {VURK_TEST_OFFLINE_API2, "[\"native_fn\"]", "Mod DLL has an unsupported API version:natlib2.so:2"},
        {VURK_TEST_OFFLINE_NO_API, "[\"native_fn\"]", "Mod DLL does not specify an API version:natlib3.so"},
    };
    CodeModSpec spec;
    spec.functions = {trace_function(Trace::E)};
    spec.imports = {{".", "native_fn"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.exports);
        // A new library name per case, so a library loaded by an earlier case is not picked up
        // again.
        const std::string name = "natlib" + std::to_string(n++);
        // The "native" mod is rewritten each time, and its manifest lists only this case's
        // library.
        code_mod("native", spec, "\"native_libraries\": {\"" + name + "\": " + c.exports + "}");
        std::filesystem::copy_file(c.library, settings.mods() / (name + ".so"));
        open_mods({});
        const auto errors = load({"native"});
        if (c.detail.empty()) {
            EXPECT_TRUE(errors.empty()) << describe(errors);
        } else {
            ASSERT_EQ(errors.size(), 1u) << describe(errors);
            EXPECT_EQ(errors[0].error_param, c.detail);
        }
    }
    // A library named in the manifest but absent from the folder fails with its file name.
    code_mod("native", spec, "\"native_libraries\": {\"absent\": []}");
    open_mods({});
    const auto missing = load({"native"});
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0].error_param, "Failed to load mod library:absent.so");
}

}  // namespace
