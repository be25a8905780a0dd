/* The two QVK decoders as the cartridge carries them. The host normally replaces both with its
 * native decoder; these bodies run when a configuration leaves the routes out. Byte-wise reads
 * only, so the same source also builds natively for the decoders' tests. */
#include "demo/types.h"

/* ---- method 2: bit-stream LZ --------------------------------------------------------------- */

typedef struct {
    /* in is the next input byte, which literals also take. byte keeps the next bit at bit 7, and
       left counts the bits still in it. */
    const u8* in;
    u32 byte;
    int left;
} M2;

/* Bits are read MSB first. A new byte is fetched only when the current one is used up, so literals
   and bit bytes interleave in one stream. */
static u32 m2_bit(M2* r) {
    u32 b;
    if (r->left == 0) {
        r->byte = *r->in++;
        r->left = 8;
    }
    b = (r->byte >> 7) & 1;
    r->byte <<= 1;
    r->left--;
    return b;
}

/* The prefix gives the high part: 0 gives 0, "1 1 0" gives 1, "1 0 0 b" gives 2+b, "1 q 1 b 1"
   gives 4+2q+b, and "1 q 1 b 0 b2" doubles that and adds b2 for 8 to 15. Then distance = (hi<<8 |
   next byte) + 1, for example hi 1 with byte 0x20 gives 0x121. */
static u32 m2_offset(M2* r) {
    u32 hi = 0;
    if (m2_bit(r)) {
        u32 q = m2_bit(r);
        if (m2_bit(r)) {
            hi = 4 + 2 * q + m2_bit(r);
            if (!m2_bit(r)) hi = 2 * hi + m2_bit(r);
        } else {
            hi = q ? 1 : 2 + m2_bit(r);
        }
    }
    return ((hi << 8) | *r->in++) + 1;
}

/* A forward byte copy, so when distance is less than n the pattern repeats; distance 1 with n = 4
   writes the last byte four times. */
static u8* m2_copy(u8* out, u32 distance, u32 n) {
    for (; n != 0; n--, out++) *out = out[-(s32)distance];
    return out;
}

FIXED_FN(Qvk_UnpackMethod2) u32 Qvk_UnpackMethod2(const u8* block, u8* dst) {
    M2 r;
    u8* out = dst;
    /* The header is 18 bytes. Byte 18 has its top two bits dropped, so six bits of it remain. */
    r.in = block + 19;
    r.byte = (u32)(block[18] << 2) & 0xFF;
    r.left = 6;
    for (;;) {
        u32 n;
        if (!m2_bit(&r)) {
            *out++ = *r.in++;
            continue;
        }
        /* Prefix 10 copies 4 to 8 bytes. The one code that gives 9 is instead a literal run of 4*x
           + 12 bytes, 12 to 72. */
        if (!m2_bit(&r)) {
            u32 c = m2_bit(&r);
            if (!m2_bit(&r)) {
                n = 4 + c;
            } else {
                n = 6 + 2 * c + m2_bit(&r);
                if (n == 9) {
                    u32 x = 0, i;
                    for (i = 0; i < 4; i++) x = (x << 1) | m2_bit(&r);
                    for (x = 4 * x + 12; x != 0; x--) *out++ = *r.in++;
                    continue;
                }
            }
            out = m2_copy(out, m2_offset(&r), n);
            continue;
        }
        /* Prefix 110 copies two bytes from 1 to 256 back. */
        if (!m2_bit(&r)) {
            n = *r.in++;
            out = m2_copy(out, n + 1, 2);
            continue;
        }
        if (!m2_bit(&r)) {
            out = m2_copy(out, m2_offset(&r), 3);
            continue;
        }
        /* Prefix 1111 takes a length byte for n + 8 bytes (9 to 263). A zero byte is a marker,
           after which bit 0 ends the stream and bit 1 goes on. */
        n = *r.in++;
        if (n != 0) {
            out = m2_copy(out, m2_offset(&r), n + 8);
            continue;
        }
        if (!m2_bit(&r)) return (u32)(out - dst);
    }
}

/* ---- method 1: Huffman-coded LZ ------------------------------------------------------------ */

typedef struct {
    /* Codes are stored bit-reversed because the stream is read LSB first. */
    u32 code, length, value;
} M1Code;

typedef struct {
    /* A table header's symbol count is 5 bits, so at most 31 entries are used. */
    M1Code e[32];
    u32 count;
} M1Table;

typedef struct {
    const u8* in;  /* the look-ahead word */
    u32 bits;      /* `count` bits of the current word, then the 16 of the look-ahead word */
    int count;
} M1;

static u32 m1_word(const u8* p) { return (u32)p[0] | (u32)p[1] << 8; }

/* Precondition: n <= count + 16. With count 3 and n 5, three bits shift out, the next word enters
   at bit 16, two more shift out and count becomes 14. */
static void m1_consume(M1* r, int n) {
    int old;
    if (r->count >= n) {
        r->bits >>= n;
        r->count -= n;
        return;
    }
    old = r->count;
    r->bits >>= old;
    r->in += 2;
    r->bits |= m1_word(r->in) << 16;
    r->bits >>= n - old;
    r->count = old + 16 - n;
}

static u32 m1_read(M1* r, int n) {
    u32 v = r->bits & ((1u << n) - 1);
    m1_consume(r, n);
    return v;
}

/* Reverses the low n bits: 0b011 with n = 3 gives 0b110. */
static u32 m1_mirror(u32 v, u32 n) {
    u32 out = 0;
    for (; n != 0; n--, v >>= 1) out = (out << 1) | (v & 1);
    return out;
}

/* Canonical codes: each symbol has a 4-bit length, and codes go out by length and then by symbol.
   Lengths {1,2,2} give 0, 10 and 11. A symbol of length 0 gets no code, and a count of 0 keeps the
   previous table. */
static void m1_table(M1* r, M1Table* t) {
    u8 lengths[32];
    u32 n = m1_read(r, 5), s, k, v = 0;
    if (n == 0) return; /* the previous table stays */
    for (s = 0; s < n; s++) lengths[s] = (u8)m1_read(r, 4);
    t->count = 0;
    for (k = 1; k <= 16; k++, v <<= 1) {
        for (s = 0; s < n; s++) {
            if (lengths[s] != k) continue;
            t->e[t->count].code = m1_mirror(v, k);
            t->e[t->count].length = k;
            t->e[t->count].value = s;
            t->count++;
            v++;
        }
    }
}

/* Linear search. Values 0 and 1 are returned as they are, and value v reads v-1 extra bits under a
   leading 1, so 4 with extras 5 gives 13. No match gives 0. */
static u32 m1_decode(M1* r, const M1Table* t) {
    u32 i;
    for (i = 0; i < t->count; i++) {
        const M1Code* e = &t->e[i];
        if ((r->bits & ((1u << e->length) - 1)) == e->code) {
            m1_consume(r, (int)e->length);
            if (e->value < 2) return e->value;
            return (1u << (e->value - 1)) | m1_read(r, (int)e->value - 1);
        }
    }
    return 0;
}

FIXED_FN(Qvk_UnpackMethod1) u32 Qvk_UnpackMethod1(const u8* block, u8* dst) {
    const u32 size = (u32)block[4] << 24 | (u32)block[5] << 16 | (u32)block[6] << 8 | block[7];
    M1Table literals, distances, lengths;
    M1 r;
    u8* out = dst;
    const u8* in = block + 18;
    /* Two words are preloaded with two bits dropped, leaving 14 of the current word. */
    r.in = in + 2;
    r.bits = (m1_word(in) | m1_word(in + 2) << 16) >> 2;
    r.count = 14;
    /* Empty tables let a reuse before any table decode to 0 rather than read stale entries. */
    literals.count = distances.count = lengths.count = 0;
    /* The size is checked only before each group of tables, so a group can write past it. */
    while ((u32)(out - dst) < size) {
        u32 chunk;
        m1_table(&r, &literals);
        m1_table(&r, &distances);
        m1_table(&r, &lengths);
        /* A count of 0 wraps to 0xFFFF. */
        chunk = (m1_read(&r, 16) - 1) & 0xFFFF;
        for (;;) {
            u32 run = m1_decode(&r, &literals), distance, length;
            if (run != 0) {
                /* Literal runs are taken from the byte stream at in, and afterwards the bits above
                   count are reloaded from the new position. */
                const u8* from = r.in;
                for (; run != 0; run--) *out++ = *from++;
                r.in = from;
                r.bits = (m1_word(r.in) << r.count) | (r.bits & ((1u << r.count) - 1));
            }
            /* Each group ends on a literal run that has no match after it. */
            if (chunk == 0) break;
            distance = m1_decode(&r, &distances) + 1;
            length = m1_decode(&r, &lengths) + 2;
            /* Distance is value + 1 and length is value + 2, copied bytewise so overlaps repeat. */
            for (; length != 0; length--, out++) *out = out[-(s32)distance];
            chunk--;
        }
    }
    return (u32)(out - dst);
}
