#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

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

}  // namespace

WriteResult write_file_atomic(const fs::path& target, std::string_view contents, const fs::path& temporary) {
    const fs::path temp = temporary.empty() ? fs::path(target.string() + ".tmp") : temporary;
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
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        return failed(WriteResult::Stage::replace_failed, errno, temp);
    }
    return {};
}

}  // namespace vurk::platform
