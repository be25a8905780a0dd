#pragma once
// File services: an exclusive lock file, free disk space and replacing a file whole.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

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
struct WriteResult {
    enum class Stage { done, write_failed, replace_failed };
    Stage stage = Stage::done;
    int error_number = 0;
    explicit operator bool() const { return stage == Stage::done; }
};
WriteResult write_file_atomic(const std::filesystem::path& target, std::string_view contents,
                              const std::filesystem::path& temporary = {});

}  // namespace vurk::platform
