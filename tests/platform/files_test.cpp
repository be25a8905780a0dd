#include "platform/files.h"

#include "fixtures/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>

namespace vurk::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempFolder;
using test::write_text;

// Runs `body` in a forked process and gives its exit code; gtest checks stay in the parent.
int in_child_process(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

int try_lock(const fs::path& path) {
    return static_cast<int>(LockFile::acquire(path).status());
}

TEST(LockFile, OnlyOneHolderAcrossProcesses) {
    TempFolder root;
    const fs::path path = root / "vurk2.lock";
    const int locked = static_cast<int>(LockFile::Status::locked);
    const int held = static_cast<int>(LockFile::Status::held_elsewhere);
    {
        LockFile lock = LockFile::acquire(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(in_child_process([&] { return try_lock(path); }), held);
        EXPECT_EQ(LockFile::acquire(path).status(), LockFile::Status::held_elsewhere);
        LockFile moved = std::move(lock);
        EXPECT_FALSE(lock.locked());
        EXPECT_EQ(in_child_process([&] { return try_lock(path); }), held);
    }
    EXPECT_EQ(in_child_process([&] { return try_lock(path); }), locked);
    // A holder that ended without letting go does not block the next one.
    EXPECT_EQ(in_child_process([&] {
                  static LockFile kept;
                  kept = LockFile::acquire(path);
                  return static_cast<int>(kept.status());
              }),
              locked);
    EXPECT_TRUE(LockFile::acquire(path).locked());
    EXPECT_TRUE(fs::exists(path));
}

TEST(LockFile, FolderThatCannotHoldTheFileFails) {
    TempFolder root;
    LockFile lock = LockFile::acquire(root / "missing" / "vurk2.lock");
    EXPECT_EQ(lock.status(), LockFile::Status::failed);
    EXPECT_EQ(lock.error_number(), ENOENT);
}

TEST(FreeDiskSpace, ReportsTheVolumeOfAnExistingPath) {
    TempFolder root;
    const auto mib = free_disk_space_mib(root.path());
    ASSERT_TRUE(mib.has_value());
    // Others write to the same disk meanwhile, so the two readings may differ a little.
    const std::uint64_t expected = fs::space(root.path()).available / (1024 * 1024);
    EXPECT_LE(*mib > expected ? *mib - expected : expected - *mib, 256u);
    EXPECT_FALSE(free_disk_space_mib(root / "missing"));
}

TEST(WriteFileAtomic, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempFolder root;
    const fs::path target = root / "general.cfg";
    write_text(target, "old contents that are longer than the new ones\n");
    ASSERT_TRUE(write_file_atomic(target, "volume = 50\n"));
    EXPECT_EQ(read_text(target), "volume = 50\n");
    const fs::path own_temp = root / "general.cfg.tmp.1.2";
    ASSERT_TRUE(write_file_atomic(target, "", own_temp));
    EXPECT_EQ(read_text(target), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailuresLeaveTheTargetAndNoTemporary) {
    TempFolder root;
    const fs::path target = root / "cheats.cfg";
    write_text(target, "old\n");

    // The temporary cannot be created.
    WriteResult result = write_file_atomic(target, "new\n", root / "missing" / "cheats.cfg.tmp");
    EXPECT_EQ(result.stage, WriteResult::Stage::write_failed);
    EXPECT_EQ(result.error_number, ENOENT);

    // The data does not fit: a file size limit stands in for a full disk.
    const int write_error = in_child_process([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const WriteResult r = write_file_atomic(target, "more than four bytes\n");
        return r.stage == WriteResult::Stage::write_failed ? r.error_number : 0;
    });
    EXPECT_EQ(write_error, EFBIG);
    EXPECT_EQ(read_text(target), "old\n");

    // The rename fails: a folder that is not empty stands where the file would go.
    const fs::path folder_target = root / "taken";
    write_text(folder_target / "inside", "x");
    result = write_file_atomic(folder_target, "new\n");
    EXPECT_EQ(result.stage, WriteResult::Stage::replace_failed);
    EXPECT_NE(result.error_number, 0);
    EXPECT_EQ(read_text(folder_target / "inside"), "x");

    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace vurk::platform
