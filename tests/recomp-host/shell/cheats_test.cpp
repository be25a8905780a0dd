/*
 * Tests the cheats: reading and saving cheats.cfg in a settings folder, cheats turned on for one
 * run from the command line, the host function the translated game calls to ask about a cheat, and
 * the crash-report line. Cheat state is process-wide, so each case first clears command-line
 * cheats and loads from an empty folder. load_cheats_cfg also fixes the folder that later
 * set_cheat calls save to. Notices go to standard output; complaints and failed writes go to
 * standard error.
 */
#include "shell/cheats.h"

#include <gtest/gtest.h>

#include "fixtures/temp_folder.h"

namespace vurk {
namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;
using test::read_text;
using test::TempFolder;
using test::write_text;

// Builds the exact text a save writes: the fixed header, cfg_rev = 1, then one "key = digit" line
// per cheat in cheat order, taking the digit from bits[i]. bits must hold cheat_count characters.
std::string cheats_text(const char* bits) {
    std::string text =
        "# VURK2 recomp host cheats: test aids, off by default. Cheats are not stored in the Controller Pak\n"
        "# save (progress made with one on is saved as usual). 1 = on. The settings menu's Cheats tab writes this "
        "file; --unlock-levels,\n"
        "# --perfect-balance, --slow-motion, --skip-to-restart and --always-special turn one on for one run.\n"
        "cfg_rev = 1\n";
    const char* keys[] = {"unlock_levels", "perfect_balance", "slow_motion", "skip_to_restart", "always_special"};
    for (int i = 0; i < cheat_count; ++i) text += std::string(keys[i]) + " = " + bits[i] + "\n";
    return text;
}

// Loads while capturing both streams and returns standard output followed by standard error, so a
// case can check that a load printed nothing.
std::string quiet_load(const std::filesystem::path& folder) {
    CaptureStdout();
    CaptureStderr();
    load_cheats_cfg(folder);
    std::string out = GetCapturedStdout();
    return out + GetCapturedStderr();
}

// Each case is a run whose command line turns no cheat on and whose settings folder is new.
class FreshCheats : public ::testing::Test {
protected:
    // Clears what earlier cases left: command-line cheats are dropped, and loading from an empty
    // folder turns every file cheat off.
    void SetUp() override {
        clear_command_line_cheats();
        quiet_load(first_run_.path());
    }
    TempFolder first_run_;
};
using CheatsCfg = FreshCheats;
using CheatHostFunction = FreshCheats;
using CheatCrashLine = FreshCheats;

// Unknown keys and a line with an empty key are reported on standard error with the file's path.
// Comments and cfg_rev are accepted silently. 5 counts as on, while "on" leaves the cheat off.
TEST_F(CheatsCfg, ReadsKeysAndReportsStrangers) {
    TempFolder folder;
    write_text(folder / "cheats.cfg",
               "# comment\r\ncfg_rev = 7\r\nunlock_levels = 5\r\nslow_motion   = 0\nalways_special = on\n"
               "perfect_balance=1\nturbo = 1\n= 1\n");
    CaptureStdout();
    CaptureStderr();
    load_cheats_cfg(folder.path());
    const std::string out = GetCapturedStdout();
    const std::string path = (folder / "cheats.cfg").string();
    EXPECT_EQ(GetCapturedStderr(), "[vurk] " + path + ": ignoring turbo = 1\n[vurk] " + path + ": ignoring = 1\n");
    EXPECT_EQ(out, "[vurk] cheats on: unlock_levels, perfect_balance (test aids; not stored in the Controller Pak save)\n");
    EXPECT_TRUE(cheat_is_on(0));
    EXPECT_TRUE(cheat_is_on(1));
    EXPECT_FALSE(cheat_is_on(2));
    EXPECT_FALSE(cheat_is_on(4));
    // The next save writes what was read, normalised to 0 and 1.
    set_cheat(3, true);
    // Turning skip_to_restart on saves the whole state, with unlock_levels' 5 written as 1. The
    // replaced file is the only entry left in the folder.
    EXPECT_EQ(read_text(folder / "cheats.cfg"), cheats_text("11010"));
    EXPECT_EQ(test::folder_entries(folder.path()), std::vector<std::string>{"cheats.cfg"});
}

TEST_F(CheatsCfg, CommandLineCheatHoldsForTheRunOnly) {
    TempFolder folder;
    write_text(folder / "cheats.cfg", cheats_text("00000"));
    // Options use dashes; the underscore spelling of a key is not an option.
    ASSERT_TRUE(parse_cheat_option("--slow-motion"));
    EXPECT_FALSE(parse_cheat_option("--slow_motion"));
    // The file has every cheat off, yet the command-line cheat is on after the load, and the file
    // keeps 0 for it.
    quiet_load(folder.path());
    EXPECT_TRUE(cheat_is_on(2));
    EXPECT_EQ(describe_cheats_on(), "slow_motion");

    // Turning on what is already on writes nothing and says nothing.
    CaptureStdout();
    set_cheat(2, true);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(read_text(folder / "cheats.cfg"), cheats_text("00000"));

    CaptureStdout();
    set_cheat(2, false);
    set_cheat(1, true);
    // Each real change prints one line naming the cheat and the full list of cheats on afterwards,
    // and saves the file.
    EXPECT_EQ(GetCapturedStdout(),
              "[vurk] cheats: slow_motion off (now on: none)\n"
              "[vurk] cheats: perfect_balance on (now on: perfect_balance)\n");
    EXPECT_EQ(read_text(folder / "cheats.cfg"), cheats_text("01000"));
}

// Loading from a folder without cheats.cfg creates nothing. Index 7 is out of range and cheat 0 is
// already off, so neither call prints or writes anything.
TEST_F(CheatsCfg, MissingFileIsNotCreatedUntilAChange) {
    TempFolder folder;
    EXPECT_EQ(quiet_load(folder.path()), "");
    EXPECT_TRUE(test::folder_entries(folder.path()).empty());
    CaptureStdout();
    set_cheat(7, true);  // not a cheat
    set_cheat(0, false);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_TRUE(test::folder_entries(folder.path()).empty());
}

// A failed save is reported on standard error, but the cheat stays on in memory for the rest of
// the run.
TEST_F(CheatsCfg, WriteFailuresAreToldAndTheRunKeepsTheChange) {
    struct Case {
        bool folder_missing;  // else a folder stands where the file should be
        const char* message;
    };
    for (const Case c : {Case{true, "[vurk] cheats: can't write "}, Case{false, "[vurk] cheats: can't replace "}}) {
        TempFolder folder;
        std::filesystem::path settings = folder / "settings";
        if (c.folder_missing) {
            // The settings folder does not exist, and the save must not create it.
            quiet_load(settings);
        } else {
            // A non-empty directory named cheats.cfg stands where the file would go, so the load
            // finds no file and the save cannot replace it.
            std::filesystem::create_directories(settings / "cheats.cfg" / "inside");
            quiet_load(settings);
        }
        ASSERT_FALSE(cheat_is_on(4)) << "a settings folder without a readable file";
        CaptureStdout();
        CaptureStderr();
        set_cheat(4, true);
        GetCapturedStdout();
        const std::string err = GetCapturedStderr();
        EXPECT_EQ(err.rfind(c.message, 0), 0u) << err;
        if (c.folder_missing) {
            EXPECT_FALSE(std::filesystem::exists(settings));
        } else {
            EXPECT_NE(err.find("the change holds for this run only\n"), std::string::npos) << err;
            // The failed replace must leave no temporary file behind.
            EXPECT_EQ(test::folder_entries(settings), std::vector<std::string>{"cheats.cfg"}) << "no temporary left";
        }
        EXPECT_TRUE(cheat_is_on(4)) << "the run keeps the change";
    }
}

// vurk_cheat_is_on takes its argument from r4 and answers 1 or 0. With perfect_balance and
// always_special on, 5 and 6 answer 1 and the other numbers answer 0.
TEST_F(CheatHostFunction, MapsTheGameNumbersAndCountsHits) {
    ASSERT_TRUE(parse_cheat_option("--perfect-balance"));
    ASSERT_TRUE(parse_cheat_option("--always-special"));
    // The hit counters run for the whole process; this case looks at what it adds.
    const uint64_t before[] = {cheat_hits(1), cheat_hits(2), cheat_hits(3), cheat_hits(4)};
    struct Case {
        uint32_t a0;
        int answer;
    };
    const Case cases[] = {{5, 1}, {6, 1}, {10, 0}, {3, 0}, {4, 0}, {7, 0}, {8, 0}, {9, 0}, {11, 0}};
    for (const Case& c : cases) {
        recomp_context ctx{};
        ctx.r4 = c.a0;
        EXPECT_EQ(vurk_cheat_is_on(nullptr, &ctx), c.answer) << c.a0;
    }
    recomp_context ctx{};
    // Only the low 32 bits of r4 are read, so this is query 5 again.
    ctx.r4 = 0xFFFFFFFF00000005ull;  // only the low word is the argument
    EXPECT_EQ(vurk_cheat_is_on(nullptr, &ctx), 1);
    // Query 5 was asked twice and query 6 once, so perfect_balance's count rose by two,
    // always_special's by one, and the other two not at all.
    EXPECT_EQ(describe_cheats_for_ctl(), "perfect_balance:" + std::to_string(before[0] + 2) +
                                             ",slow_motion:" + std::to_string(before[1]) +
                                             ",skip_to_restart:" + std::to_string(before[2]) +
                                             ",always_special:" + std::to_string(before[3] + 1));
}

// cheats_crash_line follows every set_cheat. It lists cheats in cheat order, not the order they
// were turned on, and is empty when none is on.
TEST_F(CheatCrashLine, FollowsTheLiveCheats) {
    TempFolder folder;
    quiet_load(folder.path());
    EXPECT_STREQ(cheats_crash_line(), "");
    CaptureStdout();
    set_cheat(3, true);
    set_cheat(0, true);
    GetCapturedStdout();
    EXPECT_STREQ(cheats_crash_line(), "cheats on (test aids, not in the save): unlock_levels, skip_to_restart\n");
    CaptureStdout();
    set_cheat(0, false);
    set_cheat(3, false);
    GetCapturedStdout();
    EXPECT_STREQ(cheats_crash_line(), "");
}

}  // namespace
}  // namespace vurk
