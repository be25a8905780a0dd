/*
 * Runs small F3DEX2 display lists through the fixture and checks how extended commands are
 * decoded. A control command with sub-command 1 names an opcode. From then on, each command with
 * that opcode is read as an extended command, whose index picks the handler and the number of
 * 8-byte words it consumes, until a full sync clears the opcode. Other control sub-commands call,
 * branch to, or write at an address. tracedAfter reads the fixture's trace of walked addresses to
 * measure how far each command advanced the walk.
 */
#include "display_list_fixture.h"

#include <cstring>

namespace {

using namespace Prism;

// The opcode these tests promote to extended commands; any opcode can be named this way, as the
// last test does with one a family command already uses.
constexpr uint8_t Extended = 0xC8;

class ExtendedCommands : public DisplayListFixture {
public:
    ExtendedCommands() { useMicrocode("F3DEX2.fifo 2.08"); }
    RDP &rdp() { return *state->rdp; }
    RSP &rsp() { return *state->rsp; }
    // The address the walk ran after `address`, or 0 when it ran nothing after it.
    uint32_t tracedAfter(uint32_t address) {
        for (size_t i = 0; i + 1 < trace.size(); i++) {
            if (trace[i].address == address) {
                return trace[i + 1].address;
            }
        }
        return 0;
    }
};

TEST_F(ExtendedCommands, TheControlCommandSwitchesThemOnUntilTheFullSync) {
    const uint32_t start = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 1, Extended);
    // The low 12 bits carry the left origin and the bits above carry the right one, as the
    // expectations below read them.
    dlb_extended(&b, Extended, 6, (512u << 12) | 1024u);        // origins: left 1024, right 512
    dlb_command(&b, 0xFFFC0010u, 0x00200004u);                  // offsets -4, 16, 32, 4
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    EXPECT_EQ(processor.extendedOpcode, Extended);
    EXPECT_EQ(rdp().rectAlign.leftOrigin, 1024u);
    EXPECT_EQ(rdp().rectAlign.rightOrigin, 512u);
    EXPECT_EQ(rdp().rectAlign.leftOffset, -4);
    EXPECT_EQ(rdp().rectAlign.topOffset, 16);
    EXPECT_EQ(rdp().rectAlign.bottomOffset, 4);

    const uint32_t second = dlb_here(&b);
    dlb_rdp_full_sync(&b);
    dlb_extended(&b, Extended, 6, (512u << 12) | 1024u);
    dlb_command(&b, 0xFFFC0010u, 0x00200004u);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(second));
    // The full sync cleared the promoted opcode, so the same two words that set the origins above
    // no longer reach rectAlign.
    EXPECT_EQ(processor.extendedOpcode, 0u);
    EXPECT_EQ(rdp().rectAlign.leftOrigin, RDP::NoOrigin) << "no longer an extended command";
}

TEST_F(ExtendedCommands, EachCommandConsumesItsWords) {
    struct Case {
        uint32_t index;
        uint32_t words;
    };
    // Each pair is an index and the words it takes: three for 2 and 8; one for 9, 21, 51, 52 and
    // an index no handler knows; two for the rest.
    const Case cases[] = {{2, 3}, {8, 3}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {12, 2}, {19, 2},
                          {20, 2}, {48, 2}, {49, 2}, {9, 1}, {21, 1}, {51, 1}, {52, 1}, {0xFFFFFF, 1}};
    for (const Case &c : cases) {
        // Earlier cases stay in the builder and in the trace, and each case's list starts where
        // the last one ended; clearing the trace keeps tracedAfter from matching an older walk.
        trace.clear();
        const uint32_t start = dlb_here(&b);
        dlb_extended_control(&b, 0xE0, 1, Extended);
        const uint32_t command = dlb_here(&b);
        dlb_extended(&b, Extended, c.index, 0);
        for (uint32_t i = 1; i < c.words; i++) {
            dlb_command(&b, 0, 0x00300000);
        }
        dlb_f3dex2_end_display_list(&b);
        ASSERT_TRUE(run(start));
        // Each word is 8 bytes, so for a three-word command such as index 2, the next traced
        // address must be 24 bytes on.
        EXPECT_EQ(tracedAfter(command), command + 8 * c.words) << "index " << c.index;
    }
}

TEST_F(ExtendedCommands, ControlSubCommandsCallBranchAndWrite) {
    const uint32_t callee = 0x00300000;
    dlb_init(&b, rdram, RdramSize, callee);
    dlb_rdp_env_color(&b, 0xFF000000);
    dlb_f3dex2_end_display_list(&b);
    dlb_init(&b, rdram, RdramSize, 0x00200000);

    // 3 calls and returns to the command after the G_SPNOOP.
    uint32_t start = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 3, callee);
    dlb_rdp_fill_color(&b, 0x1234);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    EXPECT_EQ(rdp().fillColor.top(), 0x1234u);
    EXPECT_EQ(rdp().envColor.top().v[0], 1.0f);

    // 4 branches without returning.
    start = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 4, callee);
    dlb_rdp_fill_color(&b, 0x5678);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    // Still 0x1234: after the branch, the callee's end of list ends the walk, so the fill colour
    // 0x5678 placed after the branch never runs.
    EXPECT_EQ(rdp().fillColor.top(), 0x1234u);

    // 0 writes the word 1 at the translated address, as the game reads it.
    start = dlb_here(&b);
    dlb_f3dex2_segment(&b, 5, 0x00340000);
    dlb_extended_control(&b, 0xE0, 0, 0x05000010);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    // Segment 5 maps to 0x00340000, so the segmented address 0x05000010 resolves to 0x00340000 +
    // 0x10.
    EXPECT_EQ(dlb_read32(&b, 0x00340010), 1u);
}

TEST_F(ExtendedCommands, MatricesAndAttributeSources) {
    const float m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    const uint32_t matrix = 0x00310000;
    for (uint32_t i = 0; i < 16; i++) {
        std::memcpy(rdram + matrix + i * 4, &m[i], 4);
    }
    const uint32_t start = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 1, Extended);
    // Params 0 on F3DEX2: the push bit arrives inverted, so this pushes.
    dlb_extended(&b, Extended, 48, 0x02);
    dlb_command(&b, 0, matrix);
    // A source number above 1 names no source.
    dlb_extended(&b, Extended, 49, (5u << 1) | 1);
    dlb_command(&b, 0x00320000, 0x00330000);
    dlb_extended(&b, Extended, 49, (1u << 1) | 1);
    dlb_command(&b, 0x00320000, 0x00330000);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    EXPECT_EQ(rsp().modelViewMatrixStackSize, 2);
    EXPECT_EQ(rsp().modelViewTop()(0, 0), 2.0f);
    // Source 5 enabled nothing, so slot 0 stays off. The second command, with bit 0 set and source
    // 1 in the bits above, enables slot 1 and takes its address and base from the following word
    // pair.
    EXPECT_EQ(rsp().attributeSourceEnabled[0], 0u);
    EXPECT_EQ(rsp().attributeSourceEnabled[1], 1u);
    EXPECT_EQ(rsp().attributeSourceAddress[1], 0x00320000u);
    EXPECT_EQ(rsp().attributeSourceBase[1], 0x00330000u);
}

TEST_F(ExtendedCommands, AnExtendedOpcodeHidesTheFamilysCommand) {
    const uint32_t start = dlb_here(&b);
    dlb_extended_control(&b, 0xE0, 1, 0xFB); // G_SETENVCOLOR's opcode
    dlb_rdp_env_color(&b, 0xFF0000FF);        // now extended command 0: nothing
    dlb_extended_control(&b, 0xE0, 2, 0);
    dlb_rdp_fill_color(&b, 0x42);
    dlb_f3dex2_end_display_list(&b);
    ASSERT_TRUE(run(start));
    // Red stays 0 because the G_SETENVCOLOR word went to the extended decoder, while the fill
    // colour command after it still applied.
    EXPECT_EQ(rdp().envColor.top().v[0], 0.0f);
    EXPECT_EQ(rdp().fillColor.top(), 0x42u);
}

} // namespace
