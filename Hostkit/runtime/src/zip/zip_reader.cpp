/*
 * Opens a zip archive by scanning back from the end for the end-of-central-directory record,
 * following the zip64 locator when there is one, and parsing each central directory record into an
 * Entry list held by Archive. Reading an entry goes to its local header and skips that header's
 * own name and extra fields. The data then goes through a stored copy, raw deflate or zstd into a
 * buffer of exactly the stated size, and the CRC-32 is checked. Header fields are read through
 * Cursor, whose has() must pass before u16/u32/u64 are used on offsets taken from the archive.
 */
#include "zip/zip_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace vurk::zip {
namespace {

// Signatures are compared with the first four bytes of each record. The sizes are the fixed parts
// of the end, central and local records, which come before their variable-length names, extras and
// comments.
constexpr uint32_t sig_eocd = 0x06054b50;
constexpr uint32_t sig_eocd64_locator = 0x07064b50;
constexpr uint32_t sig_eocd64 = 0x06064b50;
constexpr uint32_t sig_central = 0x02014b50;
constexpr uint32_t sig_local = 0x04034b50;
constexpr size_t eocd_size = 22;
constexpr size_t central_size = 46;
constexpr size_t local_size = 30;
// Header id of the extra block that holds the 64-bit sizes and offset.
constexpr uint16_t zip64_extra_id = 0x0001;

// Little-endian reads that refuse to leave the view.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    // Written as two comparisons so that offset + length is never computed. With offset = 2^64 - 1
    // and length = 2, the sum would wrap to 1 and pass.
    bool has(uint64_t offset, uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // There is no bounds check here. Callers must first show that the bytes exist, either with
    // has() or through a position already inside a checked range.
    uint16_t u16(uint64_t at) const { return uint16_t(bytes_[at] | bytes_[at + 1] << 8); }
    uint32_t u32(uint64_t at) const { return uint32_t(u16(at)) | uint32_t(u16(at + 2)) << 16; }
    uint64_t u64(uint64_t at) const { return uint64_t(u32(at)) | uint64_t(u32(at + 4)) << 32; }
    const uint8_t* at(uint64_t offset) const { return bytes_.data() + offset; }
    uint64_t size() const { return bytes_.size(); }

private:
    std::span<const uint8_t> bytes_;
};

// Entry count, byte size and start offset of the central directory. They are widened to 64 bits so
// that the zip64 record can fill them.
struct Directory {
    uint64_t count = 0;
    uint64_t size = 0;
    uint64_t offset = 0;
};

// The record ends with a 16-bit comment length, so it starts at most 0xFFFF bytes before the last
// possible start. A candidate counts only if its comment reaches exactly to the end of the file.
// For a 100-byte file with no comment, last is 78, and a signature at 78 with a zero length gives
// 78 + 22 + 0 = 100.
std::optional<uint64_t> find_eocd(const Cursor& c) {
    if (c.size() < eocd_size) return std::nullopt;
    const uint64_t last = c.size() - eocd_size;
    const uint64_t first = last > 0xFFFF ? last - 0xFFFF : 0;
    // Starting at last + 1 and testing pos-- > first visits last down to first inclusive, with no
    // unsigned wrap when first is 0.
    for (uint64_t pos = last + 1; pos-- > first;) {
        if (c.u32(pos) == sig_eocd && pos + eocd_size + c.u16(pos + 20) == c.size()) return pos;
    }
    return std::nullopt;
}

bool read_directory(const Cursor& c, uint64_t eocd, Directory& dir, std::string& error) {
    dir.count = c.u16(eocd + 10);
    dir.size = c.u32(eocd + 12);
    dir.offset = c.u32(eocd + 16);
    // All-ones values in these fields mean the real value lives in the zip64 record, so without a
    // locator the archive is refused.
    const bool wants64 = dir.count == 0xFFFF || dir.size == 0xFFFFFFFF || dir.offset == 0xFFFFFFFF;
    // The zip64 locator sits in the 20 bytes just before the end record. Its 64-bit field at
    // offset 8 says where the zip64 end record starts.
    if (eocd >= 20 && c.u32(eocd - 20) == sig_eocd64_locator) {
        const uint64_t rec = c.u64(eocd - 20 + 8);
        if (!c.has(rec, 56) || c.u32(rec) != sig_eocd64) {
            error = "zip64 end record lies outside the archive";
            return false;
        }
        dir.count = c.u64(rec + 32);
        dir.size = c.u64(rec + 40);
        dir.offset = c.u64(rec + 48);
    } else if (wants64) {
        error = "zip64 end record missing";
        return false;
    }
    if (!c.has(dir.offset, dir.size)) {
        error = "central directory lies outside the archive";
        return false;
    }
    // Each central record is at least 46 bytes, so a 92-byte directory can hold at most 2 entries.
    // This ties the reserve in open() to the archive's size rather than to the claimed count.
    if (dir.count > dir.size / central_size) {
        error = "central directory holds fewer entries than it claims";
        return false;
    }
    return true;
}

// Fills the 64-bit values that the 32-bit fields mark as stored in the zip64 extra field.
bool apply_zip64_extra(const Cursor& c, uint64_t extra, uint64_t extra_len, Entry& e) {
    uint64_t pos = extra;
    const uint64_t end = extra + extra_len;
    // Walks the extra field as blocks of a 2-byte id and a 2-byte length. A block that overruns
    // the extra field fails, while an extra field with no zip64 block leaves the 32-bit values as
    // read.
    while (pos + 4 <= end) {
        const uint16_t id = c.u16(pos);
        const uint16_t len = c.u16(pos + 2);
        if (pos + 4 + len > end) return false;
        if (id == zip64_extra_id) {
            uint64_t field = pos + 4;
            const uint64_t field_end = field + len;
            // Only fields whose 32-bit value is all ones are present, packed in the order they are
            // taken below. If only the offset is all ones, the block holds just that one 8-byte
            // value.
            auto take = [&](uint64_t& value) {
                if (value != 0xFFFFFFFF) return true;
                if (field + 8 > field_end) return false;
                value = c.u64(field);
                field += 8;
                return true;
            };
            return take(e.uncompressed_size) && take(e.compressed_size) && take(e.local_header_offset);
        }
        pos += 4 + len;
    }
    return true;
}

bool inflate_raw(const uint8_t* src, uint64_t src_len, std::span<uint8_t> out, std::string& error) {
    // zlib's avail_in and avail_out are uInt, so anything larger cannot be handed over in this
    // single call.
    constexpr uint64_t most = std::numeric_limits<uInt>::max();
    if (src_len > most || out.size() > most) {
        error = "deflate entry is too large";
        return false;
    }
    z_stream zs{};
    // Negative window bits ask zlib for raw deflate data with no zlib header or trailer.
    if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) {
        error = "cannot start inflate";
        return false;
    }
    // One call into a buffer of exactly the stated size: a stream that claims less than it holds
    // runs out of room instead of growing the buffer.
    zs.next_in = const_cast<Bytef*>(src);
    zs.avail_in = uInt(src_len);
    // An empty entry still needs room for zlib to report its end; none of it may be used.
    uint8_t scratch = 0;
    zs.next_out = out.empty() ? &scratch : out.data();
    zs.avail_out = out.empty() ? 1 : uInt(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    const uint64_t produced = zs.total_out;
    inflateEnd(&zs);
    // Both tests are needed. A stream that ends early leaves produced short, and one that needs
    // more room returns something other than Z_STREAM_END.
    if (rc != Z_STREAM_END || produced != out.size()) {
        error = "deflate data is corrupt or of another size than stated";
        return false;
    }
    return true;
}

// One-shot decompression into the exact-size buffer. Because the returned count must equal the
// stated size, a frame that holds fewer bytes fails just as a corrupt one does.
bool unzstd(const uint8_t* src, uint64_t src_len, std::span<uint8_t> out, std::string& error) {
    const size_t n = ZSTD_decompress(out.data(), out.size(), src, src_len);
    if (ZSTD_isError(n) || n != out.size()) {
        error = "zstd data is corrupt or of another size than stated";
        return false;
    }
    return true;
}

}  // namespace

std::optional<Archive> Archive::open(std::span<const uint8_t> bytes, std::string& error) {
    const Cursor c(bytes);
    const auto eocd = find_eocd(c);
    if (!eocd) {
        error = "not a zip archive";
        return std::nullopt;
    }
    Directory dir;
    if (!read_directory(c, *eocd, dir, error)) return std::nullopt;

    Archive archive(bytes);
    // read_directory has already capped count at size / 46, so this reserve is bounded by the
    // view.
    archive.entries_.reserve(size_t(dir.count));
    uint64_t pos = dir.offset;
    // Cannot wrap, because has() has already checked offset and size against the view.
    const uint64_t end = dir.offset + dir.size;
    for (uint64_t i = 0; i < dir.count; ++i) {
        // Requiring the fixed 46 bytes to fit before end keeps the field reads below inside the
        // directory.
        if (pos + central_size > end || c.u32(pos) != sig_central) {
            error = "central directory entry " + std::to_string(i) + " is damaged";
            return std::nullopt;
        }
        Entry e;
        const uint16_t flags = c.u16(pos + 8);
        e.method = c.u16(pos + 10);
        e.crc32 = c.u32(pos + 16);
        e.compressed_size = c.u32(pos + 20);
        e.uncompressed_size = c.u32(pos + 24);
        const uint16_t name_len = c.u16(pos + 28);
        const uint16_t extra_len = c.u16(pos + 30);
        const uint16_t comment_len = c.u16(pos + 32);
        e.local_header_offset = c.u32(pos + 42);
        // The fixed 46 bytes plus the three variable lengths, so the next record begins right
        // after this one's comment.
        const uint64_t next = pos + central_size + name_len + extra_len + comment_len;
        if (next > end) {
            error = "central directory entry " + std::to_string(i) + " runs past the directory";
            return std::nullopt;
        }
        e.name.assign(reinterpret_cast<const char*>(c.at(pos + central_size)), name_len);
        // Normalised so that find() matches forward-slash names whatever separator the archiver
        // used.
        std::replace(e.name.begin(), e.name.end(), '\\', '/');
        if (!apply_zip64_extra(c, pos + central_size + name_len, extra_len, e)) {
            error = "zip64 field of " + e.name + " is damaged";
            return std::nullopt;
        }
        // Method 0xFFFF has no case in read_into's switch, so reading such an entry reports an
        // unsupported method.
        if (flags & 1) e.method = 0xFFFF;  // encrypted: never readable here
        archive.entries_.push_back(std::move(e));
        pos = next;
    }
    return archive;
}

// Linear scan. When names repeat, the first in directory order is returned.
const Entry* Archive::find(std::string_view name) const {
    for (const Entry& e : entries_) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

bool Archive::read(std::string_view name, std::vector<uint8_t>& out, std::string& error, uint64_t cap) const {
    const Entry* e = find(name);
    if (!e) {
        error = std::string(name) + " is not in the archive";
        return false;
    }
    return read(*e, out, error, cap);
}

bool Archive::read(const Entry& e, std::vector<uint8_t>& out, std::string& error, uint64_t cap) const {
    out.clear();
    // The cap is checked before resize, so a huge claimed size never allocates.
    if (e.uncompressed_size > cap) {
        error = e.name + " is larger than allowed (" + std::to_string(e.uncompressed_size) + " bytes)";
        return false;
    }
    out.resize(size_t(e.uncompressed_size));
    const bool ok = read_into(e, out, error, cap);
    // Cleared so that a failed read never leaves partial or zero-filled data that looks like a
    // result.
    if (!ok) out.clear();
    return ok;
}

bool Archive::read_into(const Entry& e, std::span<uint8_t> out, std::string& error, uint64_t cap) const {
    const Cursor c(bytes_);
    if (e.uncompressed_size > cap) {
        error = e.name + " is larger than allowed (" + std::to_string(e.uncompressed_size) + " bytes)";
        return false;
    }
    if (out.size() != e.uncompressed_size) {
        error = "buffer for " + e.name + " is not the entry's size";
        return false;
    }
    const uint64_t lh = e.local_header_offset;
    if (!c.has(lh, local_size) || c.u32(lh) != sig_local) {
        error = "local header of " + e.name + " is damaged";
        return false;
    }
    // The data starts after the local header's own name and extra lengths, at offsets 26 and 28.
    // These can differ from the central record's, so they are read here.
    const uint64_t data = lh + local_size + c.u16(lh + 26) + c.u16(lh + 28);
    if (!c.has(data, e.compressed_size)) {
        error = "data of " + e.name + " runs past the end of the archive";
        return false;
    }
    const uint8_t* src = c.at(data);
    bool ok = false;
    switch (e.method) {
    case uint16_t(Method::Stored):
        // A stored entry must claim equal sizes, since its bytes are copied as they are.
        ok = e.compressed_size == e.uncompressed_size;
        // An empty buffer's data() may be null, which memcpy must never be given.
        if (ok) std::copy_n(src, out.size(), out.begin());
        else error = "stored entry " + e.name + " has two different sizes";
        break;
    case uint16_t(Method::Deflate): ok = inflate_raw(src, e.compressed_size, out, error); break;
    case uint16_t(Method::Zstd): ok = unzstd(src, e.compressed_size, out, error); break;
    // Also reached by encrypted entries, whose method open() set to 0xFFFF.
    default: error = e.name + " uses an unsupported compression method " + std::to_string(e.method);
    }
    if (ok) {
        // crc32 takes a uInt length, so the output is fed in chunks of at most 2^30 bytes. A 3 GiB
        // entry takes three calls.
        uLong crc = crc32(0, nullptr, 0);
        for (uint64_t done = 0; done < out.size();) {
            const uInt n = uInt(std::min<uint64_t>(out.size() - done, 1u << 30));
            crc = crc32(crc, out.data() + done, n);
            done += n;
        }
        // uLong may be wider than 32 bits, while the CRC occupies only the low 32.
        ok = uint32_t(crc) == e.crc32;
        if (!ok) error = "checksum of " + e.name + " does not match";
    }
    return ok;
}

}  // namespace vurk::zip
