/*
 * Unpacks QVK or RNC blocks. qvk_unpack checks the header and the caller's size bound, then copies
 * the packed bytes into a work buffer padded with zeros. It optionally checks the packed CRC and
 * hands the buffer to the method 1 or method 2 decoder. The decoders report bad input by throwing
 * DecodeError; qvk_unpack catches that and bad_alloc, so the public call returns false instead of
 * throwing. Method 1 reads Huffman tables from an LSB-first 16-bit word stream and takes literal
 * runs straight from the input bytes. Method 2 mixes an MSB-first bit stream with whole bytes read
 * from the same position.
 */
#include "qvk/qvk.h"

#include <algorithm>
#include <array>
#include <new>
#include <cstring>

namespace vurk {
namespace {

// Thrown only by the decoders and caught only in qvk_unpack.
struct DecodeError {
    std::string message;
};

// A stream may overshoot its stated size a little (the last chunk or item runs on); anything
// beyond this is a stream that never ends, and growing the output for it would eat all memory.
constexpr size_t runaway_margin = 65536;

using Buffer = std::vector<uint8_t>;

// ---- method 1: Huffman-coded LZ -------------------------------------------------------------

struct QvkHuffmanCode {
    // mask selects the low length bits of the reader's buffer. code is the canonical code
    // bit-reversed, because the reader takes bits LSB first.
    uint32_t mask;
    uint32_t code;
    uint32_t length;
    uint32_t value;
};

struct QvkHuffmanTable {
    std::vector<QvkHuffmanCode> entries;
    // Indexed by the next 9 bits. An entry packs (length << 8) | value, and -1 marks prefixes that
    // no code of 9 bits or fewer matches.
    std::array<int16_t, 512> fast;
    QvkHuffmanTable() { fast.fill(-1); }
};

struct QvkBitReader {
    const Buffer& in;
    // Invariant: the low count bits of bits are unread stream bits, and above them sits the 16-bit
    // look-ahead word at pos. The constructor drops the first two stream bits, which leaves 14
    // from bytes 0 and 1 and bytes 2 and 3 as look-ahead.
    size_t pos = 2;
    uint64_t bits = 0;
    int32_t count = 14;

    explicit QvkBitReader(const Buffer& buffer) : in(buffer) {
        const uint32_t first = uint32_t(byte(0)) | uint32_t(byte(1)) << 8 | uint32_t(byte(2)) << 16 |
                               uint32_t(byte(3)) << 24;
        bits = first >> 2;
    }
    // Reads past the end give 0, so look-ahead near the end never indexes out of range.
    uint8_t byte(size_t i) const { return i < in.size() ? in[i] : 0; }
    uint64_t word(size_t i) const { return uint64_t(byte(i)) | uint64_t(byte(i + 1)) << 8; }
    uint32_t peek(int n) const { return uint32_t(bits & ((uint64_t(1) << n) - 1)); }
    // Each call here asks for at most 16 bits, which is what refilling one 16-bit word can supply.
    void consume(int n) {
        if (count >= n) {
            bits >>= n;
            count -= n;
            return;
        }
        const int32_t old = count;
        bits >>= old;
        pos += 2;
        // Past the appended zero bytes only a stream that never ends keeps reading.
        if (pos > in.size()) throw DecodeError{"method 1 read past end"};
        bits |= word(pos) << 16;
        bits >>= (n - old);
        count = old + 16 - n;
    }
    uint32_t read(int n) {
        const uint32_t value = peek(n);
        consume(n);
        return value;
    }
    // After literal bytes were taken from pos, the look-ahead word is the one that follows them.
    void reload() { bits = (word(pos) << count) | (bits & ((uint64_t(1) << count) - 1)); }
};

void qvk_read_huffman_table(QvkBitReader& reader, QvkHuffmanTable& table) {
    // The symbol count is 5 bits, up to 31. A count of 0 returns with the table untouched, so the
    // previous block's table stays in use.
    const uint32_t n = reader.read(5);
    if (n == 0) return;
    std::array<uint32_t, 32> lengths{};
    for (uint32_t s = 0; s < n; ++s) lengths[s] = reader.read(4);
    table.entries.clear();
    uint32_t v = 0;
    // Canonical codes are assigned in order of length, then symbol, with v doubled at each new
    // length. For example, lengths {1, 2, 2} give codes 0, 10 and 11. A length of 0 never matches,
    // so that symbol gets no code.
    for (uint32_t k = 1; k <= 16; ++k) {
        for (uint32_t s = 0; s < n; ++s) {
            if (lengths[s] != k) continue;
            table.entries.push_back({(1u << k) - 1, qvk_mirror_bits(v, int(k)), k, s});
            ++v;
        }
        v <<= 1;
    }
    table.fast.fill(-1);
    // Fills every 9-bit index whose low bits equal the code; a 2-bit code fills 128 slots. Running
    // in reverse lets earlier entries overwrite later ones where codes collide. Codes longer than
    // 9 bits are left to the linear search.
    for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it) {
        if (it->length > 9) continue;
        for (uint32_t j = 0; j < (1u << (9 - it->length)); ++j) {
            table.fast[it->code | (j << it->length)] = int16_t((it->length << 8) | it->value);
        }
    }
}

uint32_t qvk_huffman_decode(QvkBitReader& reader, const QvkHuffmanTable& table) {
    uint32_t value = 0;
    // The 16-bit look-ahead guarantees at least 9 bits to peek.
    const int16_t fast = table.fast[reader.peek(9)];
    if (fast != -1) {
        reader.consume(fast >> 8);
        value = uint32_t(fast & 0xFF);
    } else {
        const QvkHuffmanCode* found = nullptr;
        for (const QvkHuffmanCode& e : table.entries) {
            if ((reader.bits & e.mask) == e.code) {
                found = &e;
                break;
            }
        }
        if (!found) throw DecodeError{"Huffman decode error"};
        reader.consume(int(found->length));
        value = found->value;
    }
    // Symbols 0 and 1 are the values themselves. A symbol v from 2 up is 2^(v-1) plus v-1 extra
    // bits; for example, symbol 4 with extra bits 5 gives 8 | 5 = 13.
    if (value < 2) return value;
    // Symbols above 17 would ask for more extra bits than the reader holds: not a valid stream.
    if (value > 17) throw DecodeError{"Huffman decode error"};
    return (1u << (value - 1)) | reader.read(int(value - 1));
}

// Copies byte by byte, so a distance shorter than the length repeats recent output: distance 1 and
// length 4 after "a" adds "aaaa". Every caller passes a distance of at least 1.
void append_match(Buffer& out, size_t distance, size_t length) {
    if (out.size() < distance) throw DecodeError{"match before start"};
    for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
}

void qvk_unpack_method1(const Buffer& in, uint32_t unpacked_size, Buffer& out) {
    QvkBitReader reader(in);
    QvkHuffmanTable literals, distances, lengths;
    // Each pass is a block that rereads all three tables, which may be kept by a zero count.
    while (out.size() < unpacked_size) {
        qvk_read_huffman_table(reader, literals);
        qvk_read_huffman_table(reader, distances);
        qvk_read_huffman_table(reader, lengths);
        // A 16-bit field N becomes N - 1 matches between N literal runs; a field of 0 wraps to
        // 65535 matches. For example, 3 gives run, match, run, match, run.
        uint32_t chunk = (reader.read(16) - 1) & 0xFFFF;
        for (;;) {
            const uint32_t run = qvk_huffman_decode(reader, literals);
            if (run > 0) {
                // Literal bytes come straight from the input at pos. reload then makes the word
                // after them the look-ahead.
                if (reader.pos + run > in.size()) throw DecodeError{"literal run past end of input"};
                out.insert(out.end(), in.begin() + reader.pos, in.begin() + reader.pos + run);
                reader.pos += run;
                reader.reload();
            }
            if (chunk == 0) break;
            const uint32_t distance = qvk_huffman_decode(reader, distances);
            const uint32_t length = qvk_huffman_decode(reader, lengths);
            // The stored values are offset, so the shortest match is 2 bytes copied from 1 back.
            append_match(out, size_t(distance) + 1, size_t(length) + 2);
            // Checked only after matches, since literal runs are already bounded by the input
            // length.
            if (out.size() > size_t(unpacked_size) + runaway_margin) throw DecodeError{"runaway method-1 stream"};
            --chunk;
        }
    }
}

// ---- method 2: bit-stream LZ ----------------------------------------------------------------

struct QvkM2Reader {
    const Buffer& in;
    // The top two bits of byte 0 are skipped (left starts at 6). Bits are taken MSB first, and
    // next_byte takes whole bytes from pos between them.
    size_t pos = 1;
    uint8_t byte = 0;
    int left = 6;

    explicit QvkM2Reader(const Buffer& buffer) : in(buffer) { byte = uint8_t(in[0] << 2); }
    uint8_t next_byte() {
        if (pos >= in.size()) throw DecodeError{"method 2 read past end"};
        return in[pos++];
    }
    uint32_t bit() {
        if (left == 0) {
            byte = next_byte();
            left = 8;
        }
        const uint32_t b = byte >> 7;
        byte = uint8_t(byte << 1);
        --left;
        return b;
    }
};

// The high part comes from a variable bit prefix, the low 8 bits from a whole byte, and 1 is
// added, so a 0 prefix gives offsets 1 to 256. For example, bits 1,0,0,1 give hi 3, and the byte
// 0x10 then gives 0x311.
uint32_t qvk_read_offset(QvkM2Reader& r) {
    uint32_t hi = 0;
    if (r.bit()) {
        const uint32_t q = r.bit();
        if (r.bit()) {
            hi = 4 + 2 * q + r.bit();
            if (!r.bit()) hi = 2 * hi + r.bit();
        } else {
            hi = q ? 1 : 2 + r.bit();
        }
    }
    return ((hi << 8) | r.next_byte()) + 1;
}

void qvk_unpack_method2(const Buffer& in, uint32_t unpacked_size, Buffer& out) {
    QvkM2Reader r(in);
    const size_t limit = size_t(unpacked_size) + runaway_margin;
    for (;;) {
        if (out.size() > limit) throw DecodeError{"runaway method-2 stream"};
        // Bit 0 means one literal byte.
        if (!r.bit()) {
            out.push_back(r.next_byte());
            continue;
        }
        // Prefix 10 then bit c: a next bit of 0 gives a match of length 4 + c, and otherwise the
        // length is 6 + 2c + one more bit.
        if (!r.bit()) {
            const uint32_t c = r.bit();
            if (!r.bit()) {
                append_match(out, qvk_read_offset(r), 4 + c);
                continue;
            }
            const uint32_t length = 6 + 2 * c + r.bit();
            // Lengths 6 to 8 are matches, and 9 means a literal run instead.
            if (length < 9) {
                append_match(out, qvk_read_offset(r), length);
                continue;
            }
            uint32_t x = 0;
            for (int i = 0; i < 4; ++i) x = (x << 1) | r.bit();
            // x is 4 bits, so a run is 12 to 72 bytes, copied straight from the input.
            const size_t run = 4 * size_t(x) + 12;
            if (r.pos + run > in.size()) throw DecodeError{"method 2 literal run past end"};
            out.insert(out.end(), in.begin() + r.pos, in.begin() + r.pos + run);
            r.pos += run;
            continue;
        }
        // Prefix 110 is a 2-byte match whose offset is a single byte plus 1.
        if (!r.bit()) {
            append_match(out, size_t(r.next_byte()) + 1, 2);
            continue;
        }
        if (!r.bit()) {
            append_match(out, qvk_read_offset(r), 3);
            continue;
        }
        // Prefix 1111 reads a byte n. A non-zero n gives a match of n + 8, that is 9 to 263 bytes.
        // A zero n is followed by a bit: 1 continues, 0 ends the stream.
        const uint32_t n = r.next_byte();
        if (n > 0) {
            append_match(out, qvk_read_offset(r), n + 8);
            continue;
        }
        // The only normal exit. Whether enough bytes came out is checked by qvk_unpack.
        if (!r.bit()) return;
    }
}

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

}  // namespace

// For example, value 0b110 with n = 3 gives 0b011.
uint32_t qvk_mirror_bits(uint32_t value, int n) {
    uint32_t result = 0;
    for (int i = 0; i < n; ++i) {
        result = (result << 1) | (value & 1);
        value >>= 1;
    }
    return result;
}

uint16_t qvk_crc16(const uint8_t* data, size_t length) {
    // Built once, on the first call.
    static const std::array<uint16_t, 256> table = [] {
        std::array<uint16_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001 : c >> 1;
            t[i] = uint16_t(c);
        }
        return t;
    }();
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) crc = uint16_t((crc >> 8) ^ table[(crc ^ data[i]) & 0xFF]);
    return crc;
}

bool qvk_unpack(const uint8_t* input, size_t input_len, std::vector<uint8_t>& out, QvkHeader& header,
                std::string& error, bool check_crc, size_t max_unpacked) {
    out.clear();
    if (input_len < qvk_header_size) {
        error = "short header";
        return false;
    }
    // Both magics are accepted and decoded the same way.
    if (std::memcmp(input, "RNC", 3) != 0 && std::memcmp(input, "QVK", 3) != 0) {
        error = "bad magic";
        return false;
    }
    header.method = input[3];
    header.unpacked_size = be32(input + 4);
    header.packed_size = be32(input + 8);
    header.unpacked_crc = be16(input + 12);
    header.packed_crc = be16(input + 14);
    // Refused before any buffer is sized from the stated length.
    if (header.unpacked_size > max_unpacked) {
        error = "unpacked size " + std::to_string(header.unpacked_size) + " exceeds the " +
                std::to_string(max_unpacked) + " bytes allowed here";
        return false;
    }
    // The subtraction cannot wrap, because input_len is at least 18 here.
    if (input_len - qvk_header_size < header.packed_size) {
        error = "packed size exceeds input";
        return false;
    }
    Buffer work(input + qvk_header_size, input + qvk_header_size + header.packed_size);
    // The CRC covers exactly the packed bytes, before the padding is added.
    if (check_crc) header.packed_crc_ok = qvk_crc16(work.data(), work.size()) == header.packed_crc;
    // The decoders read a little past the last packed byte. Method 1 fails only once its position
    // passes these zeros too.
    work.resize(work.size() + 8, 0);

    // The stated size comes from the file: reserve for it only up to a size the game can have.
    const size_t reserve = std::min<size_t>(size_t(header.unpacked_size) + 4096, 64u << 20);
    try {
        if (header.method == 2) {
            out.reserve(reserve);
            qvk_unpack_method2(work, header.unpacked_size, out);
        } else if (header.method == 1) {
            out.reserve(reserve);
            qvk_unpack_method1(work, header.unpacked_size, out);
        } else {
            error = "unknown method " + std::to_string(header.method);
            return false;
        }
    } catch (const DecodeError& e) {
        error = e.message;
        return false;
    } catch (const std::bad_alloc&) {
        error = "out of memory";
        return false;
    }
    // Method 2 can reach its end marker before the stated size.
    if (out.size() < header.unpacked_size) {
        error = "short output";
        return false;
    }
    // Only the stated bytes are checked, so any overshoot is ignored.
    if (check_crc) header.unpacked_crc_ok = qvk_crc16(out.data(), header.unpacked_size) == header.unpacked_crc;
    return true;
}

}  // namespace vurk
