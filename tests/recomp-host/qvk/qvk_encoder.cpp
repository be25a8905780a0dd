/*
 * Compresses bytes into QVK streams for the decoder under test. longest_match does a greedy
 * backward search, and its matches drive one of two packers. Method 2 puts literal bytes inline,
 * with bit flags carried in flag bytes that are appended as needed. Method 1 uses 16-bit words
 * read from the low bit up, fixed flat 4-bit code tables and chunks of matches. qvk_block wraps
 * either stream in an 18-byte header, and qvk_pack picks the method and computes the CRC of the
 * data.
 */
#include "qvk_encoder.h"

#include "qvk/qvk.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>

namespace vurk::testing {
namespace {

// length 0 means no match was found.
struct Match {
    size_t length = 0;
    size_t distance = 0;
};

// Scans backward from the nearest position, and only a strictly longer match replaces the best, so
// ties keep the smallest distance. Matches may overlap the current position: for "ABAB" at 2, from
// 0 gives length 2, distance 2.
Match longest_match(const std::vector<uint8_t>& d, size_t at, size_t max_distance, size_t max_length) {
    Match best;
    // The window is clipped at the start of the data.
    const size_t first = at > max_distance ? at - max_distance : 0;
    for (size_t from = at; from-- > first;) {
        size_t n = 0;
        while (at + n < d.size() && n < max_length && d[from + n] == d[at + n]) ++n;
        if (n > best.length) best = {n, at - from};
        if (n == max_length) break;
    }
    return best;
}

// Method 2: bit bytes are placed in the byte stream where the decoder will load them.
class M2Writer {
public:
    // The first flag byte is output byte 0, with its top two bits left unused.
    M2Writer() {
        out.push_back(0);
        slot = 0;
        used = 2;
    }
    // A full flag byte is followed by a new one appended at the current end, after any literals
    // already written.
    void bit(uint32_t b) {
        if (used == 8) {
            slot = out.size();
            out.push_back(0);
            used = 0;
        }
        // Bits fill each flag byte from the most significant end.
        if (b) out[slot] |= uint8_t(0x80 >> used);
        ++used;
    }
    void byte(uint8_t b) { out.push_back(b); }
    // distance - 1 is split: its high part is coded in flag bits, its low byte is written inline.
    // Example: distance 2 gives v = 1, hi = 0, so bit 0 then byte 0x01.
    void offset(size_t distance) {
        const uint32_t v = uint32_t(distance - 1);
        const uint32_t hi = v >> 8;
        if (hi == 0) {
            bit(0);
        } else if (hi == 1) {
            bit(1), bit(1), bit(0);
        } else if (hi < 4) {
            bit(1), bit(0), bit(0), bit(hi - 2);
        } else if (hi < 8) {
            const uint32_t k = hi - 4;
            bit(1), bit(k >> 1), bit(1), bit(k & 1), bit(1);
        } else {
            // hi 8..15 (distances up to 4096): k is 0..3 from hi's upper bits, and hi's low bit
            // comes last.
            const uint32_t k = (hi >> 1) - 4;
            bit(1), bit(k >> 1), bit(1), bit(k & 1), bit(0), bit(hi & 1);
        }
        byte(uint8_t(v));
    }
    std::vector<uint8_t> out;

private:
    size_t slot;
    int used;
};

std::vector<uint8_t> pack_method2(const std::vector<uint8_t>& d) {
    M2Writer w;
    size_t i = 0;
    while (i < d.size()) {
        // 263 = 8 + 255, the longest length the n >= 9 form's byte n - 8 can carry.
        Match m = longest_match(d, i, 4096, 263);
        // The two-byte form has only a one-byte distance (1..256), so a longer reach is treated as
        // no match.
        if (m.length == 2 && m.distance > 256) m.length = 0;
        if (m.length < 2) {
            // A run of literals of 12..72 bytes has its own short form.
            size_t run = 0;
            while (i + run < d.size() && run < 72 && longest_match(d, i + run, 4096, 3).length < 3) ++run;
            if (run >= 12) {
                // The run is rounded down to 12 + 4x with x < 16; for example, run 17 gives x = 1
                // and 16 literals, and the 17th byte is handled on the next pass.
                const uint32_t x = uint32_t((run - 12) / 4);
                w.bit(1), w.bit(0), w.bit(1), w.bit(1), w.bit(1);
                for (int b = 3; b >= 0; --b) w.bit((x >> b) & 1);
                for (size_t k = 0; k < 4 * x + 12; ++k) w.byte(d[i + k]);
                i += 4 * x + 12;
                continue;
            }
            // A single literal: flag 0, then the byte.
            w.bit(0);
            w.byte(d[i++]);
            continue;
        }
        const size_t n = m.length;
        if (n == 2) {
            w.bit(1), w.bit(1), w.bit(0);
            w.byte(uint8_t(m.distance - 1));
        } else if (n == 3) {
            w.bit(1), w.bit(1), w.bit(1), w.bit(0);
            w.offset(m.distance);
        } else if (n <= 5) {
            w.bit(1), w.bit(0), w.bit(uint32_t(n - 4)), w.bit(0);
            w.offset(m.distance);
        } else if (n <= 8) {
            const uint32_t k = uint32_t(n - 6);
            w.bit(1), w.bit(0), w.bit(k >> 1), w.bit(1), w.bit(k & 1);
            w.offset(m.distance);
        } else {
            // Lengths 9..263 use 1111, then a byte n - 8, then the offset.
            w.bit(1), w.bit(1), w.bit(1), w.bit(1);
            w.byte(uint8_t(n - 8));
            w.offset(m.distance);
        }
        i += n;
    }
    // The end mark is the long-match form with length byte 0, followed by one 0 bit.
    w.bit(1), w.bit(1), w.bit(1), w.bit(1);
    w.byte(0);
    w.bit(0);
    return w.out;
}

// Method 1: 16-bit little-endian bit words, read from the least significant end; literal bytes
// sit in the byte stream right where the decoder's look-ahead word would be.
class M1Writer {
public:
    // The first bit word is output bytes 0–1, with its two low bits left unused.
    M1Writer() {
        out.resize(2, 0);
        slot = 0;
        used = 2;
    }
    // Writes the n low bits of value, lowest first; a full word is followed by a new one appended
    // after any literal bytes already out.
    void bits(uint32_t value, int n) {
        for (int i = 0; i < n; ++i) {
            if (used == 16) {
                slot = out.size();
                out.resize(out.size() + 2, 0);
                used = 0;
            }
            // used >> 3 picks the low or high byte of the little-endian word, and used & 7 the bit
            // within it.
            if ((value >> i) & 1) out[slot + (used >> 3)] |= uint8_t(1u << (used & 7));
            ++used;
        }
    }
    void byte(uint8_t b) { out.push_back(b); }
    std::vector<uint8_t> out;

private:
    size_t slot;
    int used;
};

// Every table: 16 symbols of 4-bit codes. Value v < 2 is symbol v; else symbol s = bit length of
// v, followed by the s - 1 bits below the top bit.
void put_table(M1Writer& w) {
    // A count of 16 in 5 bits, then a length of 4 for each symbol.
    w.bits(16, 5);
    for (int s = 0; s < 16; ++s) w.bits(4, 4);
}

// Example: v = 5 has bit length 3, so symbol 3 then the 2 bits 5 - 4 = 1; v = 0 or 1 is just its
// symbol. The limit keeps the symbol at 15 or below, within the 4-bit table.
void put_value(M1Writer& w, uint32_t v) {
    if (v >= (1u << 15)) throw std::length_error("value too large for the test encoder's tables");
    uint32_t symbol = v;
    if (v >= 2) {
        symbol = 0;
        while ((v >> symbol) != 0) ++symbol;
    }
    // The 4-bit code is bit-reversed because bits() writes from the low end.
    w.bits(qvk_mirror_bits(symbol, 4), 4);
    if (symbol >= 2) w.bits(v - (1u << (symbol - 1)), int(symbol - 1));
}

// A greedy parse first collects each match with the literals before it, plus a tail of literals
// after the last match. The items are then written in chunks, each with its tables and a 16-bit
// count of runs.
std::vector<uint8_t> pack_method1(const std::vector<uint8_t>& d, const QvkEncodeOptions& o) {
    struct Item {
        size_t literal_start, literal_count;
        Match match;
    };
    std::vector<Item> items;
    size_t i = 0, start = 0;
    while (i < d.size()) {
        // Window and length are both 16384, so distance - 1 and length - 2 stay below put_value's
        // 1 << 15 limit.
        const Match m = longest_match(d, i, 1u << 14, 1u << 14);
        if (m.length >= 2) {
            items.push_back({start, i - start, m});
            i += m.length;
            start = i;
        } else {
            ++i;
        }
    }
    const Item tail{start, d.size() - start, {}};
    // With no matches and no chunk size, max(…, 1) still gives one chunk: count is 0 and only the
    // tail is written.
    const size_t per_chunk = o.matches_per_chunk ? o.matches_per_chunk : std::max<size_t>(items.size(), 1);

    M1Writer w;
    size_t next = 0;
    bool first = true;
    do {
        const size_t count = std::min(per_chunk, items.size() - next);
        // When reusing tables, later chunks send three 5-bit table counts of 0 in place of the
        // tables.
        if (first || !o.reuse_tables) {
            put_table(w), put_table(w), put_table(w);
        } else {
            w.bits(0, 5), w.bits(0, 5), w.bits(0, 5);
        }
        first = false;
        // count + 1 runs, since each chunk ends with a run that has literals but no match.
        w.bits(uint32_t(count + 1), 16);
        auto literals = [&](size_t from, size_t n) {
            put_value(w, uint32_t(n));
            for (size_t k = 0; k < n; ++k) w.byte(d[from + k]);
        };
        for (size_t k = 0; k < count; ++k) {
            const Item& it = items[next + k];
            literals(it.literal_start, it.literal_count);
            put_value(w, uint32_t(it.match.distance - 1));
            put_value(w, uint32_t(it.match.length - 2));
        }
        next += count;
        if (next == items.size()) {
            literals(tail.literal_start, tail.literal_count);
        } else {
            // A chunk that is not the last ends with an empty literal run.
            put_value(w, 0);
        }
    } while (next < items.size());
    return w.out;
}

}  // namespace

// The header is "QVK" or "RNC", the method byte, big-endian unpacked size, stream size, unpacked
// CRC and stream CRC, then two zero bytes: 18 bytes in all. The unpacked CRC is taken as given, so
// tests can state a wrong one.
std::vector<uint8_t> qvk_block(int method, const std::vector<uint8_t>& stream, uint32_t unpacked_size,
                               uint16_t unpacked_crc, bool qvk_magic) {
    std::vector<uint8_t> block = {uint8_t(qvk_magic ? 'Q' : 'R'), uint8_t(qvk_magic ? 'V' : 'N'),
                                  uint8_t(qvk_magic ? 'K' : 'C'), uint8_t(method)};
    auto be32 = [&](uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) block.push_back(uint8_t(v >> s));
    };
    auto be16 = [&](uint16_t v) {
        block.push_back(uint8_t(v >> 8));
        block.push_back(uint8_t(v));
    };
    be32(unpacked_size);
    be32(uint32_t(stream.size()));
    be16(unpacked_crc);
    be16(qvk_crc16(stream.data(), stream.size()));
    be16(0);
    block.insert(block.end(), stream.begin(), stream.end());
    return block;
}

std::vector<uint8_t> qvk_pack(const std::vector<uint8_t>& data, const QvkEncodeOptions& options) {
    // Method 1 selects pack_method1; every other value uses pack_method2.
    const std::vector<uint8_t> stream = options.method == 1 ? pack_method1(data, options) : pack_method2(data);
    return qvk_block(options.method, stream, uint32_t(data.size()), qvk_crc16(data.data(), data.size()),
                     options.qvk_magic);
}

}  // namespace vurk::testing
