// The host's vocabulary against what it does: every row of host_vocabulary.txt acts (and names
// the test that shows it) or is refused; the refused rows are the host's own list and README's;
// refused hooks, keys and graphics.cfg keys behave as a refusal should.
#include <SDL.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "builder/game_abi.h"
#include "fixtures/temp_folder.h"
#include "host_table.h"
#include "shell/graphics_cfg.h"
#include "shell/host_keys.h"
#include "shell/renderer_links.h"
#include "shell/unavailable.h"
#include "vocabulary.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::internal::CaptureStderr;
using ::testing::internal::GetCapturedStderr;
using vurk::test::host_vocabulary;
using vurk::test::refusal_line;
using vurk::test::refused_rows;
using vurk::test::VocabularyRow;

const std::set<std::string> kinds = {"option",     "value_option", "option_value", "console_word", "key",
                                     "pad_button", "graphics_key", "general_key",  "hook",         "environment"};

// Suite.Test of every test written in the tests tree.
std::set<std::string> written_tests() {
    static const std::regex test_macro(R"(\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\))");
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(VURK_TESTS_DIR)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
        const std::string text = vurk::test::read_text(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), test_macro); it != std::sregex_iterator(); ++it)
            found.insert((*it)[1].str() + "." + (*it)[2].str());
    }
    return found;
}

std::string where(const VocabularyRow& row) {
    return "host_vocabulary.txt:" + std::to_string(row.line) + " " + row.kind + " " + row.name;
}

TEST(HostVocabulary, EveryRowActsWithItsTestOrIsRefused) {
    const std::vector<VocabularyRow> rows = host_vocabulary();
    ASSERT_GT(rows.size(), 100u) << "the table was not found at " << VURK_HOST_VOCABULARY;
    const std::set<std::string> tests = written_tests();
    std::set<std::pair<std::string, std::string>> seen;
    for (const VocabularyRow& row : rows) {
        EXPECT_TRUE(kinds.contains(row.kind)) << where(row) << ": no such kind";
        EXPECT_FALSE(row.name.empty()) << where(row);
        EXPECT_TRUE(seen.emplace(row.kind, row.name).second) << where(row) << ": given twice";
        if (row.status == "acts") {
            EXPECT_TRUE(tests.contains(row.test_name))
                << where(row) << ": acts, but no test \"" << row.test_name << "\" shows it";
        } else if (row.status == "refused") {
            EXPECT_TRUE(row.test_name.empty()) << where(row) << ": a refused row names no test";
        } else {
            ADD_FAILURE() << where(row) << ": neither \"acts Suite.Test\" nor \"refused\"";
        }
    }
}

TEST(HostVocabulary, TheRefusedRowsAreTheHostsOwnList) {
    std::set<std::pair<std::string, std::string>> table;
    for (const VocabularyRow& row : host_vocabulary()) {
        if (row.status == "refused") table.emplace(row.kind, row.name);
    }
    std::set<std::pair<std::string, std::string>> host;
    for (const vurk::Unavailable& entry : vurk::unavailable_features()) {
        EXPECT_TRUE(host.emplace(vurk::test::kind_name(entry.kind), std::string(entry.name)).second)
            << entry.name << " is listed twice by the host";
    }
    for (const auto& [kind, name] : table) EXPECT_TRUE(host.contains({kind, name})) << kind << " " << name << ": refused in the table, not by the host";
    for (const auto& [kind, name] : host) EXPECT_TRUE(table.contains({kind, name})) << kind << " " << name << ": refused by the host, not in the table";
}

// "What this build does not do yet" names every refused item, each in backquotes.
TEST(HostVocabulary, ReadmeListsEveryRefusedItem) {
    const std::string readme = vurk::test::read_text(VURK_README);
    const std::string heading = "\n## What this build does not do yet\n";
    const size_t begin = readme.find(heading);
    ASSERT_NE(begin, std::string::npos) << "README.md has no section \"What this build does not do yet\"";
    const size_t end = readme.find("\n## ", begin + heading.size());
    const std::string section = readme.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    for (const vurk::Unavailable& entry : vurk::unavailable_features()) {
        EXPECT_THAT(section, HasSubstr("`" + std::string(entry.name) + "`"))
            << entry.name << " is refused but README.md does not list it";
    }
}

struct Slot {
    const char* name;
    unsigned index;
    const char* form;
};
#define VURK_SLOT_ROW(index, name, form) {#name, index, #form},
const Slot slots[] = {VURK_HOST_FUNCTIONS(VURK_SLOT_ROW)};
#undef VURK_SLOT_ROW

// Slots 76 to 99 are the host's hooks on game functions; the table gives each its fate.
TEST(HostVocabulary, EveryHookSlotHasARow) {
    std::set<std::string> rows;
    for (const VocabularyRow& row : host_vocabulary()) {
        if (row.kind == "hook") rows.insert(row.name);
    }
    std::set<std::string> hooks;
    for (const Slot& slot : slots) {
        if (slot.index >= 76 && slot.index <= 99) hooks.insert(slot.name);
    }
    EXPECT_EQ(rows, hooks);
}

// Each hook's "once" is the process's, and other tests call the same slots, so each hook is
// called in a child process of its own.
TEST(HostVocabulary, ARefusedHookNamesItselfOnceAndLeavesTheGameItsRoutine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto table = vurk::host_function_table();
    for (const VocabularyRow& row : refused_rows(host_vocabulary(), "hook")) {
        SCOPED_TRACE(row.name);
        const auto slot = std::find_if(std::begin(slots), std::end(slots), [&](const Slot& s) { return row.name == s.name; });
        ASSERT_NE(slot, std::end(slots));
        // Every hook slot takes the game-callable form.
        ASSERT_EQ(std::string_view(slot->form), "game");
        const auto call_twice = [&] {
            std::vector<uint8_t> rdram(0x1000, 0x5A);
            recomp_context context{};
            context.r4 = 0xFFFFFFFF80000100ull;
            context.r29 = 0xFFFFFFFF801FFF00ull;
            const recomp_context before = context;
            const std::vector<uint8_t> memory = rdram;
            CaptureStderr();
            reinterpret_cast<vurk_form_game>(table[slot->index])(rdram.data(), &context);
            const std::string first = GetCapturedStderr();
            CaptureStderr();
            reinterpret_cast<vurk_form_game>(table[slot->index])(rdram.data(), &context);
            const std::string again = GetCapturedStderr();
            // The hook only notes the call; the game's routine, which follows it, does the work.
            const bool untouched = std::memcmp(&context, &before, sizeof context) == 0 && rdram == memory;
            std::fprintf(stderr, "first=[%s] again=[%s] untouched=%d\n", first.c_str(), again.c_str(), untouched);
            std::_Exit(first == refusal_line(row.name) && again.empty() && untouched ? 0 : 1);
        };
        EXPECT_EXIT(call_twice(), ::testing::ExitedWithCode(0), "");
    }
}

// The key code as SDL's default layout gives it (SDL's keymap needs its video part running).
SDL_Event key_down(SDL_Scancode scancode, uint16_t modifiers = 0, uint8_t repeat = 0) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.scancode = scancode;
    event.key.keysym.sym = scancode == SDL_SCANCODE_RETURN ? SDLK_RETURN : SDL_SCANCODE_TO_KEYCODE(scancode);
    event.key.keysym.mod = modifiers;
    event.key.repeat = repeat;
    return event;
}

int g_toggles = 0;
void count_toggle() { ++g_toggles; }

TEST(HostKeys, AltReturnFlipsFullScreenAndOtherKeysGoOn) {
    const vurk::RendererLinks kept = vurk::renderer_links();
    vurk::RendererLinks links = kept;
    links.toggle_fullscreen = count_toggle;
    vurk::set_renderer_links(links);
    g_toggles = 0;
    EXPECT_TRUE(vurk::handle_host_key(key_down(SDL_SCANCODE_RETURN, KMOD_LALT)));
    EXPECT_TRUE(vurk::handle_host_key(key_down(SDL_SCANCODE_RETURN, KMOD_RALT)));
    EXPECT_EQ(g_toggles, 2);
    // A held Alt+Return and Return alone are the menu's and the game's.
    EXPECT_FALSE(vurk::handle_host_key(key_down(SDL_SCANCODE_RETURN, KMOD_LALT, 1)));
    EXPECT_FALSE(vurk::handle_host_key(key_down(SDL_SCANCODE_RETURN)));
    EXPECT_FALSE(vurk::handle_host_key(key_down(SDL_SCANCODE_SPACE)));
    EXPECT_EQ(g_toggles, 2);
    vurk::set_renderer_links(kept);
}

// A key or button whose work is not built is named the first time, and still reaches the game,
// which may have it bound.
TEST(HostKeys, UnavailableKeysAndButtonsAreNamedOnce) {
    const auto rows = host_vocabulary();
    for (const VocabularyRow& row : refused_rows(rows, "key")) {
        SCOPED_TRACE(row.name);
        const SDL_Scancode scancode = SDL_GetScancodeFromName(row.name.c_str());
        ASSERT_NE(scancode, SDL_SCANCODE_UNKNOWN) << "not an SDL key name";
        CaptureStderr();
        EXPECT_FALSE(vurk::handle_host_key(key_down(scancode, 0, 1))) << "a repeat is no press";
        EXPECT_EQ(GetCapturedStderr(), "");
        for (const char* press : {"first", "second"}) {
            CaptureStderr();
            EXPECT_FALSE(vurk::handle_host_key(key_down(scancode)));
            EXPECT_EQ(GetCapturedStderr(), std::string(press) == "first" ? refusal_line(row.name) : "") << press;
        }
    }
    for (const VocabularyRow& row : refused_rows(rows, "pad_button")) {
        SCOPED_TRACE(row.name);
        const SDL_GameControllerButton button = SDL_GameControllerGetButtonFromString(row.name.c_str());
        ASSERT_NE(button, SDL_CONTROLLER_BUTTON_INVALID) << "not an SDL button name";
        SDL_Event event{};
        event.type = SDL_CONTROLLERBUTTONDOWN;
        event.cbutton.button = static_cast<uint8_t>(button);
        for (const char* press : {"first", "second"}) {
            CaptureStderr();
            EXPECT_FALSE(vurk::handle_host_key(event));
            EXPECT_EQ(GetCapturedStderr(), std::string(press) == "first" ? refusal_line(row.name) : "") << press;
        }
    }
}

// A value other than the default for each graphics.cfg key, to see it kept.
const std::map<std::string, std::string> graphics_values = {
    {"hud", "16:9"}, {"split", "original"},      {"border", "original"},
    {"fog", "off"},  {"draw_distance", "4x"},    {"dd_buffers", "original"},
};

TEST(HostVocabulary, ARefusedGraphicsKeyStaysInTheFileAndOutOfTheSummaries) {
    vurk::test::TempFolder folder;
    const auto refused = refused_rows(host_vocabulary(), "graphics_key");
    std::string text = "cfg_rev=3\n";
    for (const VocabularyRow& row : refused) {
        ASSERT_TRUE(graphics_values.contains(row.name)) << row.name << ": give the test a value for it";
        text += row.name + "=" + graphics_values.at(row.name) + "\n";
    }
    vurk::test::write_text(folder / "graphics.cfg", text);
    CaptureStderr();
    vurk::load_graphics_cfg(folder / "graphics.cfg");
    EXPECT_EQ(GetCapturedStderr(), "") << "the values are the file's own";
    vurk::set_graphics_option("aspect", "21:9");  // a command-line change rewrites the file
    vurk::save_graphics_cfg(folder / "graphics.cfg");
    const std::string written = vurk::test::read_text(folder / "graphics.cfg");
    const std::string summary = " " + vurk::describe_graphics_settings();
    const std::string live = vurk::describe_live_graphics();
    EXPECT_THAT(summary, HasSubstr(" aspect=21:9 "));
    EXPECT_EQ(live, "live: aspect=2.370");
    for (const VocabularyRow& row : refused) {
        EXPECT_THAT(written, HasSubstr("\n" + row.name + "=" + graphics_values.at(row.name) + "\n"));
        EXPECT_THAT(summary, Not(HasSubstr(" " + row.name + "=")));
    }
    vurk::load_graphics_cfg(folder / "missing.cfg");
}

// No graphics.cfg key chooses the graphics interface: an "api" line, whatever its spacing, is
// reported once like any stranger and the interface stays the command line's (Automatic).
TEST(HostVocabulary, AnApiLineInGraphicsCfgIsReportedAndChangesNothing) {
    vurk::test::TempFolder folder;
    vurk::test::write_text(folder / "graphics.cfg", "cfg_rev=3\napi=d3d12\napi = d3d12\n");
    CaptureStderr();
    vurk::load_graphics_cfg(folder / "graphics.cfg");
    const std::string path = (folder / "graphics.cfg").string();
    EXPECT_EQ(GetCapturedStderr(),
              "[vurk] " + path + ": ignoring api=d3d12\n[vurk] " + path + ": ignoring api = d3d12\n");
    vurk::load_graphics_cfg(folder / "missing.cfg");
}

}  // namespace
