// Runs the built host as a player would start it: its own folder, environment and arguments.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "platform/process.h"
#include "fixtures/temp_folder.h"
#include "vocabulary.h"

namespace vurk {
namespace {

using test::read_text;
using test::TempFolder;
using test::write_text;

struct RunResult {
    int code;
    std::string output;  // standard output and standard error together
};

// Through env(1), so each run sets its own environment without touching the test's.
// Runs with different log names may go side by side; all start in the folder.
RunResult run_vurk(const TempFolder& folder, std::vector<std::string> env, const std::vector<std::string>& args,
                   const std::string& log_name = "run.log") {
    std::vector<std::string> argv{"env", "-u", "LOCALAPPDATA", "-u", "VURK_UI", "-u", "VURK_GAME_LIB",
                                  "XDG_DATA_HOME=" + (folder / "data").string()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(VURK_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());
    const std::filesystem::path log = folder / log_name;
    std::filesystem::remove(log);
    std::filesystem::current_path(folder.path());
    int code = platform::run_process(argv, log);
    return {code, read_text(log)};
}

const char* const no_release = "[vurk] this build has no runnable ROM version (generate a payload: tools/gen.sh)\n";

TEST(VurkBinary, FeaturesAndOptionErrors) {
    TempFolder folder;
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string output;
    };
    const Case cases[] = {
        {{"--rom"}, 2, "unknown argument --rom\n"},
        {{"--tv", "PAL", "--features"}, 2, "bad --tv PAL (pal|ntsc|mpal)\n"},
    };
    for (const Case& c : cases) {
        const RunResult run = run_vurk(folder, {}, c.args);
        EXPECT_EQ(run.code, c.code) << c.args.front();
        EXPECT_EQ(run.output, c.output) << c.args.front();
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "data")) << "nothing is created before the options are read";
}

const test::VocabularyRow* row_named(const std::vector<test::VocabularyRow>& rows, std::string_view kind,
                                     std::string_view name) {
    for (const test::VocabularyRow& row : rows) {
        if (row.kind == kind && row.name == name) return &row;
    }
    return nullptr;
}

// Each option, option value and environment variable the host refuses ends the run with its one
// line and exit 2 before anything is made, wherever it stands among options that act.
TEST(VurkBinary, EveryRefusalEndsWithItsLineAndTwo) {
    TempFolder folder;
    const auto rows = test::host_vocabulary();
    struct Run {
        std::string name;
        std::vector<std::string> env;
        std::vector<std::string> args;
    };
    std::vector<Run> runs;
    for (const test::VocabularyRow& row : test::refused_rows(rows, "option"))
        runs.push_back({row.name, {}, {"--no-ui", row.name}});
    for (const test::VocabularyRow& row : test::refused_rows(rows, "value_option"))
        runs.push_back({row.name, {}, {"--no-ui", row.name, "1", "--verbose"}});
    for (const test::VocabularyRow& row : test::refused_rows(rows, "option_value")) {
        const size_t blank = row.name.find(' ');
        runs.push_back({row.name, {}, {"--no-ui", row.name.substr(0, blank), row.name.substr(blank + 1)}});
    }
    for (const test::VocabularyRow& row : test::refused_rows(rows, "environment"))
        runs.push_back({row.name, {row.name + "=1"}, {"--no-ui"}});
    ASSERT_FALSE(runs.empty());
    // A few at a time: each run is short, and there are many.
    std::filesystem::current_path(folder.path());
    std::vector<std::future<RunResult>> results;
    for (size_t i = 0; i < runs.size(); ++i) {
        results.push_back(std::async(std::launch::async, run_vurk, std::cref(folder), runs[i].env, runs[i].args,
                                     "refusal-" + std::to_string(i) + ".log"));
        if (results.size() % 6 == 0) results[results.size() - 6].wait();
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const RunResult run = results[i].get();
        EXPECT_EQ(run.code, 2) << runs[i].name;
        EXPECT_EQ(run.output, test::refusal_line(runs[i].name)) << runs[i].name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "data")) << "nothing is created before a refusal";

    // Until the console exists, its words are refused with the option that would start it.
    if (!test::refused_rows(rows, "console_word").empty()) {
        const test::VocabularyRow* control = row_named(rows, "option", "--control");
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->status, "refused") << "a console word is refused while its console is not";
    }
}

// The features are what is built: the menus answer the menu key, the ride step mode its option.
TEST(VurkBinary, FeaturesReportWhatIsBuilt) {
    TempFolder folder;
    const auto rows = test::host_vocabulary();
    const test::VocabularyRow* menu_key = row_named(rows, "key", "Escape");
    const test::VocabularyRow* ride_step = row_named(rows, "value_option", "--ride-step");
    ASSERT_NE(menu_key, nullptr);
    ASSERT_NE(ride_step, nullptr);
    const std::string features = std::string("frontend=0\nmenu=") + (menu_key->status == "acts" ? "1" : "0") +
                                 "\nride_step=" +
                                 (ride_step->status == "acts" ? "vurk2-us-static-split-experimental" : "0") + "\n";
    RunResult run = run_vurk(folder, {}, {"--features"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, features);
    // Options are read in order: what follows "--features" is not read.
    run = run_vurk(folder, {}, {"--features", "--dl-trace", "1"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.output, features);
    run = run_vurk(folder, {}, {"--dl-trace", "1", "--features"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.output, test::refusal_line("--dl-trace"));
}

TEST(VurkBinary, UncreatableSettingsFolderEndsWithSeven) {
    TempFolder folder;
    write_text(folder / "blocker", "");
    const std::string settings = (folder / "blocker" / "settings").string();
    const RunResult run = run_vurk(folder, {}, {"--no-ui", "--config", settings});
    EXPECT_EQ(run.code, 7);
    EXPECT_EQ(run.output.rfind("[vurk] The settings folder cannot be created: The folder where the app keeps its "
                               "settings, saves and game cannot be created:\n  " + settings + "\n(error ",
                               0),
              0u)
        << run.output;
    EXPECT_NE(run.output.find("start the app with --config FOLDER to use another place.\n"), std::string::npos);
}

TEST(VurkBinary, SettingsFolderPrecedence) {
    TempFolder folder;
    // Per-user data folder when nothing else is named.
    RunResult run = run_vurk(folder, {}, {});
    EXPECT_EQ(run.code, 1);
    // Without a resources folder the release values are missing too, which is said first.
    EXPECT_THAT(run.output, ::testing::EndsWith(no_release));
    EXPECT_TRUE(std::filesystem::is_directory(folder / "data" / "VurkPort"));
    std::filesystem::remove_all(folder / "data");

    // A "portable.txt" in the current folder makes it the settings folder.
    write_text(folder / "portable.txt", "");
    run = run_vurk(folder, {}, {});
    EXPECT_EQ(run.code, 1);
    EXPECT_FALSE(std::filesystem::exists(folder / "data"));

    // "--config" beats both.
    run = run_vurk(folder, {}, {"--config", "mine/settings"});
    EXPECT_EQ(run.code, 1);
    EXPECT_TRUE(std::filesystem::is_directory(folder / "mine" / "settings"));
    EXPECT_FALSE(std::filesystem::exists(folder / "data"));
}

TEST(VurkBinary, ShellCharactersInPathsStayPlainNames) {
    TempFolder folder;
    const std::string odd = "a;touch pwned1 $(touch pwned2) `touch pwned3` |touch pwned4 &x>y 'q\" *";
    RunResult run = run_vurk(folder, {}, {"--config", odd});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(std::filesystem::is_directory(folder / odd));

    const std::string odd_data = (folder / "d;touch pwned5 $(touch pwned6)").string();
    run = run_vurk(folder, {"XDG_DATA_HOME=" + odd_data}, {});
    EXPECT_EQ(run.code, 1) << run.output;
    EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(odd_data) / "VurkPort"));

    for (int i = 1; i <= 6; ++i) {
        const std::string name = "pwned" + std::to_string(i);
        EXPECT_FALSE(std::filesystem::exists(folder / name)) << name;
        EXPECT_FALSE(std::filesystem::exists(folder / odd / name)) << name;
    }
}

}  // namespace
}  // namespace vurk
