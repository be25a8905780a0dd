#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vurk::platform {

namespace fs = std::filesystem;

LockFile LockFile::acquire(const fs::path& path) {
    LockFile lock;
    // Close-on-exec: a child that outlived us must not keep the folder locked.
    lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock.fd_ < 0) {
        lock.error_ = errno;
        return lock;
    }
    // flock belongs to the open file, so a second open in this same process is refused too.
    int result;
    do {
        result = ::flock(lock.fd_, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        const int error = errno;
        ::close(lock.fd_);
        lock.fd_ = -1;
        if (error == EWOULDBLOCK) {
            lock.status_ = Status::held_elsewhere;
        } else {
            lock.error_ = error;
        }
        return lock;
    }
    lock.status_ = Status::locked;
    return lock;
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      status_(std::exchange(other.status_, Status::failed)),
      error_(std::exchange(other.error_, 0)) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
        status_ = std::exchange(other.status_, Status::failed);
        error_ = std::exchange(other.error_, 0);
    }
    return *this;
}

LockFile::~LockFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::uint64_t> free_disk_space_mib(const fs::path& path) {
    struct statvfs info{};
    if (::statvfs(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const std::uint64_t bytes = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return bytes / (1024 * 1024);
}

namespace {

// Faults injected by tests: folder prefix -> error number. Empty in the host.
struct Faults {
    std::mutex lock;
    std::vector<std::pair<fs::path, int>> list;
};

Faults& faults() {
    static Faults f;
    return f;
}

fs::path absolute_path(const fs::path& path) {
    std::error_code ec;
    fs::path out = fs::absolute(path, ec);
    return (ec ? path : out).lexically_normal();
}

// The error a test asked for on changes under `path`, or 0.
int injected_error(const fs::path& path) {
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    if (f.list.empty()) {
        return 0;
    }
    const fs::path where = absolute_path(path);
    for (const auto& [prefix, error] : f.list) {
        const fs::path inside = where.lexically_relative(prefix);
        if (!inside.empty() && *inside.begin() != "..") {
            return error;
        }
    }
    return 0;
}

bool write_all(int fd, std::string_view contents) {
    while (!contents.empty()) {
        const ssize_t written = ::write(fd, contents.data(), contents.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        contents.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

WriteResult failed(WriteResult::Stage stage, int error, const fs::path& temporary) {
    ::unlink(temporary.c_str());
    return WriteResult{stage, error};
}

// Keeps the file at `target` as `backup`; 0 when done or when there is no file to keep yet. The
// backup is replaced by a rename of a second link to the target, so at no moment is it a
// partial file, and the target stays in place until the caller renames the new one over it.
int keep_backup(const fs::path& target, const fs::path& backup) {
    if (const int fault = injected_error(backup)) {
        return fault;
    }
    const fs::path second_link = fs::path(backup.string() + ".tmp");
    ::unlink(second_link.c_str());  // one a kill left behind
    if (::link(target.c_str(), second_link.c_str()) == 0) {
        const int error = ::rename(second_link.c_str(), backup.c_str()) == 0 ? 0 : errno;
        // A backup that already was this same file leaves the second link where it was.
        ::unlink(second_link.c_str());
        return error;
    }
    const int error = errno;
    if (error == ENOENT) {
        return 0;
    }
    // A volume without hard links: the file itself becomes the backup, and the caller's rename
    // fills its place an instant later (readers fall back to the backup meanwhile).
    if (error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK) {
        return ::rename(target.c_str(), backup.c_str()) == 0 || errno == ENOENT ? 0 : errno;
    }
    return error;
}

}  // namespace

WriteResult write_file_atomic(const fs::path& target, std::string_view contents, const fs::path& temporary,
                              const fs::path& backup) {
    const fs::path temp = temporary.empty() ? fs::path(target.string() + ".tmp") : temporary;
    if (const int fault = injected_error(temp)) {
        return WriteResult{WriteResult::Stage::write_failed, fault};
    }
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        return WriteResult{WriteResult::Stage::write_failed, errno};
    }
    // The data must be on the disk before the rename makes it the file, or a crash could leave
    // an empty file where the old one was.
    int error = 0;
    if (!write_all(fd, contents) || ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error != 0) {
        return failed(WriteResult::Stage::write_failed, error, temp);
    }
    if (!backup.empty()) {
        error = keep_backup(target, backup);
        if (error != 0) {
            return failed(WriteResult::Stage::backup_failed, error, temp);
        }
    }
    error = injected_error(target);
    if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        return failed(WriteResult::Stage::replace_failed, error, temp);
    }
    return {};
}

FileRead read_small_file(const fs::path& path, std::size_t limit) {
    FileRead out;
    struct stat st{};
    // Looked at before it is opened: opening a FIFO waits for a writer, and a device may act.
    // Nothing standing at the path (its folder being a file or a loop included) and a link that
    // leads nowhere are missing; a link that cannot be followed is a failure.
    const bool stands = ::lstat(path.c_str(), &st) == 0;
    if (!stands || ::stat(path.c_str(), &st) != 0) {
        out.error_number = errno;
        out.status = !stands || out.error_number == ENOENT ? FileRead::Status::missing : FileRead::Status::failed;
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.status = FileRead::Status::not_a_file;
        return out;
    }
    // Non-blocking still, and checked again once open, in case something else now stands there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.error_number = errno;
        out.status = out.error_number == ENOENT ? FileRead::Status::missing : FileRead::Status::failed;
        return out;
    }
    if (::fstat(fd, &st) != 0) {
        out.error_number = errno;
        ::close(fd);
        return out;
    }
    if (!S_ISREG(st.st_mode)) {
        out.status = FileRead::Status::not_a_file;
        ::close(fd);
        return out;
    }
    out.size = static_cast<std::uint64_t>(st.st_size);
    out.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(out.size, limit)));
    std::size_t done = 0;
    while (done < out.bytes.size()) {
        const ssize_t got = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            out.error_number = got < 0 ? errno : 0;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    // A file that shrank while it was read is what it now holds.
    out.bytes.resize(done);
    out.status = out.error_number == 0 ? FileRead::Status::read : FileRead::Status::failed;
    return out;
}

MovedAside move_aside(const fs::path& path, std::string_view suffix) {
    if (const int fault = injected_error(path)) {
        return {{}, fault};
    }
    constexpr int kMostAside = 9999;
    for (int n = 1; n <= kMostAside; ++n) {
        const fs::path aside = fs::path(path.string() + std::string(suffix) + std::to_string(n));
        if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            return {aside, 0};
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno != EINVAL) {
            return {{}, errno};
        }
        // A volume that cannot rename without replacing: look first, then rename.
        struct stat st{};
        if (::lstat(aside.c_str(), &st) == 0) {
            continue;
        }
        if (::rename(path.c_str(), aside.c_str()) == 0) {
            return {aside, 0};
        }
        return {{}, errno};
    }
    return {{}, EEXIST};
}

FileFault::FileFault(const fs::path& prefix, int error_number) : prefix_(absolute_path(prefix)) {
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    f.list.emplace_back(prefix_, error_number);
}

FileFault::~FileFault() {
    Faults& f = faults();
    std::lock_guard guard(f.lock);
    const auto mine = std::find_if(f.list.begin(), f.list.end(), [&](const auto& entry) { return entry.first == prefix_; });
    if (mine != f.list.end()) {
        f.list.erase(mine);
    }
}

}  // namespace vurk::platform
