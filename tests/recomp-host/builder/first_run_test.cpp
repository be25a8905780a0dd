// The first run's own pieces: the settings-folder lock, the first-run log and the free space.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "builder/first_run.h"
#include "builder/first_run_log.h"
#include "fixtures/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::MatchesRegex;
using vurk::test::read_text;
using vurk::test::TempFolder;

// A second lock on the same path returns 1 and leaves error as it was; a path whose folder does
// not exist returns 2 and writes the error number and its text.
TEST(FirstRun, SettingsFolderLockIsHeldAgainstEveryOtherHolder) {
    TempFolder folder;
    const fs::path lock = folder.path() / "vurk2.lock";
    std::string error = "untouched";
    EXPECT_EQ(vurk::firstrun::lock_settings_folder(lock, error), 0);
    // Another holder (here a second open of the same file) is refused while the first lives.
    EXPECT_EQ(vurk::firstrun::lock_settings_folder(lock, error), 1);
    EXPECT_EQ(error, "untouched");

    const fs::path unreachable = folder.path() / "missing" / "vurk2.lock";
    EXPECT_EQ(vurk::firstrun::lock_settings_folder(unreachable, error), 2);
    EXPECT_EQ(error, "cannot open " + unreachable.string() + " (error 2: No such file or directory)");
}

TEST(FirstRun, LogIsAppendedAfterAnOversizedOneIsSetAside) {
    TempFolder folder;
    // 1048577 bytes is one more than 1 MiB, and the old log is set aside whole as
    // first-run.log.old.
    const std::string old(1048577, 'x');
    std::ofstream(folder.path() / "first-run.log", std::ios::binary) << old;

    vurk::open_first_run_log(folder.path());
    vurk::first_run_log("ROM: %s", "Zandrel (USA)");
    vurk::open_first_run_log(folder.path());  // already open: nothing happens
    vurk::first_run_log("two\nlines");

    EXPECT_EQ(read_text(folder.path() / "first-run.log.old"), old);
    // The regex allows exactly one header, so the second open wrote none; each entry is stamped
    // with seconds since the start to three decimals, and a newline inside a message leaves the
    // next line unstamped.
    EXPECT_THAT(read_text(folder.path() / "first-run.log"),
                MatchesRegex("\n=== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}  engine ABI 7  "
                             "\\(times are seconds since this start\\) ===\n"
                             "\\[ +[0-9]+\\.[0-9]{3}\\] ROM: Zandrel \\(USA\\)\n"
                             "\\[ +[0-9]+\\.[0-9]{3}\\] two\nlines\n"));
}

TEST(FirstRun, FreeSpaceCanBeFakedAndIsMeasuredWhereTheFolderWouldBe) {
    TempFolder folder;
    // A number is taken as MiB and shifted into bytes, 50 becoming 50 << 20; text that is not a
    // number gives 0, and an empty value measures the disk.
    const struct {
        const char* fake;
        uint64_t bytes;
    } faked[] = {{"50", 50ull << 20}, {"100", 100ull << 20}, {"lots", 0}};
    for (const auto& f : faked) {
        setenv("VURK_FAKE_FREE_MB", f.fake, 1);
        EXPECT_EQ(vurk::free_disk_space(folder.path()), f.bytes) << f.fake;
    }
    setenv("VURK_FAKE_FREE_MB", "", 1);
    const uint64_t real = vurk::free_disk_space(folder.path());
    EXPECT_GT(real, 0u);
    // A folder that does not exist yet is measured on its nearest existing parent.
    const uint64_t deep = vurk::free_disk_space(folder.path() / "a" / "b" / "c");
    EXPECT_NEAR(static_cast<double>(deep), static_cast<double>(real), 256.0 * (1 << 20));
    unsetenv("VURK_FAKE_FREE_MB");
}

}  // namespace
