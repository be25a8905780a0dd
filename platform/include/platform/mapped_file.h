#pragma once
// A whole file mapped read-only: archives are read in place instead of copied into memory.

#include <cstdint>
#include <filesystem>
#include <span>

namespace vurk::platform {

class MappedFile {
public:
    // On failure the result is not open() and error_number() tells why.
    static MappedFile open(const std::filesystem::path& path);

    MappedFile() = default;
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    bool is_open() const { return open_; }
    int error_number() const { return error_; }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    void release();
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    bool open_ = false;
    int error_ = 0;
};

}  // namespace vurk::platform
