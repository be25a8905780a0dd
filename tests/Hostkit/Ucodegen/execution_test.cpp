// Translated fixtures run as the game library runs them: the tool's output compiled with the glue
// flags, loaded, and called through vurk_audio_ucode on prepared DMEM and RDRAM.
#include <gtest/gtest.h>

#include "microcode_harness.h"

namespace {

using namespace ucodegen_test;
using vurk::test::read_bytes;
using vurk::test::write_bytes;
using vurk::test::write_text;

constexpr uint32_t kTextOffset = 0x100000;  // RDRAM offset of the text
constexpr uint32_t kUcode = 0x80000000 | kTextOffset;

// Translates one fixture in a fresh work folder and loads the result.
struct Translated {
    vurk::test::TempFolder work{"ucodegen-run"};
    std::vector<uint8_t> text, data;
    std::unique_ptr<Microcode> microcode;

    Translated(const std::string& name, const std::string& settings) {
        text = read_bytes(fixture(name + ".text.bin"));
        data = read_bytes(fixture(name + ".data.bin"));
        write_bytes(work / "text.bin", text);
        write_bytes(work / "data.bin", data);
        write_text(work / "vurk2.aspMain.toml", "format = 1\ntext_file = \"text.bin\"\n" + settings);
        const ToolRun run = run_tool(work / "vurk2.aspMain.toml");
        if (run.exit_code != 0) throw std::runtime_error("Ucodegen failed: " + run.log);
        microcode = std::make_unique<Microcode>(work.path());
    }
    // The text where the task says it is, and the data image in DMEM as the task runner puts it.
    void prepare(Machine& m) const {
        m.load(kTextOffset, text);
        for (size_t i = 0; i < data.size(); ++i) m.dmem_byte(static_cast<uint32_t>(i)) = data[i];
    }
};

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(TranslatedMicrocode, ControlFlowMemoryAndDma) {
    Translated t("control", "text_size = " + std::to_string(read_bytes(fixture("control.text.bin")).size()) +
                                "\ntext_address = 0x04001080\ndata_file = \"data.bin\"\ndata_size = 4\n"
                                "jump_tables = [ { dmem = 0, count = 1 } ]\n");
    Machine m;
    t.prepare(m);
    constexpr uint32_t kSource = 0x200000;
    for (uint32_t i = 0; i < 0x200; ++i) m.byte(kSource + i) = static_cast<uint8_t>(i * 7 + 1);
    m.dmem_word(4) = 0x80000000 | kSource;

    ASSERT_EQ((*t.microcode)(m.rdram(), kUcode, m.dmem()), 1);
    EXPECT_EQ(m.dmem_word(0x800), 5u) << "the branch decided before its delay slot ran";
    EXPECT_EQ(m.dmem_word(0x804), 8u) << "the delay slot ran on the path not taken";
    EXPECT_EQ(m.dmem_word(0x808), 0x20u) << "the jump into a delay slot ran it once alone, once as the slot";
    EXPECT_EQ(m.dmem_word(0x80C), 6u) << "jal and jr $ra, each with its delay slot";
    // The link of the jalr is its address + 8, written after the slot that also wrote the register.
    size_t jalr = 0;
    while (be32(t.text, jalr) != 0x01205009) jalr += 4;
    EXPECT_EQ(m.dmem_word(0x810), 0x080 + jalr + 8);
    EXPECT_EQ(m.dmem_word(0x814), 0x080 + jalr + 8);
    EXPECT_EQ(m.dmem_word(0x818), 0x8899AABBu) << "unaligned lw/sw wrap inside DMEM";
    EXPECT_EQ(m.dmem_word(0x81C), 0xFFFFFFAAu);
    EXPECT_EQ(m.dmem_word(0x820), 0x99AAu);
    // Three rows of 8 bytes with 16 skipped after each in RDRAM, back to back in DMEM.
    for (uint32_t row = 0; row < 3; ++row) {
        for (uint32_t k = 0; k < 8; ++k) {
            EXPECT_EQ(m.dmem_byte(0x900 + 8 * row + k), m.byte(kSource + 24 * row + k)) << row << "," << k;
        }
    }
    EXPECT_EQ(m.dmem_byte(0x918), 0) << "nothing past the rows";
    // 16 bytes into 0xFF8 wrap to 0x000, and the address register ends past the transfer.
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(m.dmem_byte(0xFF8 + k), m.byte(kSource + 0x100 + k)) << k;
    EXPECT_EQ(m.dmem_word(0x824), 0x008u);
}

TEST(TranslatedMicrocode, ProgramCounterWrapsAtTheEndOfImem) {
    Translated t("wrap", "text_size = 0x1000\ntext_address = 0x04001000\nentry = 0x04001018\n"
                        "indirect_targets = [ 0x04001008 ]\n");
    Machine m;
    t.prepare(m);
    ASSERT_EQ((*t.microcode)(m.rdram(), kUcode, m.dmem()), 1);
    EXPECT_EQ(m.dmem_word(0x100), 0x55u) << "the delay slot at 0x000 ran";
    EXPECT_EQ(m.dmem_word(0x104), 1u);
    EXPECT_EQ(m.dmem_word(0x108), 0x004u) << "jalr at 0xFFC links 0x004";
}

TEST(TranslatedMicrocode, EndsWithTheReasonForWhatHappened) {
    Translated t("exits", "text_size = " + std::to_string(read_bytes(fixture("exits.text.bin")).size()) +
                              "\ntext_address = 0x04001080\nbudget = 0x1000\n");
    const uint32_t text_size = static_cast<uint32_t>(t.text.size());
    auto run = [&](uint32_t choice, auto&& setup, std::string& log) {
        Machine m;
        t.prepare(m);
        m.dmem_word(0x10) = choice;
        setup(m);
        testing::internal::CaptureStderr();
        const int32_t reason = (*t.microcode)(m.rdram(), kUcode, m.dmem());
        log = testing::internal::GetCapturedStderr();
        return std::make_pair(reason, m.dmem_word(0x30));
    };
    std::string log;

    // A jr to an address nobody listed.
    auto r = run(0, [](Machine& m) { m.dmem_word(0x14) = 0x04001084; }, log);
    EXPECT_EQ(r.first, 2);
    EXPECT_EQ(log, "[vurk] n_aspMain: jump at IMEM 0x0AC to 0x084, which is not a translated target (exit reason 2)\n");

    // Reloading the text into IMEM changes nothing; loading anything else ends the task.
    r = run(1, [&](Machine& m) {
        m.dmem_word(0x18) = 0x1080;
        m.dmem_word(0x1C) = kTextOffset;
        m.dmem_word(0x20) = text_size - 1;
    }, log);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.second, text_size - 1) << "the code after the reload ran";
    EXPECT_EQ(log, "");
    r = run(1, [&](Machine& m) {
        m.dmem_word(0x18) = 0x1100;
        m.dmem_word(0x1C) = kTextOffset + 0x40;
        m.dmem_word(0x20) = 0x3F;
    }, log);
    EXPECT_EQ(r.first, 4);
    EXPECT_EQ(r.second, 0u);
    EXPECT_EQ(log, "[vurk] n_aspMain: DMA at IMEM 0x0C8 loads source offset 0x40 into IMEM 0x100, which is not the "
                   "translated text (exit reason 4)\n");

    // A semaphore nobody releases runs out the budget.
    r = run(2, [](Machine&) {}, log);
    EXPECT_EQ(r.first, 6);
    EXPECT_NE(log.find("(exit reason 6)"), std::string::npos) << log;

    // Setting the halt bit is a normal end, at once.
    r = run(3, [](Machine&) {}, log);
    EXPECT_EQ(r.first, 1);
    EXPECT_EQ(r.second, 0u);

    // Another text at the task's address is not run.
    r = run(3, [](Machine& m) { m.byte(kTextOffset + 0x13) ^= 1; }, log);
    EXPECT_EQ(r.first, 5);
    EXPECT_EQ(log, "[vurk] n_aspMain: the microcode text at 0x80100000 is not the translated text (exit reason 5)\n");
}

// With unsupported = "exit" the translation keeps going and the task ends where the
// instruction is reached.
TEST(TranslatedMicrocode, ReachingAnUntranslatedInstructionEndsTheTask) {
    Translated t("bad", "text_size = 0x20\ntext_address = 0x04001080\nunsupported = \"exit\"\n");
    Machine m;
    t.prepare(m);
    testing::internal::CaptureStderr();
    EXPECT_EQ((*t.microcode)(m.rdram(), kUcode, m.dmem()), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[vurk] n_aspMain: untranslated instruction reached at IMEM 0x080 (exit reason 3)\n");
}

}  // namespace
