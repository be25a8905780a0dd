// The renderer's support utilities: the timing ring, the precise sleep, priority levels, the user
// folder and its files, and the stand-ins of this host.
#include <gtest/gtest.h>

#include "prism/support.h"

namespace {

TEST(ProfilingTimer, FirstMeasureLogsZeroAndTheIndexWraps) {
    Prism::ProfilingTimer timer(120);
    // The first measure logs 0 and advances the index to 1.
    timer.measure();
    EXPECT_EQ(timer.getValues()[0], 0.0);
    EXPECT_EQ(timer.getIndex(), 1u);
    for (uint32_t i = 1; i < 119; i++) timer.logValue(1.0);
    EXPECT_EQ(timer.getIndex(), 119u);
    // The 120th value fills the last slot and wraps the index to 0; the average is 118 ones, the 3
    // and the first 0, over 120.
    timer.logValue(3.0);
    EXPECT_EQ(timer.getIndex(), 0u);
    EXPECT_EQ(timer.getValues()[119], 3.0);
    EXPECT_DOUBLE_EQ(timer.getAverage(), (118.0 + 3.0) / 120.0);
    timer.logValue(5.0);
    EXPECT_EQ(timer.getValues()[0], 5.0) << "the oldest sample is replaced";
}

TEST(ProfilingTimer, AccumulatesSpansUntilLogged) {
    Prism::ProfilingTimer timer(4);
    timer.start();
    Prism::sleepMilliseconds(2);
    timer.end();
    timer.start();
    Prism::sleepMilliseconds(2);
    timer.end();
    // Spans add up until logged: two sleeps of 2 ms give at least 4.
    timer.log();
    EXPECT_GE(timer.getValues()[0], 4.0);
    timer.clear();
    // After clear, the next log writes 0 to the following slot.
    timer.log();
    EXPECT_EQ(timer.getValues()[1], 0.0);
}

TEST(PreciseSleep, ReturnsAtOnceForAPastDeadlineAndNeverBeforeAFutureOne) {
    const int64_t before = Prism::steadyNanoseconds();
    // A deadline a second in the past returns well within a second.
    Prism::preciseSleepUntil(before - 1'000'000'000);
    EXPECT_LT(Prism::steadyNanoseconds() - before, 1'000'000'000) << "a past deadline is not waited for";
    // 50 microseconds and 3 milliseconds ahead; on return the clock must have reached the
    // deadline.
    for (const int64_t ahead : {int64_t(50'000), int64_t(3'000'000)}) {
        const int64_t deadline = Prism::steadyNanoseconds() + ahead;
        Prism::preciseSleepUntil(deadline);
        EXPECT_GE(Prism::steadyNanoseconds(), deadline);
    }
    Prism::Timer timer;
    Prism::sleepMilliseconds(1);
    EXPECT_GE(timer.elapsedMicroseconds(), 1000);
}

TEST(ThreadPriority, LevelsMapToNiceValuesAndUnknownLevelsToNormal) {
    // Levels 0 to 5 map to nice values 19 down to -10, and 7 and -1 fall back to 0.
    const int cases[][2] = {{0, 19}, {1, 10}, {2, 5}, {3, 0}, {4, -5}, {5, -10}, {7, 0}, {-1, 0}};
    for (const auto &c : cases) EXPECT_EQ(Prism::niceValueOfLevel(c[0]), c[1]) << c[0];
}

TEST(UserPaths, TheUserFolderAndItsFiles) {
    EXPECT_EQ(Prism::userDataPathFrom("/data", "/home/u", "prism"), "/data/prism");
    // Without a data folder the path falls back to .local/share under home; with an empty name it
    // is the data folder itself; with neither folder it is empty.
    EXPECT_EQ(Prism::userDataPathFrom("", "/home/u", "prism"), "/home/u/.local/share/prism");
    EXPECT_EQ(Prism::userDataPathFrom("/data", "/home/u", ""), "/data");
    EXPECT_EQ(Prism::userDataPathFrom("", "", "prism"), "");

    Prism::UserPaths paths;
    Prism::setUserPaths(paths, "/data/prism");
    EXPECT_EQ(paths.gamesPath, "/data/prism/games");
    EXPECT_EQ(paths.configurationPath, "/data/prism/prism.json");
    EXPECT_EQ(paths.imguiPath, "/data/prism/prism-imgui.ini");
    EXPECT_EQ(paths.logPath, "/data/prism/prism.log");
    // An empty root gives an empty configuration path rather than one at the filesystem root.
    Prism::setUserPaths(paths, "");
    EXPECT_TRUE(paths.configurationPath.empty());
}

TEST(HostStandIns, DialogsAnswerCancelledAndNoCompilerLibraryIsNeeded) {
    // The dialogs return empty, as if cancelled, and no UI hook is set.
    EXPECT_TRUE(Prism::pickFolderDialog().empty());
    EXPECT_TRUE(Prism::openFileDialog({{u"Presets", u"*.json"}}).empty());
    EXPECT_TRUE(Prism::saveFileDialog({}).empty());
    EXPECT_FALSE(Prism::nativeDialogOpen);
    EXPECT_TRUE(Prism::loadRendererLibraries());
    EXPECT_EQ(Prism::getUiHookDraw(), nullptr);
}

} // namespace
