// The RSP decoder's fields, on words assembled by the cross assembler and the vector macros.
#include <gtest/gtest.h>

#include "ucodegen/decoder.h"

namespace {

using namespace ucodegen;

TEST(RspDecoder, FieldsAndNames) {
    struct Case {
        uint32_t word;
        const char* text;
        Flow flow;
    };
    const Case cases[] = {
        {0x4B1F08C0, "vmulf v3, v1, v31[8]", Flow::next},             // vmulf 3, 1, 31, 8
        {0x4A031090, "vadd v2, v2, v3[0]", Flow::next},
        {0xC8812000, "lqv v1[0], 0x0($4)", Flow::next},
        {0xE8A2207F, "sqv v2[0], -0x10($5)", Flow::next},             // offsets scale by the size
        {0xC8A21981, "ldv v2[3], 0x8($5)", Flow::next},
        {0x4889F800, "mtc2 $9, v31[0]", Flow::next},
        {0x4889FF80, "mtc2 $9, v31[15]", Flow::next},
        {0x48421800, "cfc2 $2, vc3", Flow::next},
        {0x40063000, "mfc0 $6, c6", Flow::next},
        {0x8C010FF0, "lw $1, 0xFF0($0)", Flow::next},
        {0x1D00FFF8, "bgtz $8, -28", Flow::branch},
        {0x0D00045B, "jal 0x16C", Flow::jump},
        {0x01205009, "jalr $10, $9", Flow::jump_register},
        {0x0000000D, "break", Flow::stop},
        {0x00000000, "nop", Flow::next},
        {0x00220018, "mult (unsupported)", Flow::unsupported},
        {0x4A000012, "vsut (unsupported)", Flow::unsupported},     // reserved: hardware writes zeros
        {0xC8015800, "ltv (unsupported)", Flow::unsupported},
        {0x4A000037, "vnop", Flow::next},
    };
    for (const Case& c : cases) {
        const Instruction in = decode(c.word);
        EXPECT_EQ(disassemble(in), c.text) << std::hex << c.word;
        EXPECT_EQ(flow(in), c.flow) << std::hex << c.word;
    }
}

TEST(RspDecoder, TargetsWrapInsideImem) {
    // hw: j 0xFFFF008 from 0xFFC lands on 0x008; a branch from 0xFFC back over the wrap.
    EXPECT_EQ(static_target(decode(0x0BFFFC02), 0xFFC), 0x008u);
    EXPECT_EQ(static_target(decode(0x1000FFFE), 0x000), 0xFFCu);  // b -8 from 0x000
    EXPECT_EQ(static_target(decode(0x10000000), 0xFFC), 0x000u);   // b +0 from 0xFFC
    EXPECT_TRUE(links(decode(0x04110002)));                        // bgezal
    EXPECT_FALSE(links(decode(0x04010002)));                       // bgez
}

}  // namespace
