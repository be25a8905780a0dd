#pragma once
// File services: an exclusive lock file, free disk space, replacing a file whole with its backup,
// reading a small file safely, moving a damaged file aside, and faults injected for tests.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace vurk::platform {

// An exclusive lock held through an open lock file until the object goes. Only one holder at a
// time, whether in another process or in this one. The file itself is never deleted.
class LockFile {
public:
    enum class Status { locked, held_elsewhere, failed };

    static LockFile acquire(const std::filesystem::path& path);

    LockFile() = default;
    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&& other) noexcept;
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    ~LockFile();

    Status status() const { return status_; }
    bool locked() const { return status_ == Status::locked; }
    // The system's error number when the status is `failed`, else 0.
    int error_number() const { return error_; }

private:
    int fd_ = -1;
    Status status_ = Status::failed;
    int error_ = 0;
};

// Free space available to this user on the volume that holds the existing path, in whole MiB;
// nothing when the system cannot tell.
std::optional<std::uint64_t> free_disk_space_mib(const std::filesystem::path& path);

// Replaces a file whole: the contents go to a temporary file beside the target (target + ".tmp"
// when no temporary is given), are flushed to the disk and then renamed over the target, so a
// reader sees the old file or the new one, never a part. On failure the target is untouched and
// the temporary is removed.
//
// With a `backup` path, the file being replaced is kept there first. The backup is made by a
// hard link (a rename where the volume has none), never by copying, so it is whole at every
// moment: a kill leaves the previous backup or the previous file in its place. When keeping it
// fails, nothing is replaced.
struct WriteResult {
    enum class Stage { done, write_failed, backup_failed, replace_failed };
    Stage stage = Stage::done;
    int error_number = 0;
    explicit operator bool() const { return stage == Stage::done; }
};
WriteResult write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                              const std::filesystem::path& temporary = {}, const std::filesystem::path& backup = {});

// A small file read whole, without waiting on what is not a regular file: a folder, a FIFO or a
// device is refused as `not_a_file` and never opened for reading in earnest. A path where
// nothing stands (its folder missing or not a folder) and a link that leads nowhere are
// `missing`; a link that cannot be followed (a loop) is `failed`. At most `limit` bytes are read; `size` is the
// file's full size.
struct FileRead {
    enum class Status { read, missing, not_a_file, failed };
    Status status = Status::failed;
    std::vector<std::uint8_t> bytes;
    std::uint64_t size = 0;
    int error_number = 0;
};
FileRead read_small_file(const std::filesystem::path& path, std::size_t limit);

// Moves a file (or whatever stands at `path`) aside to "<path><suffix><n>", n the lowest number
// from 1 that names nothing yet; nothing is ever replaced. Gives the new path, or an empty path
// and the error.
struct MovedAside {
    std::filesystem::path path;
    int error_number = 0;
};
MovedAside move_aside(const std::filesystem::path& path, std::string_view suffix);

// Test aid: while a FileFault lives, every change this layer makes to the disk under `prefix`
// (creating, writing, linking, renaming) fails with `error_number`, as on a read-only (EROFS),
// full (ENOSPC) or forbidden (EACCES) folder. Tests run as root, where permissions fail nothing.
class FileFault {
public:
    FileFault(const std::filesystem::path& prefix, int error_number);
    FileFault(const FileFault&) = delete;
    FileFault& operator=(const FileFault&) = delete;
    ~FileFault();

private:
    std::filesystem::path prefix_;
};

}  // namespace vurk::platform
