/*
 * Owns an anonymous mapping for generated code, rounded up to whole pages. allocate gives
 * read-write memory to fill, seal turns all of it read-execute, and write reopens only the pages
 * it touches, copies, and sets them read-execute again. Moving transfers the mapping and leaves
 * the source empty; release and the destructor unmap it.
 */
#include "platform/executable_memory.h"

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace vurk::platform {
namespace {

std::size_t page_size() {
    static const std::size_t size = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

}  // namespace

ExecutableMemory::ExecutableMemory(ExecutableMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

ExecutableMemory& ExecutableMemory::operator=(ExecutableMemory&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapped_ = std::exchange(other.mapped_, 0);
    }
    return *this;
}

ExecutableMemory::~ExecutableMemory() { release(); }

void ExecutableMemory::release() {
    if (data_ != nullptr) munmap(data_, mapped_);
    data_ = nullptr;
    size_ = mapped_ = 0;
}

bool ExecutableMemory::allocate(std::size_t size) {
    release();
    const std::size_t page = page_size();
    // A size of zero still maps one page. With 4096-byte pages, a size of 5000 maps 8192 bytes,
    // while size_ keeps 5000 as the limit for write.
    const std::size_t mapped = ((size == 0 ? 1 : size) + page - 1) / page * page;
    void* p = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    mapped_ = mapped;
    return true;
}

bool ExecutableMemory::seal() { return data_ != nullptr && mprotect(data_, mapped_, PROT_READ | PROT_EXEC) == 0; }

bool ExecutableMemory::write(std::size_t offset, const void* bytes, std::size_t count) {
    // Written as count > size_ - offset so that offset + count cannot overflow.
    if (data_ == nullptr || offset > size_ || count > size_ - offset) return false;
    const std::size_t page = page_size();
    // mprotect needs a page-aligned start, so the range begins at the page holding offset and ends
    // at the last byte written.
    std::uint8_t* first = data_ + offset / page * page;
    const std::size_t length = static_cast<std::size_t>(data_ + offset + count - first);
    if (mprotect(first, length, PROT_READ | PROT_WRITE) != 0) return false;
    std::memcpy(data_ + offset, bytes, count);
    // The touched pages end up read-execute even when the memory has not been sealed yet.
    return mprotect(first, length, PROT_READ | PROT_EXEC) == 0;
}

}  // namespace vurk::platform
