// The demo's audio microcode as the first-run build will take it: its configuration and images
// from the demo's own recipe and code blob, translated by the tool, compiled with the glue flags,
// run by the runtime's task runner on the command list the game builds, against a host model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "demo_files.h"
#include "microcode_harness.h"
#include "recipes/code_blob.h"
#include "recomp/rsp.h"
#include "rom/release.h"

namespace {

using namespace ucodegen_test;
using vurk::test::read_bytes;

constexpr uint32_t kText = 0x100000, kData = 0x110000, kCommands = 0x120000, kOut = 0x130000, kTask = 0x140000;

AudioUcode loaded = nullptr;
int32_t run_loaded(uint8_t* rdram, uint32_t ucode) { return loaded(rdram, ucode, recomp::dmem()); }
recomp::RspUcodeFunc pick(const uint32_t* task) { return task[0] == 2 ? run_loaded : nullptr; }

int32_t clamp(int64_t x) { return x < -32768 ? -32768 : (x > 32767 ? 32767 : static_cast<int32_t>(x)); }

TEST(DemoAudio, TonesMixAndSaturateLikeTheHostModel) {
    vurk::test::TempFolder work("demo-audio");
    const auto rom = read_bytes(demo_test::demo_rom("us"));
    std::vector<uint8_t> blob;
    std::string error;
    ASSERT_TRUE(vurk::check_rom_chunks(*vurk::find_version("vurk2"), rom, blob, error)) << error;
    vurk::test::write_bytes(work / "codeblob.bin", blob);
    std::filesystem::copy_file(demo_test::demo_resources() / "classes" / "us" / "vurk2.aspMain.toml",
                               work / "vurk2.aspMain.toml");
    const ToolRun run = run_tool(work / "vurk2.aspMain.toml");
    ASSERT_EQ(run.exit_code, 0) << run.log;
    const Microcode microcode(work.path());
    loaded = microcode.entry();
    recomp::set_rsp_microcode_callback(pick);

    // The images the game's task names lie in the blob where the recipe says.
    const auto text = read_bytes(demo_test::demo_dir() / "gen" / "aspmain.text.bin");
    const auto data = read_bytes(demo_test::demo_dir() / "gen" / "aspmain.data.bin");
    const std::string config = vurk::test::read_text(work / "vurk2.aspMain.toml");
    for (const auto& [image, key] : {std::pair{&text, "text_offset = 0x"}, std::pair{&data, "data_offset = 0x"}}) {
        const auto at = std::search(blob.begin(), blob.end(), image->begin(), image->end());
        ASSERT_NE(at, blob.end()) << key;
        char expected[40];
        std::snprintf(expected, sizeof expected, "%s%08X\n", key, unsigned(at - blob.begin()));
        EXPECT_NE(config.find(expected), std::string::npos) << expected;
    }
    Machine m;
    m.load(kText, text);
    m.load(kData, data);

    // 268 stereo frames: one full DMEM pass and a short one, a tone of amplitude A with bit k = 5,
    // then a second tone that saturates the sum.
    const uint32_t bytes = 268 * 4;
    std::vector<uint32_t> list;
    for (uint32_t at = 0; at < bytes; at += 0x200) {
        const uint32_t len = std::min<uint32_t>(0x200, bytes - at);
        list.insert(list.end(), {3u << 24 | len << 12 | 0x600, 0u,                  // CLEAR
                                 5u << 24 | (len / 16) << 16 | 0x5000, 0x600u << 16 | 5,  // TONE
                                 5u << 24 | (len / 16) << 16 | 0x4000, 0x600u << 16 | 2,  // TONE
                                 2u << 24 | len << 12 | 0x600, 0x80000000u | (kOut + at)});  // SAVE
    }
    list.insert(list.end(), {0u, 0u});
    for (size_t i = 0; i < list.size(); ++i) m.word(kCommands + 4 * uint32_t(i)) = list[i];
    m.word(kTask + 0x00) = 2;
    m.word(kTask + 0x10) = 0x80000000 | kText;
    m.word(kTask + 0x18) = 0x80000000 | kData;
    m.word(kTask + 0x30) = 0x80000000 | kCommands;
    m.word(kTask + 0x34) = uint32_t(list.size() * 4);
    for (uint32_t i = 0; i < bytes / 2; ++i) m.half(kOut + 2 * i) = 0xDEAD;
    ASSERT_TRUE(recomp::run_rsp_task(m.rdram(), &m.word(kTask)));

    int mismatches = 0;
    for (uint32_t i = 0; i < bytes / 2; ++i) {
        const uint32_t index = i % 256;  // each DMEM pass counts from its own start
        const int32_t first = (index & (1u << 5)) ? -0x5000 : 0x5000;
        const int32_t second = (index & (1u << 2)) ? -0x4000 : 0x4000;
        const int32_t want = clamp(clamp(first) + second);
        const auto got = static_cast<int16_t>(m.half(kOut + 2 * i));
        if (got != want && ++mismatches < 8) ADD_FAILURE() << "sample " << i << ": " << got << ", model " << want;
    }
    EXPECT_EQ(mismatches, 0);
    recomp::set_rsp_microcode_callback(nullptr);
}

}  // namespace
