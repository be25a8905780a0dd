/*
 * Maps a regular file read-only into memory so its bytes can be read through a pointer and a size,
 * keeping an errno value in the object instead of throwing. A file of zero length counts as open
 * with no mapping. A move hands the mapping over and empties the source. The move assignment and
 * the destructor share release, which unmaps and resets.
 */
#include "platform/mapped_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace vurk::platform {

MappedFile MappedFile::open(const std::filesystem::path& path) {
    MappedFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error_ = errno;
        return file;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        file.error_ = errno;
    } else if (!S_ISREG(st.st_mode)) {
        // EISDIR stands for any file that is not regular, devices and FIFOs included.
        file.error_ = EISDIR;
    } else if (st.st_size == 0) {
        // mmap refuses a zero length, so data_ stays null and release later has nothing to unmap.
        file.open_ = true;  // nothing to map; an empty view
    } else {
        void* p = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            file.error_ = errno;
        } else {
            file.data_ = static_cast<const std::uint8_t*>(p);
            file.size_ = size_t(st.st_size);
            file.open_ = true;
        }
    }
    ::close(fd);  // the mapping keeps the file's contents reachable
    return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      open_(std::exchange(other.open_, false)),
      error_(other.error_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        open_ = std::exchange(other.open_, false);
        // The error is copied, not reset, so the moved-from object still reports the same error.
        error_ = other.error_;
    }
    return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
    if (data_) munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = nullptr;
    size_ = 0;
    open_ = false;
}

}  // namespace vurk::platform
