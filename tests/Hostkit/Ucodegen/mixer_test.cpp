// The mixer microcode end to end: translated by the tool, compiled with the glue flags, and run
// by the runtime's own RSP task runner on a task in RDRAM, against a C++ oracle of its mixing.
#include <gtest/gtest.h>

#include <random>

#include "microcode_harness.h"
#include "recomp/rsp.h"

namespace {

using namespace ucodegen_test;
using vurk::test::read_bytes;
using vurk::test::write_bytes;
using vurk::test::write_text;

// RDRAM offsets of the task and everything it names.
constexpr uint32_t kText = 0x100000, kData = 0x110000, kCommands = 0x120000;
constexpr uint32_t kInA = 0x130000, kInB = 0x131000, kOut = 0x132000, kTask = 0x140000;
constexpr uint32_t kSamples = 256;  // 128 stereo frames per buffer

AudioUcode loaded = nullptr;
int32_t run_loaded(uint8_t* rdram, uint32_t ucode) { return loaded(rdram, ucode, recomp::dmem()); }
recomp::RspUcodeFunc pick(const uint32_t* task) { return task[0] == 2 ? run_loaded : nullptr; }

int32_t clamp(int64_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : static_cast<int32_t>(x)); }
int32_t mulf(int32_t x, int32_t gain) { return clamp((2 * int64_t{x} * gain + 0x8000) >> 16); }

void write_commands(const Machine& m, uint16_t gain_a, uint16_t gain_b) {
    const uint32_t list[] = {
        3u << 24 | 0x200 << 12 | 0x600, 0,                             // CLEAR OUT
        1u << 24 | 0x200 << 12 | 0x200, 0x80000000 | kInA,             // LOAD A
        1u << 24 | 0x200 << 12 | 0x400, 0x80000000 | kInB,             // LOAD B
        4u << 24 | 32u << 16 | gain_a, 0x200u << 16 | 0x600,           // MIX A -> OUT
        4u << 24 | 32u << 16 | gain_b, 0x400u << 16 | 0x600,           // MIX B -> OUT
        2u << 24 | 0x200 << 12 | 0x600, 0x80000000 | kOut,             // SAVE OUT
        0, 0,                                                           // END
    };
    for (uint32_t i = 0; i < std::size(list); ++i) m.word(kCommands + 4 * i) = list[i];
    m.word(kTask + 0x00) = 2;                       // type: audio
    m.word(kTask + 0x10) = 0x80000000 | kText;      // ucode
    m.word(kTask + 0x18) = 0x80000000 | kData;      // ucode_data
    m.word(kTask + 0x30) = 0x80000000 | kCommands;  // data_ptr
    m.word(kTask + 0x34) = sizeof list;             // data_size
}

TEST(MixerMicrocode, MixesLikeTheOracleThroughTheRuntimesTaskRunner) {
    vurk::test::TempFolder work("ucodegen-mixer");
    const auto text = read_bytes(fixture("mixer.text.bin"));
    const auto data = read_bytes(fixture("mixer.data.bin"));
    write_bytes(work / "text.bin", text);
    write_bytes(work / "data.bin", data);
    write_text(work / "vurk2.aspMain.toml", "format = 1\ntext_file = \"text.bin\"\ntext_size = " + std::to_string(text.size()) +
                                               "\ntext_address = 0x04001080\ndata_file = \"data.bin\"\ndata_size = 20\n"
                                               "jump_tables = [ { dmem = 0, count = 5, entry_size = 4 } ]\n");
    const ToolRun run = run_tool(work / "vurk2.aspMain.toml");
    ASSERT_EQ(run.exit_code, 0) << run.log;
    const Microcode microcode(work.path());
    loaded = microcode.entry();
    recomp::set_rsp_microcode_callback(pick);

    Machine m;
    m.load(kText, text);
    m.load(kData, data);
    // Full-scale inputs: both extremes, their neighbours and noise, so products round and sums
    // saturate both ways.
    std::mt19937 rng(5);
    const int16_t extremes[] = {32767, -32768, 32766, -32767, 1, -1, 0, 16384};
    std::vector<int16_t> a(kSamples), b(kSamples);
    for (uint32_t i = 0; i < kSamples; ++i) {
        a[i] = i < 64 ? extremes[i % 8] : static_cast<int16_t>(rng());
        b[i] = i < 64 ? extremes[(i / 8) % 8] : static_cast<int16_t>(rng());
        m.half(kInA + 2 * i) = static_cast<uint16_t>(a[i]);
        m.half(kInB + 2 * i) = static_cast<uint16_t>(b[i]);
    }

    for (auto [gain_a, gain_b] : {std::pair<uint16_t, uint16_t>{0x4000, 0x6000}, {0x6000, 0x4000}}) {
        write_commands(m, gain_a, gain_b);
        for (uint32_t i = 0; i < kSamples; ++i) m.half(kOut + 2 * i) = 0xDEAD;
        ASSERT_TRUE(recomp::run_rsp_task(m.rdram(), &m.word(kTask)));
        int mismatches = 0;
        for (uint32_t i = 0; i < kSamples; ++i) {
            const int32_t want = clamp(clamp(0 + mulf(a[i], gain_a)) + mulf(b[i], gain_b));
            const auto got = static_cast<int16_t>(m.half(kOut + 2 * i));
            if (got != want && ++mismatches < 8) ADD_FAILURE() << "sample " << i << ": " << got << ", oracle " << want;
        }
        EXPECT_EQ(mismatches, 0) << "gains " << gain_a << ", " << gain_b;
    }
    recomp::set_rsp_microcode_callback(nullptr);
}

}  // namespace
