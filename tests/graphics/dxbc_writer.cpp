/*
 * Builds DXBC shader containers in memory. The test shaders are spelled out as shader model 5
 * token words, signature chunks are laid out from element lists, and writeDxbc places every chunk
 * behind a header of offsets. writeDxbc runs dxbcChecksum over the container from byte 20 onward
 * only after the whole layout is written, then stores the result in bytes 4..19, so any change to
 * the header or chunks must happen before that call. The checksum is MD5's block function with a
 * different layout of the final padded block.
 */
#include "dxbc_writer.h"

#include <cstring>

namespace lattice::test {
namespace {

// Callers pass shift amounts taken from S, which range from 4 to 23, so both shifts stay inside
// the 32-bit word.
constexpr uint32_t rotl(uint32_t v, int s) { return (v << s) | (v >> (32 - s)); }

// Mixes one 64-byte block into the four-word state. Each of the 64 steps uses the mixing function,
// message word order and shift row of its quarter, and the working registers are then added back
// onto the incoming state.
void md5Block(uint32_t state[4], const uint8_t block[64]) {
    static constexpr uint32_t K[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
    // There are four shift amounts per quarter, and step i uses S[(i / 16) * 4 + i % 4], so step
    // 17 takes S[5], which is 9.
    static constexpr int S[16] = {7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21};
    uint32_t m[16];
    // The block is read as sixteen words in the machine's own byte order, the same order putWord
    // uses when it writes the bit count.
    std::memcpy(m, block, 64);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); g = i; break;
        // The second quarter walks the message words with stride 5, so step 17 reads m[(85 + 1) %
        // 16], which is m[6].
        case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
        }
        const uint32_t next = b + rotl(a + f + K[i] + m[g], S[(i / 16) * 4 + i % 4]);
        // The four registers rotate one place each step, and the newly mixed value enters as b.
        a = d;
        d = c;
        c = b;
        b = next;
    }
    // Adding onto the incoming state, rather than replacing it, chains this block onto all earlier
    // ones.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

// Writes the word in the machine's byte order; memcpy allows destinations of any alignment, such
// as &out[20].
void putWord(uint8_t *at, uint32_t value) { std::memcpy(at, &value, 4); }

} // namespace

// Hashes whole 64-byte blocks straight from data. It then builds one or two final blocks from the
// leftover bytes, a 0x80 marker, the bit count at the front and a derived word in the last four
// bytes.
std::array<uint32_t, 4> dxbcChecksum(const uint8_t *data, size_t size) {
    // Starts from the standard MD5 initial state.
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    size_t done = 0;
    // Stops once fewer than 64 bytes remain: for 100 bytes one block is hashed here and rest
    // becomes 36.
    for (; size - done >= 64; done += 64) {
        md5Block(state, data + done);
    }
    const size_t rest = size - done;
    // Bit count of the whole input, for example 800 for 100 bytes.
    const uint32_t bits = uint32_t(size * 8);
    uint8_t block[64] = {};
    // A tail of 56 to 63 bytes plus its marker leaves no room for the leading count and the
    // trailing word, so the tail is hashed alone and a fresh zeroed block carries the count. A
    // 120-byte input leaves a tail of 56 and takes this path.
    if (rest >= 56) {
        std::memcpy(block, data + done, rest);
        block[rest] = 0x80;
        md5Block(state, block);
        std::memset(block, 0, sizeof(block));
        putWord(block, bits);
    } else {
        // Unlike plain MD5 the bit count leads the last block, before the remaining bytes.
        putWord(block, bits);
        // At most 55 tail bytes fit at offsets 4..58, with the marker at 59 at the latest, which
        // leaves 60..63 free for the final word. For 100 bytes the tail fills 4..39 and the marker
        // lands at 40.
        std::memcpy(block + 4, data + done, rest);
        block[4 + rest] = 0x80;
    }
    // The last word is the bit count shifted right by two with the low bit set: 800 bits gives
    // 201.
    putWord(block + 60, (bits >> 2) | 1);
    md5Block(state, block);
    return {state[0], state[1], state[2], state[3]};
}

// Lays out a 32-byte header, one offset word per chunk, then each chunk as its tag, its byte
// length and its data, and fills in the checksum last.
std::vector<uint8_t> writeDxbc(const std::vector<DxbcChunk> &chunks) {
    // For example, one chunk of 10 words gives a 36-byte header, a chunk offset of 36 and a total
    // of 36 + 8 + 40 = 84 bytes.
    const size_t headerSize = 32 + 4 * chunks.size();
    size_t size = headerSize;
    for (const DxbcChunk &chunk : chunks) {
        size += 8 + 4 * chunk.data.size();
    }
    // The vector starts zeroed, and bytes 4..19 stay zero until the checksum is copied in at the
    // end.
    std::vector<uint8_t> out(size);
    std::memcpy(out.data(), "DXBC", 4);
    putWord(&out[20], 1);
    putWord(&out[24], uint32_t(size));
    putWord(&out[28], uint32_t(chunks.size()));
    size_t at = headerSize;
    for (size_t i = 0; i < chunks.size(); i++) {
        putWord(&out[32 + 4 * i], uint32_t(at));
        // Tags need at least four characters; only the first four are written.
        std::memcpy(&out[at], chunks[i].tag.data(), 4);
        putWord(&out[at + 4], uint32_t(4 * chunks[i].data.size()));
        std::memcpy(&out[at + 8], chunks[i].data.data(), 4 * chunks[i].data.size());
        at += 8 + 4 * chunks[i].data.size();
    }
    // The hash starts at byte 20, so it covers the header words after the checksum field and every
    // chunk, but not the magic or the checksum itself. It has to run after every other byte is in
    // place.
    const std::array<uint32_t, 4> checksum = dxbcChecksum(out.data() + 20, size - 20);
    std::memcpy(&out[4], checksum.data(), 16);
    return out;
}

namespace {

// Operand tokens: register type in bits 12..19, one immediate index (bit 20), four components
// (2) with a write mask (mode 0, mask in bits 4..7) or a swizzle (mode 1, bits 4..11).
constexpr uint32_t registerOperand(uint32_t type) { return (type << 12) | (1u << 20); }
// Sets component count 2 (four components), selection mode 0 and all four mask bits 4..7.
constexpr uint32_t masked(uint32_t operand) { return operand | 2u | (0xfu << 4); }
// Sets mode 1 in bit 2. 0xe4 holds the two-bit selectors 3, 2, 1, 0 from high to low, so component
// i reads source component i.
constexpr uint32_t swizzledXYZW(uint32_t operand) { return operand | 2u | (1u << 2) | (0xe4u << 4); }
// The instruction length in words goes in bits 24 and up and counts the opcode token itself.
constexpr uint32_t opcode(uint32_t op, uint32_t length) { return op | (length << 24); }
constexpr uint32_t Temp = 0, Input = 1, Output = 2, Immediate = 4, Sampler = 6, Resource = 7, Uav = 30;

// Copies the float's bytes so that the immediate operand carries its exact bit pattern.
uint32_t bitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

} // namespace

std::vector<uint8_t> computeSampleShader(float u, float v) {
    // An immediate with count field 2 is followed by four value words; with count field 1 it is
    // followed by one.
    constexpr uint32_t immediateVector = (Immediate << 12) | 2u;
    constexpr uint32_t immediateScalar = (Immediate << 12) | 1u;
    // sample_l is 1 opcode + 2 destination + 5 immediate vector + 2 resource + 2 sampler + 2 level
    // = 14 words; store_raw is 1 + 2 + 2 + 2 = 7.
    std::vector<uint32_t> code = {
        0x00050050, 0,                                                    // cs_5_0
        opcode(0x9b, 4), 1, 1, 1,                                         // dcl_thread_group 1, 1, 1
        opcode(0x5a, 3), registerOperand(Sampler), 0,                     // dcl_sampler s0, mode_default
        opcode(0x58, 4) | (3u << 11), registerOperand(Resource), 0, 0x5555, // dcl_resource_texture2d (float) t0
        opcode(0x9d, 3), registerOperand(Uav), 0,                         // dcl_uav_raw u0
        opcode(0x68, 2), 1,                                               // dcl_temps 1
        opcode(0x48, 14), masked(registerOperand(Temp)), 0,               // sample_l r0.xyzw,
        immediateVector, bitsOf(u), bitsOf(v), 0, 0,                      //   l(u, v, 0, 0),
        swizzledXYZW(registerOperand(Resource)), 0,                       //   t0.xyzw,
        registerOperand(Sampler), 0,                                      //   s0,
        immediateScalar, 0,                                               //   l(0)
        opcode(0xa6, 7), masked(registerOperand(Uav)), 0,                 // store_raw u0.xyzw,
        immediateScalar, 0, swizzledXYZW(registerOperand(Temp)), 0,       //   l(0), r0.xyzw
        opcode(0x3e, 1),                                                  // ret
    };
    // The second token holds the program's total word count, which is known only once the list is
    // built.
    code[1] = uint32_t(code.size());
    return writeDxbc({{"SHEX", code}});
}

// Builds an ISGN or OSGN chunk as words: a header, six words per element, then the null-terminated
// names padded to a word boundary. Each element points at its name by byte offset from the start
// of the chunk.
std::vector<uint32_t> signatureChunk(const std::vector<DxbcSignatureElement> &elements) {
    // Header {count, offset of the elements}, then 24 bytes per element, then the names.
    std::vector<uint32_t> words = {uint32_t(elements.size()), 8};
    std::vector<uint8_t> names;
    // Names begin after the 8-byte header and 24 bytes per element. Two elements put the first
    // name at 56, and "POSITION" plus its terminator puts "COLOR" at 65.
    const uint32_t namesStart = uint32_t(8 + 24 * elements.size());
    for (const DxbcSignatureElement &element : elements) {
        constexpr uint32_t Float32 = 3;
        words.insert(words.end(), {namesStart + uint32_t(names.size()), 0, element.systemValue, Float32, element.reg,
                                   0xfu | (uint32_t(element.usedMask) << 8)});
        names.insert(names.end(), element.semantic.begin(), element.semantic.end());
        names.push_back(0);
    }
    // Rounds up to whole words: 9 + 6 = 15 name bytes become 16 by adding one zero byte.
    names.resize((names.size() + 3) / 4 * 4, 0);
    const size_t at = words.size();
    words.resize(at + names.size() / 4);
    // Copies the padded names into the new words byte for byte, in the machine's byte order.
    std::memcpy(&words[at], names.data(), names.size());
    return words;
}

// The SHEX declarations use input and output registers 0 and 1, matching the reg fields of the
// ISGN and OSGN elements below.
std::vector<uint8_t> passThroughVertexShader() {
    std::vector<uint32_t> code = {
        0x00010050, 0,                                                           // vs_5_0
        opcode(0x5f, 3), masked(registerOperand(Input)), 0,                      // dcl_input v0.xyzw
        opcode(0x5f, 3), masked(registerOperand(Input)), 1,                      // dcl_input v1.xyzw
        opcode(0x67, 4), masked(registerOperand(Output)), 0, 1,                  // dcl_output_siv o0, position
        opcode(0x65, 3), masked(registerOperand(Output)), 1,                     // dcl_output o1.xyzw
        opcode(0x36, 5), masked(registerOperand(Output)), 0, swizzledXYZW(registerOperand(Input)), 0, // mov o0, v0
        opcode(0x36, 5), masked(registerOperand(Output)), 1, swizzledXYZW(registerOperand(Input)), 1, // mov o1, v1
        opcode(0x3e, 1),                                                         // ret
    };
    code[1] = uint32_t(code.size());
    // Both inputs are marked fully read with 0xf, and both outputs have usedMask 0.
    return writeDxbc({{"ISGN", signatureChunk({{"POSITION", 0, 0, 0xf}, {"COLOR", 0, 1, 0xf}})},
                      {"OSGN", signatureChunk({{"SV_Position", 1, 0, 0}, {"COLOR", 0, 1, 0}})},
                      {"SHEX", code}});
}

// Only input register 1, the COLOR element, is declared; SV_Position at register 0 is listed in
// ISGN but never read.
std::vector<uint8_t> colorPixelShader() {
    // Value 2 placed from bit 11 of the input declaration's opcode token selects linear
    // interpolation, as the declaration's comment below names it.
    constexpr uint32_t linear = 2u << 11;
    std::vector<uint32_t> code = {
        0x00000050, 0,                                                           // ps_5_0
        opcode(0x62, 3) | linear, masked(registerOperand(Input)), 1,             // dcl_input_ps linear v1.xyzw
        opcode(0x65, 3), masked(registerOperand(Output)), 0,                     // dcl_output o0.xyzw
        opcode(0x36, 5), masked(registerOperand(Output)), 0, swizzledXYZW(registerOperand(Input)), 1, // mov o0, v1
        opcode(0x3e, 1),                                                         // ret
    };
    code[1] = uint32_t(code.size());
    return writeDxbc({{"ISGN", signatureChunk({{"SV_Position", 1, 0, 0}, {"COLOR", 0, 1, 0xf}})},
                      {"OSGN", signatureChunk({{"SV_Target", 0, 0, 0}})},
                      {"SHEX", code}});
}

// The destination sets count field 2 but only mask bit 4, so only component x, the first 32-bit
// word of u0, is written; store_raw is 1 + 2 + 2 + 2 = 7 words.
std::vector<uint8_t> computeStoreShader(uint32_t value) {
    // Opcode tokens carry their instruction length in bits 24..30; operand tokens name the
    // register type (bits 12..19), index dimension (20..21) and component selection (0..11).
    constexpr uint32_t uavOperand = (30u << 12) | (1u << 20);
    constexpr uint32_t immediateScalar = (4u << 12) | 1u;
    std::vector<uint32_t> code = {
        0x00050050, 0,                                     // cs_5_0, length patched below
        0x9b | (4u << 24), 1, 1, 1,                        // dcl_thread_group 1, 1, 1
        0x9d | (3u << 24), uavOperand, 0,                  // dcl_uav_raw u0
        0xa6 | (7u << 24), uavOperand | 2u | (1u << 4), 0, // store_raw u0.x,
        immediateScalar, 0, immediateScalar, value,        //   l(0), l(value)
        0x3e | (1u << 24),                                 // ret
    };
    code[1] = uint32_t(code.size());
    return writeDxbc({{"SHEX", code}});
}

} // namespace lattice::test
