// The read-only file system a texture pack is read through, so the texture cache, its stream
// threads and the replacement database never care whether a pack is a folder or an archive.
// Paths at the interface are UTF-8 and relative to the pack's root.
//
// load, getSize and exists may be called from several threads at once; begin, end, makeCanonical
// and the iterators by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Prism {

// A pack file larger than this is never read: its size reads as 0 and its load fails, before any
// buffer is sized for it.
inline constexpr uint64_t MaxPackFileSize = 1ull << 30;

class FileSystemIteratorImplementation {
public:
    virtual ~FileSystemIteratorImplementation() = default;
    // Valid until the next increment or the implementation's destruction.
    virtual const std::string &value() = 0;
    virtual void increment() = 0;
    // Defined only between iterators of one file system.
    virtual bool equals(const FileSystemIteratorImplementation &other) const = 0;
};

// Copies share one walk: advancing one copy advances them all.
class FileSystemIterator {
public:
    FileSystemIterator() = default;
    explicit FileSystemIterator(std::shared_ptr<FileSystemIteratorImplementation> implementation)
        : implementation(std::move(implementation)) {}

    const std::string &operator*() const { return implementation->value(); }
    FileSystemIterator &operator++() {
        implementation->increment();
        return *this;
    }
    bool operator==(const FileSystemIterator &other) const {
        return implementation->equals(*other.implementation);
    }

private:
    std::shared_ptr<FileSystemIteratorImplementation> implementation;
};

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // Every regular file once, in no defined order.
    virtual FileSystemIterator begin() = 0;
    virtual FileSystemIterator end() = 0;
    // Reads the whole file, whose size getSize gave, into destination; false when it cannot be
    // read whole.
    virtual bool load(const std::string &path, uint8_t *destination, uint64_t size) = 0;
    // 0 for a missing file and for one too large to load.
    virtual uint64_t getSize(const std::string &path) = 0;
    virtual bool exists(const std::string &path) = 0;
    // The name under which the pack stores the file; empty when there is none.
    virtual std::string makeCanonical(const std::string &path) = 0;
};

} // namespace Prism
