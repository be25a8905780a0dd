/*
 * Encodes the handful of MIPS instructions the tests need as 32-bit words and builds a minimal
 * Context around them. single_function writes each word big-endian into code_image and keeps a
 * byte-swapped copy in Function::words, so decode_all swaps each word back before passing it to
 * Mipsgen::decode with that word's address. A test arranges a Context with single_function, then
 * analyses it or reads it back through decode_all.
 */
#pragma once
// Hand encoding of the few instructions the analysis and core tests arrange by hand.
#include <cstdint>
#include <vector>

#include "mipsgen/context.h"
#include "mipsgen/decoder.h"

namespace mipsgen_test {

// R-type layout: rs in bits 21-25, rt in 16-20, rd in 11-15 and funct in the low six bits, with
// opcode and shift amount zero. The fields are not masked, so each register must be below 32.
constexpr uint32_t r_type(uint32_t rs, uint32_t rt, uint32_t rd, uint32_t funct) { return rs << 21 | rt << 16 | rd << 11 | funct; }
constexpr uint32_t i_type(uint32_t op, uint32_t rs, uint32_t rt, int32_t imm) {
    // Only the low 16 bits of imm are kept, so a negative offset is stored in two's complement: an
    // imm of -4 becomes 0xFFFC.
    return op << 26 | rs << 21 | rt << 16 | (static_cast<uint32_t>(imm) & 0xFFFF);
}
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return i_type(15, 0, rt, static_cast<int32_t>(imm)); }
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) { return i_type(9, rs, rt, imm); }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return r_type(rs, rt, rd, 33); }
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) { return i_type(35, base, rt, off); }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) { return i_type(43, base, rt, off); }
constexpr uint32_t jr(uint32_t rs) { return r_type(rs, 0, 0, 8); }
// Keeps bits 2-27 of target as the 26-bit field, and the top four bits come from the jump's own
// region at run time. For example, 0x80001234 >> 2 = 0x2000048D, masked to 0x48D.
constexpr uint32_t jal(uint32_t target) { return 3u << 26 | ((target >> 2) & 0x03FFFFFF); }
constexpr uint32_t j(uint32_t target) { return 2u << 26 | ((target >> 2) & 0x03FFFFFF); }
// words is the branch offset in instructions, not bytes, and is truncated to 16 bits like any
// immediate.
constexpr uint32_t beql(uint32_t rs, uint32_t rt, int32_t words) { return i_type(20, rs, rt, words); }
constexpr uint32_t nop() { return 0; }

// Grows the image to fit, zero-filling any gap, then stores the most significant byte first.
inline void put_be32(std::vector<uint8_t>& image, size_t offset, uint32_t word) {
    if (image.size() < offset + 4) image.resize(offset + 4);
    image[offset] = static_cast<uint8_t>(word >> 24);
    image[offset + 1] = static_cast<uint8_t>(word >> 16);
    image[offset + 2] = static_cast<uint8_t>(word >> 8);
    image[offset + 3] = static_cast<uint8_t>(word);
}

// One section at `vram` holding one function made of `code`, followed by `data` words.
inline Mipsgen::Context single_function(uint32_t vram, const std::vector<uint32_t>& code,
                                        const std::vector<uint32_t>& data = {}) {
    // The section spans both code and data. For example, 3 code words and 2 data words give a size
    // of 20 bytes.
    Mipsgen::Context ctx;
    Mipsgen::Section sec;
    sec.vram = vram;
    sec.size = static_cast<uint32_t>(4 * (code.size() + data.size()));
    ctx.sections.push_back(sec);
    // Section 0 needs its own function list before index 0 can be appended to it below.
    ctx.section_functions.emplace_back();
    Mipsgen::Function fn;
    fn.vram = vram;
    fn.name = "fn";
    for (size_t i = 0; i < code.size(); ++i) {
        put_be32(ctx.code_image, 4 * i, code[i]);
        // Function::words holds the byte-swapped form, and decode_all undoes the swap.
        fn.words.push_back(__builtin_bswap32(code[i]));
    }
    // Data words follow the code in the image but are not part of the function's words.
    for (size_t i = 0; i < data.size(); ++i) put_be32(ctx.code_image, 4 * (code.size() + i), data[i]);
    // Index 0 is recorded before the push below, which works only because ctx.functions is still
    // empty, so fn lands at index 0.
    ctx.functions_at_vram[vram].push_back(0);
    ctx.section_functions[0].push_back(0);
    ctx.functions.push_back(fn);
    return ctx;
}

inline std::vector<Mipsgen::Instruction> decode_all(const Mipsgen::Function& fn) {
    std::vector<Mipsgen::Instruction> out;
    for (size_t i = 0; i < fn.words.size(); ++i)
        out.push_back(Mipsgen::decode(__builtin_bswap32(fn.words[i]), fn.vram + 4 * static_cast<uint32_t>(i)));
    return out;
}

} // namespace mipsgen_test
