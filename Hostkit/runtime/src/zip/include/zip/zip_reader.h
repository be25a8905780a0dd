#pragma once
// A read-only zip archive over a byte view of the whole file (usually a file mapping). Every
// offset and size read from the archive is checked against the view, so a hostile archive gives
// an error text, never a read past the end or an allocation larger than the caller's cap.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vurk::zip {

enum class Method : uint16_t { Stored = 0, Deflate = 8, Zstd = 93 };

struct Entry {
    std::string name;  // as stored, with backslashes turned into slashes
    uint16_t method = 0;
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t uncompressed_size = 0;
    uint64_t local_header_offset = 0;
    bool is_directory() const { return !name.empty() && name.back() == '/'; }
};

// Largest entry that read() inflates unless the caller asks for less.
inline constexpr uint64_t default_entry_cap = 512ull * 1024 * 1024;

class Archive {
public:
    // Reads the central directory. The bytes must outlive the archive.
    static std::optional<Archive> open(std::span<const uint8_t> bytes, std::string& error);

    const std::vector<Entry>& entries() const { return entries_; }
    // Exact, case-sensitive match on the (slash-normalised) name.
    const Entry* find(std::string_view name) const;

    // Inflates one entry into out and checks its CRC. Entries larger than cap are refused.
    bool read(const Entry& entry, std::vector<uint8_t>& out, std::string& error,
              uint64_t cap = default_entry_cap) const;
    bool read(std::string_view name, std::vector<uint8_t>& out, std::string& error,
              uint64_t cap = default_entry_cap) const;
    // Inflates one entry straight into the caller's buffer, which must be exactly its size, so a
    // reader that sizes its own buffers (texture packs) makes no second copy.
    bool read_into(const Entry& entry, std::span<uint8_t> out, std::string& error,
                   uint64_t cap = default_entry_cap) const;

private:
    explicit Archive(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    std::span<const uint8_t> bytes_;
    std::vector<Entry> entries_;
};

}  // namespace vurk::zip
