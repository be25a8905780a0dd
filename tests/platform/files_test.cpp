/*
 * Exercises the file helpers: the cross-process lock file, free space, atomic replacement with an
 * optional backup, the injected file faults, bounded reads and moving a damaged file aside. Write
 * results carry the stage that failed and an error number, and the tests check both along with
 * what is left in the folder afterwards. Checks that need a process of their own, such as a second
 * lock holder or a file size limit, run in a forked child that reports back only through its exit
 * code.
 */
#include "platform/files.h"

#include "fixtures/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <string>

namespace vurk::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::TempFolder;
using test::write_text;

// Runs `body` in a forked process and gives its exit code; gtest checks stay in the parent.
int in_child_process(const std::function<int()>& body) {
    // The child never returns into gtest: it leaves through _exit, so the parent's test state and
    // atexit handlers stay untouched.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The exit code is only eight bits, so bodies return small values such as a status enum or an
    // errno. A child killed by a signal gives 255.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Returns the acquired lock's status as an int so it can pass through a child's exit code. The
// lock is released again as soon as the temporary goes away.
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
        // Another process is refused while this one holds the lock.
        EXPECT_EQ(in_child_process([&] { return try_lock(path); }), held);
        // A second acquire inside the same process is refused too, so a holder never gets the lock
        // twice.
        EXPECT_EQ(LockFile::acquire(path).status(), LockFile::Status::held_elsewhere);
        LockFile moved = std::move(lock);
        // Moving hands the hold over: the moved-from object no longer counts as locked, but the
        // lock stays held by the new owner.
        EXPECT_FALSE(lock.locked());
        EXPECT_EQ(in_child_process([&] { return try_lock(path); }), held);
    }
    // Leaving the scope released the lock, so a child can take it now.
    EXPECT_EQ(in_child_process([&] { return try_lock(path); }), locked);
    // A holder that ended without letting go does not block the next one.
    EXPECT_EQ(in_child_process([&] {
                  // A static is never destroyed by _exit, so the child ends still holding the
                  // lock, and only the system's cleanup at process end lets it go.
                  static LockFile kept;
                  kept = LockFile::acquire(path);
                  return static_cast<int>(kept.status());
              }),
              locked);
    EXPECT_TRUE(LockFile::acquire(path).locked());
    // Releasing the lock leaves the lock file in place.
    EXPECT_TRUE(fs::exists(path));
}

TEST(LockFile, FolderThatCannotHoldTheFileFails) {
    TempFolder root;
    LockFile lock = LockFile::acquire(root / "missing" / "vurk2.lock");
    EXPECT_EQ(lock.status(), LockFile::Status::failed);
    // A missing parent folder gives failed rather than held_elsewhere, with the system's error
    // number kept.
    EXPECT_EQ(lock.error_number(), ENOENT);
}

TEST(FreeDiskSpace, ReportsTheVolumeOfAnExistingPath) {
    TempFolder root;
    const auto mib = free_disk_space_mib(root.path());
    ASSERT_TRUE(mib.has_value());
    // Others write to the same disk meanwhile, so the two readings may differ a little.
    const std::uint64_t expected = fs::space(root.path()).available / (1024 * 1024);
    // The check allows up to 256 MiB between the two readings, both taken in whole MiB.
    EXPECT_LE(*mib > expected ? *mib - expected : expected - *mib, 256u);
    EXPECT_FALSE(free_disk_space_mib(root / "missing"));
}

TEST(WriteFileAtomic, ReplacesTheWholeFileAndLeavesNoTemporary) {
    TempFolder root;
    const fs::path target = root / "general.cfg";
    write_text(target, "old contents that are longer than the new ones\n");
    ASSERT_TRUE(write_file_atomic(target, "volume = 50\n"));
    EXPECT_EQ(read_text(target), "volume = 50\n");
    // An explicit temporary path replaces the default one. Writing empty contents still replaces
    // the file.
    const fs::path own_temp = root / "general.cfg.tmp.1.2";
    ASSERT_TRUE(write_file_atomic(target, "", own_temp));
    EXPECT_EQ(read_text(target), "");
    // Only the target is left: neither the default nor the explicit temporary survives.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(WriteFileAtomic, FailuresLeaveTheTargetAndNoTemporary) {
    TempFolder root;
    const fs::path target = root / "cheats.cfg";
    write_text(target, "old\n");

    // The temporary cannot be created.
    WriteResult result = write_file_atomic(target, "new\n", root / "missing" / "cheats.cfg.tmp");
    // A temporary that cannot be created counts as a write failure and leaves the target alone.
    EXPECT_EQ(result.stage, WriteResult::Stage::write_failed);
    EXPECT_EQ(result.error_number, ENOENT);

    // The data does not fit: a file size limit stands in for a full disk.
    const int write_error = in_child_process([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Ignoring SIGXFSZ above makes an oversized write fail with EFBIG instead of killing the
        // child. The soft and hard limits are both 4 bytes.
        const rlimit limit{4, 4};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const WriteResult r = write_file_atomic(target, "more than four bytes\n");
        return r.stage == WriteResult::Stage::write_failed ? r.error_number : 0;
    });
    // The parent sees EFBIG only if the child's failure came at the write stage.
    EXPECT_EQ(write_error, EFBIG);
    EXPECT_EQ(read_text(target), "old\n");

    // The rename fails: a folder that is not empty stands where the file would go.
    const fs::path folder_target = root / "taken";
    // A non-empty folder at the target name makes the final rename fail after the temporary was
    // written.
    write_text(folder_target / "inside", "x");
    result = write_file_atomic(folder_target, "new\n");
    EXPECT_EQ(result.stage, WriteResult::Stage::replace_failed);
    EXPECT_NE(result.error_number, 0);
    EXPECT_EQ(read_text(folder_target / "inside"), "x");

    // Only cheats.cfg and the taken folder remain, so no temporary from any of the three failures
    // stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 2);
}

TEST(WriteFileAtomic, KeepsTheReplacedFileAsTheBackupWithoutCopying) {
    TempFolder root;
    const fs::path target = root / "vurk2_pak1.mpk", backup = root / "vurk2_pak1.mpk.bak";
    ASSERT_TRUE(write_file_atomic(target, "first", {}, backup));
    // The first write has nothing to keep, so no backup appears.
    EXPECT_FALSE(fs::exists(backup)) << "nothing to keep before the first file";
    ASSERT_TRUE(write_file_atomic(target, "second", {}, backup));
    // The second write keeps the replaced contents as the backup.
    EXPECT_EQ(read_text(backup), "first");
    // A second link a kill left behind, and a backup that is still the target's own file (a kill
    // between keeping the backup and replacing the target), are both taken in stride.
    write_text(root / "vurk2_pak1.mpk.bak.tmp", "left over");
    fs::remove(backup);
    // The backup is made another name for the target's own file, as if a kill came after keeping
    // the backup but before the replacement.
    fs::create_hard_link(target, backup);
    ASSERT_TRUE(write_file_atomic(target, "third", {}, backup));
    EXPECT_EQ(read_text(target), "third");
    // The backup still ends up with the replaced contents rather than the new ones.
    EXPECT_EQ(read_text(backup), "second");
    // The leftover .bak.tmp is gone too, so only the target and its backup remain.
    EXPECT_EQ(test::folder_entries(root.path()), (std::vector<std::string>{"vurk2_pak1.mpk", "vurk2_pak1.mpk.bak"}));

    // A backup that cannot be kept stops the write: the file and its backup stay as they were.
    fs::remove(backup);
    // A non-empty folder at the backup's name keeps the backup from being made.
    write_text(backup / "inside", "x");
    const WriteResult result = write_file_atomic(target, "fourth", {}, backup);
    EXPECT_EQ(result.stage, WriteResult::Stage::backup_failed);
    EXPECT_NE(result.error_number, 0);
    EXPECT_EQ(read_text(target), "third");
    EXPECT_EQ(read_text(backup / "inside"), "x");
    // A failed backup step also leaves no temporary of the target behind.
    EXPECT_FALSE(fs::exists(root / "vurk2_pak1.mpk.tmp"));
}

TEST(FileFault, InjectedErrorsFailEveryChangeUnderTheFolderUntilTheFaultGoes) {
    for (const int error : {EROFS, ENOSPC, EACCES}) {
        SCOPED_TRACE(error);
        TempFolder root;
        const fs::path saves = root / "saves", target = saves / "vurk2_pak1.mpk", backup = saves / "vurk2_pak1.mpk.bak";
        write_text(target, "kept");
        write_text(root / "elsewhere.cfg", "old");
        {
            // While the fault lives, every change under saves fails with the injected error: the
            // write stops at the write stage and move_aside returns an empty path.
            const FileFault fault(saves, error);
            WriteResult result = write_file_atomic(target, "lost", {}, backup);
            EXPECT_EQ(result.stage, WriteResult::Stage::write_failed);
            EXPECT_EQ(result.error_number, error);
            const MovedAside moved = move_aside(target, ".damaged-");
            EXPECT_TRUE(moved.path.empty());
            EXPECT_EQ(moved.error_number, error);
            // Nothing new appears in the faulted folder, not even a backup or a temporary.
            EXPECT_EQ(test::folder_entries(saves), std::vector<std::string>{"vurk2_pak1.mpk"});
            // A file outside the faulted folder can still be written meanwhile.
            EXPECT_TRUE(write_file_atomic(root / "elsewhere.cfg", "new")) << "outside the folder";
        }
        {
            // A fault on the backup alone stops the write at that step.
            const FileFault fault(backup, error);
            // With only the backup path faulted, the write gets past the temporary and stops at
            // the backup step.
            const WriteResult result = write_file_atomic(target, "lost", {}, backup);
            EXPECT_EQ(result.stage, WriteResult::Stage::backup_failed);
            EXPECT_EQ(result.error_number, error);
        }
        EXPECT_EQ(read_text(target), "kept");
        // Once the faults are gone, a write succeeds and keeps the old contents as its backup.
        EXPECT_TRUE(write_file_atomic(target, "landed", {}, backup));
        EXPECT_EQ(read_text(target), "landed");
        EXPECT_EQ(read_text(backup), "kept");
    }
}

TEST(ReadSmallFile, ReadsRegularFilesAndRefusesTheRestWithoutWaiting) {
    TempFolder root;
    write_text(root / "image", "0123456789");
    fs::create_directory(root / "folder");
    ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
    fs::create_symlink(root / "nowhere", root / "dangling");
    fs::create_symlink(root / "loop_b", root / "loop_a");
    fs::create_symlink(root / "loop_a", root / "loop_b");
    fs::create_symlink(root / "image", root / "link");

    struct Case {
        const char* name;
        FileRead::Status status;
        std::string bytes;
        std::uint64_t size;
        int error;
    };
    // Each case reads at most 6 bytes: a 10-byte file gives its first 6 and reports the full size
    // 10. A name that cannot resolve counts as missing, with the reason in the error number. A
    // folder or FIFO is not_a_file with error 0, and the FIFO is refused without blocking on a
    // missing writer. A link loop at the name itself is failed with ELOOP.
    const Case cases[] = {
        {"image", FileRead::Status::read, "012345", 10, 0},
        {"link", FileRead::Status::read, "012345", 10, 0},
        {"missing", FileRead::Status::missing, "", 0, ENOENT},
        {"dangling", FileRead::Status::missing, "", 0, ENOENT},
        {"image/below_a_file", FileRead::Status::missing, "", 0, ENOTDIR},
        {"loop_a/below_a_loop", FileRead::Status::missing, "", 0, ELOOP},
        {"folder", FileRead::Status::not_a_file, "", 0, 0},
        {"fifo", FileRead::Status::not_a_file, "", 0, 0},
        {"loop_a", FileRead::Status::failed, "", 0, ELOOP},
    };
    for (const Case& c : cases) {
        const FileRead read = read_small_file(root / c.name, 6);
        EXPECT_EQ(read.status, c.status) << c.name;
        EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), c.bytes) << c.name;
        EXPECT_EQ(read.size, c.size) << c.name;
        EXPECT_EQ(read.error_number, c.error) << c.name;
    }
}

TEST(MoveAside, TakesTheNextFreeNumberAndNeverReplaces) {
    TempFolder root;
    const fs::path pak = root / "vurk2_pak1.mpk";
    write_text(root / "vurk2_pak1.mpk.damaged-1", "older");
    write_text(pak, "short");
    MovedAside moved = move_aside(pak, ".damaged-");
    // Number 1 is taken, so the file goes to the first free number, 2, and the older file stays as
    // it was.
    EXPECT_EQ(moved.path, root / "vurk2_pak1.mpk.damaged-2");
    EXPECT_EQ(read_text(moved.path), "short");
    EXPECT_EQ(read_text(root / "vurk2_pak1.mpk.damaged-1"), "older");
    EXPECT_FALSE(fs::exists(pak));

    // Whatever stands there goes aside whole: a folder, a FIFO.
    write_text(pak / "inside", "x");
    // A folder is moved as a whole, contents included, to the next number, 3.
    moved = move_aside(pak, ".damaged-");
    EXPECT_EQ(read_text(root / "vurk2_pak1.mpk.damaged-3" / "inside"), "x");
    ASSERT_EQ(::mkfifo(pak.c_str(), 0600), 0);
    EXPECT_EQ(move_aside(pak, ".damaged-").path, root / "vurk2_pak1.mpk.damaged-4");

    // Nothing stands at the name any more, so the move fails with ENOENT and an empty path.
    moved = move_aside(pak, ".damaged-");
    EXPECT_TRUE(moved.path.empty());
    EXPECT_EQ(moved.error_number, ENOENT);
}

}  // namespace
}  // namespace vurk::platform
