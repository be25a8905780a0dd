#pragma once
// Memory for machine code made at run time: written while it is private to its maker, then
// read-execute for good; a later write opens a brief writable window and closes it again.

#include <cstddef>
#include <cstdint>

namespace vurk::platform {

class ExecutableMemory {
public:
    ExecutableMemory() = default;
    ExecutableMemory(ExecutableMemory&& other) noexcept;
    ExecutableMemory& operator=(ExecutableMemory&& other) noexcept;
    ExecutableMemory(const ExecutableMemory&) = delete;
    ExecutableMemory& operator=(const ExecutableMemory&) = delete;
    ~ExecutableMemory();

    // Read-write pages for at least `size` bytes (size 0 counts as 1); false when none are left.
    bool allocate(std::size_t size);
    // From now on read-execute.
    bool seal();
    // Writes bytes into sealed code: the pages are writable only while the copy runs. No thread
    // may be running the bytes being written.
    bool write(std::size_t offset, const void* bytes, std::size_t count);

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    void release();

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;     // what was asked for
    std::size_t mapped_ = 0;   // whole pages
};

}  // namespace vurk::platform
