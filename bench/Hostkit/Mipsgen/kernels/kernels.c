/*
 * Self-checking CPU kernels, built twice from this one file: for the console with the MIPS cross
 * compiler (then translated to C and compiled like game code) and natively. Each kernel takes a
 * number of rounds and returns a checksum of its work, or 0 when its own check fails, so the two
 * builds can be compared both for speed and for their answers.
 *
 * Freestanding: no C library, no 64-bit division (it would need libgcc), only 32-bit data.
 */
#include <stdint.h>

/* Keeps each kernel from being inlined into its caller, so each one exists as its own function
   that can be called and timed alone. */
#define KERNEL __attribute__((noinline))

/* A fixed pseudo-random sequence, the same on both builds. */
static uint32_t lcg_state;
/* All kernels share this one state. Each reseeds it with its own seed on entry, so a kernel's data
   does not depend on which kernels ran before it. */
static void lcg_seed(uint32_t seed) { lcg_state = seed; }
static uint32_t lcg_next(void) {
    /* uint32_t arithmetic wraps modulo 2^32 on both builds, so the sequence is identical on each. */
    lcg_state = lcg_state * 1664525u + 1013904223u;
    return lcg_state;
}

/* Folds a value into the running checksum. The xor followed by a multiply makes the result depend
   on the order of the values, not only on which values appear. */
static uint32_t mix(uint32_t sum, uint32_t value) { return (sum ^ value) * 16777619u + 0x9E3779B9u; }

/* Byte-by-byte copy, used by the string search to lift a pattern out of the text. */
static void copy_bytes(uint8_t* dst, const uint8_t* src, uint32_t size) {
    while (size-- != 0) *dst++ = *src++;
}

/* ---- CRC-32 (reflected, polynomial 0xEDB88320), table-driven ---- */

#define CRC_BYTES 16384
/* Filled by kernel_crc32 before crc32 runs. crc32 reads it and gives wrong results until then. */
static uint32_t crc_table[256];
static uint8_t crc_data[CRC_BYTES];

static uint32_t crc32(const uint8_t* data, uint32_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    /* Reflected form: the low byte of the running value, xored with the input byte, picks the
       table entry, and the running value shifts right by 8. */
    for (uint32_t i = 0; i < size; ++i) crc = crc_table[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

KERNEL uint32_t kernel_crc32(uint32_t rounds) {
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        /* Eight shift-and-conditional-xor steps per index build that byte's table entry. */
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
    static const uint8_t check[9] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    /* The table is rebuilt and checked on every call, so a wrong table returns 0 before any timed
       work counts. */
    if (crc32(check, 9) != 0xCBF43926u) return 0;
    lcg_seed(1);
    /* Takes the top byte of each LCG value, since the low bits of such a generator cycle with
       short periods. */
    for (uint32_t i = 0; i < CRC_BYTES; ++i) crc_data[i] = (uint8_t)(lcg_next() >> 24);
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        /* Changes one byte per round so that no two rounds checksum the same data. The position
           wraps after 16384 rounds. */
        crc_data[r % CRC_BYTES] ^= (uint8_t)r;
        sum = mix(sum, crc32(crc_data, CRC_BYTES));
    }
    return sum;
}

/* ---- Integer matrix multiply ---- */

#define MAT_N 40
static int32_t mat_a[MAT_N][MAT_N], mat_b[MAT_N][MAT_N], mat_c[MAT_N][MAT_N];

/* Plain i-j-k triple loop. With a in [-2048, 2047] and b in [-512, 511], each product is at most
   1,048,576 in size, and 40 of them sum to about 41,943,040, inside int32. */
static void mat_multiply(int32_t (*c)[MAT_N], int32_t (*a)[MAT_N], int32_t (*b)[MAT_N]) {
    for (int i = 0; i < MAT_N; ++i)
        for (int j = 0; j < MAT_N; ++j) {
            int32_t acc = 0;
            for (int k = 0; k < MAT_N; ++k) acc += a[i][k] * b[k][j];
            c[i][j] = acc;
        }
}

KERNEL uint32_t kernel_matmul(uint32_t rounds) {
    lcg_seed(2);
    for (int i = 0; i < MAT_N; ++i)
        for (int j = 0; j < MAT_N; ++j) {
            /* >> 20 leaves 12 bits (0 to 4095), and subtracting 2048 centres them on zero. */
            mat_a[i][j] = (int32_t)(lcg_next() >> 20) - 2048;
            /* Builds the identity, so the first product can be checked exactly against A. */
            mat_b[i][j] = i == j;
        }
    /* A times the identity is A. */
    mat_multiply(mat_c, mat_a, mat_b);
    for (int i = 0; i < MAT_N; ++i)
        for (int j = 0; j < MAT_N; ++j)
            if (mat_c[i][j] != mat_a[i][j]) return 0;
    for (int i = 0; i < MAT_N; ++i)
        for (int j = 0; j < MAT_N; ++j) mat_b[i][j] = (int32_t)(lcg_next() >> 22) - 512;
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        /* Moves one element per round: down column 0 for r = 0..39, then column 1 from r = 40.
           This way each round's product differs. */
        mat_a[r % MAT_N][(r / MAT_N) % MAT_N] += 1;
        mat_multiply(mat_c, mat_a, mat_b);
        /* Samples a diagonal shifted by r, one element from each row. */
        for (int i = 0; i < MAT_N; ++i) sum = mix(sum, (uint32_t)mat_c[i][(i + r) % MAT_N]);
    }
    return sum;
}

/* ---- Sort: quicksort with an insertion sort for short runs ---- */

#define SORT_N 4096
static uint32_t sort_data[SORT_N];

/* Bounds are inclusive. When hi is not above lo, nothing moves. */
static void insertion_sort(uint32_t* a, int lo, int hi) {
    for (int i = lo + 1; i <= hi; ++i) {
        const uint32_t v = a[i];
        int j = i - 1;
        while (j >= lo && a[j] > v) {
            a[j + 1] = a[j];
            --j;
        }
        a[j + 1] = v;
    }
}

static void quick_sort(uint32_t* a, int lo, int hi) {
    /* Runs of 17 or fewer elements (hi - lo <= 16) fall through to the insertion sort below. */
    while (hi - lo > 16) {
        const uint32_t pivot = a[lo + (hi - lo) / 2];
        int i = lo, j = hi;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                const uint32_t t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        /* Recurse into the smaller part, loop on the larger. */
        if (j - lo < hi - i) {
            /* Recursing only into the smaller part keeps the call depth near log2 of the length,
               about 12 levels for 4096 elements. */
            quick_sort(a, lo, j);
            lo = i;
        } else {
            quick_sort(a, i, hi);
            hi = j;
        }
    }
    insertion_sort(a, lo, hi);
}

KERNEL uint32_t kernel_sort(uint32_t rounds) {
    uint32_t sum = 0;
    lcg_seed(3);
    for (uint32_t r = 0; r < rounds; ++r) {
        uint32_t xor_before = 0, xor_after = 0;
        for (int i = 0; i < SORT_N; ++i) {
            /* Taking % 100000 over 4096 values makes repeats likely, so elements equal to the
               pivot occur. */
            sort_data[i] = lcg_next() % 100000u;
            xor_before ^= sort_data[i] * 2654435761u;
        }
        quick_sort(sort_data, 0, SORT_N - 1);
        for (int i = 0; i < SORT_N; ++i) {
            /* Any neighbour pair in descending order means the sort failed. */
            if (i > 0 && sort_data[i - 1] > sort_data[i]) return 0;
            xor_after ^= sort_data[i] * 2654435761u;
        }
        /* Sorting only permutes, so the xor of the scrambled values must stay the same. A lost or
           duplicated value almost always changes it. */
        if (xor_before != xor_after) return 0;
        /* The middle element after sorting, which is the median of this round's data. */
        sum = mix(sum, sort_data[SORT_N / 2]);
    }
    return sum;
}

/* ---- Table-driven stream cipher (RC4): encrypt, decrypt, compare ---- */

#define CIPHER_BYTES 8192
static uint8_t cipher_plain[CIPHER_BYTES], cipher_text[CIPHER_BYTES], cipher_back[CIPHER_BYTES];

/* The first loop shuffles s under the key, repeating the key every key_size bytes. The second loop
   walks a and b through s to produce one keystream byte per input byte. uint8_t arithmetic
   supplies the wrap modulo 256. */
static void rc4(const uint8_t* key, uint32_t key_size, const uint8_t* in, uint8_t* out, uint32_t size) {
    uint8_t s[256];
    for (int i = 0; i < 256; ++i) s[i] = (uint8_t)i;
    uint8_t j = 0;
    for (int i = 0; i < 256; ++i) {
        j = (uint8_t)(j + s[i] + key[i % key_size]);
        const uint8_t t = s[i];
        s[i] = s[j];
        s[j] = t;
    }
    uint8_t a = 0, b = 0;
    for (uint32_t n = 0; n < size; ++n) {
        a = (uint8_t)(a + 1);
        b = (uint8_t)(b + s[a]);
        const uint8_t t = s[a];
        s[a] = s[b];
        s[b] = t;
        /* The output is the input XOR the keystream, so running rc4 again with the same key on the
           output gives the input back. */
        out[n] = in[n] ^ s[(uint8_t)(s[a] + s[b])];
    }
}

KERNEL uint32_t kernel_cipher(uint32_t rounds) {
    /* The first bytes of the keystream for the key "Key" are EB 9F 77 81. */
    static const uint8_t known_key[3] = {'K', 'e', 'y'};
    uint8_t zeros[4] = {0, 0, 0, 0}, stream[4];
    rc4(known_key, 3, zeros, stream, 4);
    if (stream[0] != 0xEB || stream[1] != 0x9F || stream[2] != 0x77 || stream[3] != 0x81) return 0;
    lcg_seed(4);
    /* The plaintext stays fixed across rounds. Only the key changes, drawn from the same sequence. */
    for (uint32_t i = 0; i < CIPHER_BYTES; ++i) cipher_plain[i] = (uint8_t)(lcg_next() >> 24);
    uint8_t key[16];
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        for (int i = 0; i < 16; ++i) key[i] = (uint8_t)(lcg_next() >> 24);
        rc4(key, 16, cipher_plain, cipher_text, CIPHER_BYTES);
        rc4(key, 16, cipher_text, cipher_back, CIPHER_BYTES);
        for (uint32_t i = 0; i < CIPHER_BYTES; ++i)
            if (cipher_back[i] != cipher_plain[i]) return 0;
        /* Samples a byte that moves through the ciphertext with r, plus the last byte, packed into
           one value. */
        sum = mix(sum, (uint32_t)cipher_text[r % CIPHER_BYTES] << 8 | cipher_text[CIPHER_BYTES - 1]);
    }
    return sum;
}

/* ---- State machine: a tokenizer over generated source text ---- */

#define LEX_BYTES 16384
static char lex_text[LEX_BYTES];

/* LEX_ESCAPE means the previous string character was a backslash. LEX_SLASH means one '/' has been
   seen and the next character decides between a comment and punctuation. */
enum { LEX_SPACE, LEX_IDENT, LEX_NUMBER, LEX_HEX, LEX_STRING, LEX_ESCAPE, LEX_COMMENT, LEX_SLASH };
/* TOK_KINDS is the number of token kinds and the length of the counts array. */
enum { TOK_IDENT, TOK_NUMBER, TOK_STRING, TOK_COMMENT, TOK_PUNCT, TOK_KINDS };

static void lex_fill(void) {
    static const char* const pieces[] = {"alpha ", "x1 = 42; ", "\"str\\\"ing\" ", "// note\n", "0x1F ", "(a+b) ",
                                         "/ 7 ", "\"\" ", "beta_2 ", "12345 ", "{ } ", "\n"};
    uint32_t at = 0;
    /* A new piece is started only while at least 32 bytes remain, so a whole piece always fits
       (the longest is 11 bytes). The remaining bytes become spaces. */
    while (at < LEX_BYTES - 32) {
        const char* p = pieces[lcg_next() % (sizeof(pieces) / sizeof(pieces[0]))];
        while (*p != '\0') lex_text[at++] = *p++;
    }
    while (at < LEX_BYTES) lex_text[at++] = ' ';
}

/* ASCII-only tests written in place of ctype. */
static int is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static int is_digit(char c) { return c >= '0' && c <= '9'; }
static int is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

/* A state that a character ends goes back to LEX_SPACE and sees that character again. */
static void lex(uint32_t counts[TOK_KINDS]) {
    /* Counts are only ever added to, so the caller must zero them. A token still open at the last
       byte is not counted. */
    int state = LEX_SPACE;
    for (uint32_t i = 0; i < LEX_BYTES; ++i) {
        const char c = lex_text[i];
        switch (state) {
        case LEX_SPACE:
            /* The '0'-then-'x' test runs before the digit test, and ++i skips the 'x'. So in "0x1F
               " the '1' and 'F' stay in LEX_HEX and the space ends one number. */
            if (is_alpha(c)) state = LEX_IDENT;
            else if (c == '0' && i + 1 < LEX_BYTES && lex_text[i + 1] == 'x') { state = LEX_HEX; ++i; }
            else if (is_digit(c)) state = LEX_NUMBER;
            else if (c == '"') state = LEX_STRING;
            else if (c == '/') state = LEX_SLASH;
            else if (c != ' ' && c != '\n') ++counts[TOK_PUNCT];
            break;
        case LEX_IDENT:
            if (is_alpha(c) || is_digit(c)) break;
            ++counts[TOK_IDENT];
            state = LEX_SPACE;
            /* i is unsigned but never 0 here, because any state other than LEX_SPACE means an
               earlier character was read. The loop's ++i then returns to this same character. */
            --i;
            break;
        case LEX_NUMBER:
            if (is_digit(c)) break;
            ++counts[TOK_NUMBER];
            state = LEX_SPACE;
            --i;
            break;
        case LEX_HEX:
            if (is_hex(c)) break;
            ++counts[TOK_NUMBER];
            state = LEX_SPACE;
            --i;
            break;
        case LEX_STRING:
            /* After a backslash the next character is skipped, so an escaped quote does not end
               the string. */
            if (c == '\\') state = LEX_ESCAPE;
            else if (c == '"') { ++counts[TOK_STRING]; state = LEX_SPACE; }
            break;
        case LEX_ESCAPE:
            state = LEX_STRING;
            break;
        case LEX_COMMENT:
            if (c == '\n') { ++counts[TOK_COMMENT]; state = LEX_SPACE; }
            break;
        case LEX_SLASH:
            /* A second '/' starts a comment that runs to the newline. Any other character makes
               the first '/' punctuation, and that character is read again. */
            if (c == '/') { state = LEX_COMMENT; break; }
            ++counts[TOK_PUNCT];
            state = LEX_SPACE;
            --i;
            break;
        }
    }
}

KERNEL uint32_t kernel_state_machine(uint32_t rounds) {
    lcg_seed(5);
    lex_fill();
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        /* Zeroed every round, because lex only adds to the counts. */
        uint32_t counts[TOK_KINDS] = {0, 0, 0, 0, 0};
        lex(counts);
        /* Every piece that holds a string holds two quotes per string, and comments end a line. */
        if (counts[TOK_IDENT] == 0 || counts[TOK_STRING] == 0 || counts[TOK_COMMENT] == 0) return 0;
        for (int k = 0; k < TOK_KINDS; ++k) sum = mix(sum, counts[k]);
        /* Overwrites one byte per round, stepping 7919 positions: r = 1 writes ' ' at 7919 and r =
           2 writes 'q' at 15838. Later rounds therefore lex different text. */
        lex_text[(r * 7919u) % LEX_BYTES] = (r & 1) ? ' ' : 'q';
    }
    return sum;
}

/* ---- String search: Boyer-Moore-Horspool, checked against the naive search ---- */

#define SEARCH_BYTES 32768
static uint8_t search_text[SEARCH_BYTES];

static uint32_t count_horspool(const uint8_t* text, uint32_t n, const uint8_t* pat, uint32_t m) {
    uint32_t shift[256];
    for (int i = 0; i < 256; ++i) shift[i] = m;
    /* Every pattern byte except the last sets how far the window may move when that byte sits
       under the last position. For "abc", 'a' gives 2, 'b' gives 1 and any other byte gives the
       full 3. Every shift is at least 1, so the scan always advances. */
    for (uint32_t i = 0; i + 1 < m; ++i) shift[pat[i]] = m - 1 - i;
    uint32_t count = 0;
    /* The window moves by the shift of the text byte under the pattern's last position, after
       comparing right to left. */
    for (uint32_t at = 0; at + m <= n; at += shift[text[at + m - 1]]) {
        uint32_t k = m;
        while (k > 0 && text[at + k - 1] == pat[k - 1]) --k;
        if (k == 0) ++count;
    }
    return count;
}

/* Reference count that tries every start position. Comparing it with count_horspool on the same
   text catches a shift that skips over a match. */
static uint32_t count_naive(const uint8_t* text, uint32_t n, const uint8_t* pat, uint32_t m) {
    uint32_t count = 0;
    for (uint32_t at = 0; at + m <= n; ++at) {
        uint32_t k = 0;
        while (k < m && text[at + k] == pat[k]) ++k;
        if (k == m) ++count;
    }
    return count;
}

KERNEL uint32_t kernel_string_search(uint32_t rounds) {
    lcg_seed(6);
    /* A small alphabet, so that patterns occur and partial matches are common. */
    for (uint32_t i = 0; i < SEARCH_BYTES; ++i) search_text[i] = (uint8_t)('a' + (lcg_next() >> 16) % 4u);
    uint32_t sum = 0;
    for (uint32_t r = 0; r < rounds; ++r) {
        uint8_t pattern[8];
        /* Pattern lengths cycle through 3 to 8, never more than the 8-byte buffer holds. */
        const uint32_t m = 3 + r % 6;
        /* from stays below 32760, so from + m is at most 32767 and the copy stays inside the text. */
        const uint32_t from = (lcg_next() >> 8) % (SEARCH_BYTES - 8);
        copy_bytes(pattern, search_text + from, m);
        const uint32_t found = count_horspool(search_text, SEARCH_BYTES, pattern, m);
        /* The pattern was copied from the text, so it occurs at least once, and a count of 0 means
           the search went wrong. */
        if (found == 0) return 0;
        /* The slower naive count runs on only one round in eight. */
        if (r % 8 == 0 && found != count_naive(search_text, SEARCH_BYTES, pattern, m)) return 0;
        sum = mix(sum, found);
    }
    return sum;
}
