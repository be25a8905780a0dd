/*
 * Builds a zip archive in memory for tests. Each input is compressed, then written as a local
 * header with its data. A central directory repeats each entry's CRC, sizes and local offset, and
 * an end record points at that directory. In the zip64 layout, every 32-bit size and offset holds
 * the 0xFFFFFFFF mark, the real values sit in a zip64 extra field, and a zip64 end record and
 * locator come before the plain end record. The start of each piece is collected into ZipOffsets,
 * so tests can damage chosen fields.
 */
#include "zip_writer.h"

#include <zlib.h>
#include <zstd.h>

#include <stdexcept>

namespace vurk::testing {
namespace {

// Appends little-endian, the byte order of every zip field.
void put16(std::vector<uint8_t>& o, uint32_t v) {
    o.push_back(uint8_t(v));
    o.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& o, uint32_t v) {
    put16(o, v & 0xFFFF);
    put16(o, v >> 16);
}
void put64(std::vector<uint8_t>& o, uint64_t v) {
    put32(o, uint32_t(v));
    put32(o, uint32_t(v >> 32));
}

// Method 0 returns the data unchanged, 8 gives raw deflate and 93 Zstandard at level 3; any other
// method throws std::invalid_argument.
std::vector<uint8_t> compress(const ZipInput& in) {
    if (in.method == 0) return in.data;
    if (in.method == 8) {
        z_stream zs{};
        // A negative window size makes zlib write raw deflate, with no zlib header or trailer,
        // which is the form zip entries hold.
        deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        // The buffer is sized from deflateBound plus slack, so a single Z_FINISH call can emit the
        // whole stream.
        std::vector<uint8_t> out(deflateBound(&zs, uLong(in.data.size())) + 16);
        zs.next_in = const_cast<Bytef*>(in.data.data());
        zs.avail_in = uInt(in.data.size());
        zs.next_out = out.data();
        zs.avail_out = uInt(out.size());
        deflate(&zs, Z_FINISH);
        out.resize(zs.total_out);
        deflateEnd(&zs);
        return out;
    }
    if (in.method == 93) {
        std::vector<uint8_t> out(ZSTD_compressBound(in.data.size()));
        // Shrinks the buffer to the byte count ZSTD_compress returns.
        out.resize(ZSTD_compress(out.data(), out.size(), in.data.data(), in.data.size(), 3));
        return out;
    }
    throw std::invalid_argument("unknown zip method");
}

}  // namespace

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> write_zip(const std::vector<ZipInput>& inputs, const ZipLayout& layout, ZipOffsets* offsets) {
    ZipOffsets where;
    std::vector<uint8_t> o;
    struct Written {
        uint32_t crc;
        uint64_t csize, usize, offset;
    };
    std::vector<Written> written;
    // In zip64 fields, this value tells a reader to take the real one from the extra field.
    const uint32_t mark = 0xFFFFFFFF;
    for (const ZipInput& in : inputs) {
        const std::vector<uint8_t> packed = compress(in);
        // The CRC covers the uncompressed data; the offset is where this entry's local header
        // starts.
        Written w{uint32_t(crc32(0, in.data.data(), uInt(in.data.size()))), packed.size(), in.data.size(), o.size()};
        where.local_headers.push_back(o.size());
        put32(o, 0x04034b50);
        // 45 is the zip version needed for zip64 fields, 20 for the plain layout.
        put16(o, layout.zip64 ? 45 : 20);
        put16(o, 0);
        put16(o, in.method);
        // The modification time and date are left at zero.
        put32(o, 0);
        put32(o, w.crc);
        put32(o, layout.zip64 ? mark : uint32_t(w.csize));
        put32(o, layout.zip64 ? mark : uint32_t(w.usize));
        put16(o, uint16_t(in.name.size()));
        // 20 bytes of extra data: a 4-byte header plus two 64-bit sizes.
        put16(o, layout.zip64 ? 20 : 0);
        o.insert(o.end(), in.name.begin(), in.name.end());
        if (layout.zip64) {
            // Extra field id 1 is the zip64 one; the local copy holds the uncompressed size first,
            // then the compressed size.
            put16(o, 1);
            put16(o, 16);
            put64(o, w.usize);
            put64(o, w.csize);
        }
        o.insert(o.end(), packed.begin(), packed.end());
        written.push_back(w);
    }
    where.central_directory = o.size();
    for (size_t i = 0; i < inputs.size(); ++i) {
        const Written& w = written[i];
        where.central_entries.push_back(o.size());
        put32(o, 0x02014b50);
        put16(o, 45);
        put16(o, layout.zip64 ? 45 : 20);
        put16(o, 0);
        put16(o, inputs[i].method);
        put32(o, 0);
        put32(o, w.crc);
        put32(o, layout.zip64 ? mark : uint32_t(w.csize));
        put32(o, layout.zip64 ? mark : uint32_t(w.usize));
        put16(o, uint16_t(inputs[i].name.size()));
        // 28 bytes: the header plus the uncompressed size, compressed size and local header
        // offset, 8 bytes each.
        put16(o, layout.zip64 ? 28 : 0);
        // The comment length, disk number, internal attributes and external attributes that follow
        // are all zero.
        put16(o, 0);
        put16(o, 0);
        put16(o, 0);
        put32(o, 0);
        put32(o, layout.zip64 ? mark : uint32_t(w.offset));
        o.insert(o.end(), inputs[i].name.begin(), inputs[i].name.end());
        if (layout.zip64) {
            put16(o, 1);
            put16(o, 24);
            put64(o, w.usize);
            put64(o, w.csize);
            put64(o, w.offset);
        }
    }
    const uint64_t cd_size = o.size() - where.central_directory;
    if (layout.zip64) {
        const uint64_t rec = o.size();
        put32(o, 0x06064b50);
        // 44 is the record's size without its signature and this size field: 56 - 12.
        put64(o, 44);
        put16(o, 45);
        put16(o, 45);
        put32(o, 0);
        put32(o, 0);
        put64(o, inputs.size());
        put64(o, inputs.size());
        put64(o, cd_size);
        put64(o, where.central_directory);
        // The zip64 locator: disk 0, the zip64 record's offset and a total of 1 disk.
        put32(o, 0x07064b50);
        put32(o, 0);
        put64(o, rec);
        put32(o, 1);
    }
    where.end_record = o.size();
    put32(o, 0x06054b50);
    put16(o, 0);
    put16(o, 0);
    // 0xFFFF entry counts and the 32-bit marks send a reader on to the zip64 end record.
    put16(o, layout.zip64 ? 0xFFFF : uint16_t(inputs.size()));
    put16(o, layout.zip64 ? 0xFFFF : uint16_t(inputs.size()));
    put32(o, layout.zip64 ? mark : uint32_t(cd_size));
    put32(o, layout.zip64 ? mark : uint32_t(where.central_directory));
    put16(o, 0);
    // Offsets are reported only when the caller asks for them.
    if (offsets) *offsets = where;
    return o;
}

}  // namespace vurk::testing
