/*
 * Tests the audio output and the music guard hooks. Each case sets host links, device settings and
 * often a clock before init_audio. It then drives audio_set_frequency, audio_queue_samples, the AI
 * status hook or close_audio, and checks stdout, the files written and the shared audio_counters.
 * One case expects an SDL device on the disk driver and reads its raw stream back. The others run
 * muted, so time comes only from FakeClock. The music case pokes a word-addressed RDRAM and a
 * symbol lookup, both kept as static state in Song.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SDL.h>
#include <recomp.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devices/audio.h"
#include "devices/host_links.h"
#include "devices/settings.h"
#include "fixtures/temp_folder.h"

namespace vurk {
namespace {

using test::read_text;
using test::TempFolder;

// Reads a little-endian 32-bit value starting at index at, shifting in bytes from the highest
// index down. Bytes 24 00 00 00 give 36. The caller keeps at + 3 inside s.
uint32_t le32(const std::string& s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}
// Little-endian 16-bit read of s[at] and s[at + 1]. Callers cast the result to int16_t for signed
// samples, so bytes 00 C0 read back as -16384.
uint16_t le16(const std::string& s, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8);
}

// A settable clock in nanoseconds, handed to set_audio_clock. advance_ms(50) adds 50,000,000. now
// is static and keeps its value across tests, so cases rely only on how far it moves.
struct FakeClock {
    static inline uint64_t now = 1'000'000'000;
    static uint64_t read() { return now; }
    static void advance_ms(uint64_t ms) { now += ms * 1'000'000; }
};

// A fresh muted run of a host that links nothing but what the case sets afterwards.
void start_muted(const std::string& wav = "", bool verbose = false) {
    // Empty links first, so no volume or symbol callback from an earlier case remains. Settings
    // and the clock are then set before init_audio is called.
    set_device_host_links(DeviceHostLinks{});
    DeviceSettings s;
    s.mute = true;
    s.wav_path = wav;
    s.verbose = verbose;
    set_device_settings(s);
    set_audio_clock(FakeClock::read);
    init_audio();
}

TEST(AudioOutput, QueuedSamplesReachTheDevice) {
    TempFolder dir;
    const std::string out = (dir / "out.raw").string();
    ::setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
    // SDL_Init(0) starts no subsystem. The device line is printed by audio_set_frequency, after
    // which audio_device_open must report true.
    ASSERT_EQ(SDL_Init(0), 0);
    set_device_host_links(DeviceHostLinks{});
    set_device_settings(DeviceSettings{});
    init_audio();
    testing::internal::CaptureStdout();
    audio_set_frequency(22050);
    EXPECT_THAT(testing::internal::GetCapturedStdout(),
                testing::MatchesRegex("\\[vurk\\] audio: SDL device [0-9]+ at 22050 Hz stereo s16 \\(disk\\)\n"));
    ASSERT_TRUE(audio_device_open());

    constexpr int kFrames = 4096;
    std::vector<int16_t> buffer;
    // Each frame is queued as (-i, i), yet the file check below expects i before -i. The two
    // halves of every pair come out swapped, as the right/left notes say.
    for (int i = 0; i < kFrames; ++i) {
        buffer.push_back(static_cast<int16_t>(-i));  // right
        buffer.push_back(static_cast<int16_t>(i));   // left
    }
    audio_queue_samples(buffer.data(), buffer.size());
    // Polls for at most 1000 × 10 ms = 10 s while the device consumes what was queued.
    for (int tries = 0; tries < 1000 && audio_frames_remaining() > 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(audio_frames_remaining(), 0u) << "the device never drained the ring";
    // The wait stops at the first underrun after the drain, and at that moment the count must be
    // exactly 1.
    for (int tries = 0; tries < 1000 && audio_counters().underruns.load() == 0; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(audio_counters().underruns.load(), 1u) << "the ring ran dry after the buffer";
    SDL_QuitSubSystem(SDL_INIT_AUDIO);  // closes the device and flushes its file

    const std::string raw = read_text(out);
    std::vector<int16_t> samples(raw.size() / 2);
    std::memcpy(samples.data(), raw.data(), samples.size() * 2);
    // Past the fade-in the frames come out exactly, left first.
    auto start = std::find(samples.begin(), samples.end(), int16_t{100});
    // The first sample equal to 100 is taken as the left half of frame 100. Earlier, faded samples
    // are assumed never to equal it. Frames from there on sit two samples apart.
    ASSERT_NE(start, samples.end());
    const size_t at = static_cast<size_t>(start - samples.begin());
    // Frames 100..4095 need 2 × 3996 = 7992 samples after the anchor.
    ASSERT_GE(samples.size(), at + 2 * (kFrames - 100));
    for (int i = 100; i < kFrames; ++i) {
        ASSERT_EQ(samples[at + 2 * (i - 100)], i) << i;
        ASSERT_EQ(samples[at + 2 * (i - 100) + 1], -i) << i;
    }
    // Then the last pair fades out instead of stopping dead.
    const size_t tail = at + 2 * (kFrames - 100);
    // tail is where frame 4096 would start. The device keeps emitting the last left value scaled
    // by (64 − k)/64: 4095, then 4095 × 63/64 = 4031, down to 4095/64 = 63 and finally 0, so 65
    // more pairs are needed.
    ASSERT_GE(samples.size(), tail + 2 * 65);
    EXPECT_EQ(samples[tail], 4095);
    EXPECT_EQ(samples[tail + 2], 4095 * 63 / 64);
    EXPECT_EQ(samples[tail + 2 * 63], 4095 / 64);
    EXPECT_EQ(samples[tail + 2 * 64], 0);
    // frames_total counts the 4096 queued frames only. The 64 faded pairs show up in
    // starved_frames instead.
    EXPECT_EQ(audio_counters().frames_total.load(), uint64_t{kFrames});
    EXPECT_GE(audio_counters().starved_frames.load(), 64u);
    SDL_Quit();
}

// With verbose on, only the first call prints, so a second call at the same rate does nothing.
// Muted, no device opens at all.
TEST(AudioOutput, SameRateDoesNotReopen) {
    start_muted("", true);
    testing::internal::CaptureStdout();
    audio_set_frequency(48000);
    audio_set_frequency(48000);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vurk] audio set_frequency 48000\n");
    EXPECT_FALSE(audio_device_open());
}

// Closing a run that never set a rate or queued anything still writes a 44-byte header-only WAV.
// The header uses 22050 Hz while the log line reports 0 Hz.
TEST(AudioOutput, WavFileWithoutRateOrFrames) {
    TempFolder dir;
    const std::string wav = (dir / "out.wav").string();
    start_muted(wav);
    testing::internal::CaptureStdout();
    close_audio();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[vurk] audio: wrote 0 frames (0.0 s at 0 Hz) to " + wav + "\n");
    const std::string f = read_text(wav);
    ASSERT_EQ(f.size(), 44u);
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    // The RIFF size is the file size minus 8: 44 − 8 = 36.
    EXPECT_EQ(le32(f, 4), 36u);
    EXPECT_EQ(f.substr(8, 8), "WAVEfmt ");
    // The fmt chunk is 16 bytes: PCM format 1, 2 channels, 22050 Hz, a byte rate of 22050 × 4 for
    // two 16-bit samples, block align 4 and 16 bits.
    EXPECT_EQ(le32(f, 16), 16u);
    EXPECT_EQ(le16(f, 20), 1u);
    EXPECT_EQ(le16(f, 22), 2u);
    EXPECT_EQ(le32(f, 24), 22050u);
    EXPECT_EQ(le32(f, 28), 22050u * 4);
    EXPECT_EQ(le16(f, 32), 4u);
    EXPECT_EQ(le16(f, 34), 16u);
    EXPECT_EQ(f.substr(36, 4), "data");
    // A data chunk size of 0 means no frames were written.
    EXPECT_EQ(le32(f, 40), 0u);
}

TEST(AudioOutput, WavFileCarriesTheSwappedVolumedFrames) {
    TempFolder dir;
    const std::string wav = (dir / "out.wav").string();
    start_muted(wav);
    DeviceHostLinks links;
    // Only volume is linked, on top of start_muted's empty links. Every written sample is its
    // swapped partner times 0.5.
    links.volume_level = [] { return 0.5f; };
    set_device_host_links(links);
    audio_set_frequency(32000);
    const int16_t first[] = {-1001, 1001, 7};  // the odd value is ignored
    const int16_t second[] = {200, -300, 32767, -32768};
    audio_queue_samples(first, 3);
    audio_queue_samples(second, 4);
    testing::internal::CaptureStdout();
    close_audio();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[vurk] audio: wrote 3 frames (0.0 s at 32000 Hz) to " + wav + "\n");
    const std::string f = read_text(wav);
    // 3 frames × 4 bytes = 12 data bytes, so the RIFF size is 36 + 12 = 48.
    ASSERT_EQ(f.size(), 44u + 12);
    EXPECT_EQ(le32(f, 4), 48u);
    EXPECT_EQ(le32(f, 24), 32000u);
    EXPECT_EQ(le32(f, 40), 12u);
    // Trace: (-1001, 1001) swaps to (1001, -1001) and halves to (500, -500). (200, -300) gives
    // (-150, 100). (32767, -32768) gives (-16384, 16383), with 16383.5 cut toward zero.
    const int16_t expected[] = {500, -500, -150, 100, -16384, 16383};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(static_cast<int16_t>(le16(f, 44 + 2 * i)), expected[i]) << i;
    // peak_ctl is the largest magnitude after volume. samples_total counts the 6 samples of whole
    // frames, not the odd seventh. Both buffers count as nonsilent.
    EXPECT_EQ(audio_counters().peak_ctl.load(), 16384u);
    EXPECT_EQ(audio_counters().samples_total.load(), 6u);
    EXPECT_EQ(audio_counters().nonsilent_buffers.load(), 2u);
}

TEST(AudioOutput, MuteClockDrainsAtTheSampleRate) {
    DeviceSettings s;
    s.mute = true;
    s.audio_fifo = 800;
    set_device_settings(s);
    set_audio_clock(FakeClock::read);
    init_audio();
    audio_set_frequency(48000);
    // 4800 frames is 100 ms at 48000 Hz.
    std::vector<int16_t> buffer(4800 * 2, 1000);
    audio_queue_samples(buffer.data(), buffer.size());
    EXPECT_EQ(audio_frames_remaining(), 4800u);

    recomp_context ctx{};
    struct Step {
        uint64_t advance_ms;
        uint64_t remaining;
        uint64_t v0;
    };
    // At 48 frames per ms, 50 ms drains 2400 of 4800, and 40 ms drains 1920 more, leaving 480. r2
    // reads 0x80000000 sign-extended while 2400 remain and 0 at 480, on either side of the
    // 800-frame audio_fifo. Then 20 ms asks for 960 but finds 480, so one underrun and 480 starved
    // frames are counted.
    const Step steps[] = {
        {50, 2400, 0xFFFFFFFF80000000ull},
        {40, 480, 0},
        {20, 0, 0},
    };
    for (const Step& st : steps) {
        FakeClock::advance_ms(st.advance_ms);
        // r2 is preset to a different value each step, so the check shows the hook wrote its
        // reply.
        ctx.r2 = 12345;
        // The status hook gets null RDRAM. Each call is where the muted queue catches up with the
        // advanced clock.
        vurk_ai_get_status(nullptr, &ctx);
        EXPECT_EQ(ctx.r2, st.v0) << st.advance_ms;
        EXPECT_EQ(audio_counters().queued_frames.load(), st.remaining);
    }
    EXPECT_EQ(audio_counters().fifo_full.load(), 1u);
    EXPECT_EQ(audio_counters().underruns.load(), 1u);
    EXPECT_EQ(audio_counters().starved_frames.load(), 480u);
}

TEST(AudioOutput, CsvLogRowPerBuffer) {
    TempFolder dir;
    const std::string log = (dir / "audio.csv").string();
    ::setenv("VURK_AUDIO_LOG", log.c_str(), 1);
    // VURK_AUDIO_LOG is set before start_muted runs init_audio. The variable stays set for the
    // rest of the process.
    start_muted();
    audio_set_frequency(48000);
    const int16_t three[] = {-5, 300, 9};
    audio_queue_samples(three, 3);
    FakeClock::advance_ms(5);
    audio_queue_samples(three, 1);
    close_audio();
    // Row 1: three samples make one frame (-5, 300), swapped so left is 300, which is also the
    // peak. Row 2: a single sample is no frame. After 5 ms at 48 kHz, 240 frames were due but only
    // 1 was queued, so 239 starve and one underrun appears.
    EXPECT_EQ(read_text(log),
              "t_ms,queued_before,frames,peak,first_l,last_l,underruns,starved_frames\n"
              "0.000,0,1,300,300,300,0,0\n"
              "5.000,0,0,0,0,0,1,239\n");
}

// A fake 8 MiB RDRAM held as 32-bit words indexed from 0x80000000. Its symbol lookup resolves two
// names to fixed pointer cells while symbols is true and gives 0 otherwise.
struct Song {
    static constexpr uint32_t kSong = 0x80001000, kChannels = 0x80002000, kBuffer = 0x80010000;
    static constexpr uint32_t kNumAddr = 0x80000100, kChanAddr = 0x80000104;
    static inline std::vector<uint32_t> ram = std::vector<uint32_t>(0x800000 / 4);
    static inline bool symbols = true;
    // No range check: addr must lie between 0x80000000 and 0x807FFFFC.
    static uint32_t& word(uint32_t addr) { return ram[(addr - 0x80000000u) / 4]; }
    static void link() {
        DeviceHostLinks l;
        l.symbol_address = [](const char* name) -> uint32_t {
            if (!symbols) return 0;
            return std::strcmp(name, "gMusNumChannels") == 0 ? kNumAddr
                   : std::strcmp(name, "gMusChannels") == 0  ? kChanAddr
                                                             : 0;
        };
        set_device_host_links(l);
    }
};

TEST(MusicGuard, StopsChannelsStillReadingTheSongBuffer) {
    Song::link();
    Song::word(Song::kSong + 84) = Song::kBuffer;
    Song::word(Song::kSong + 92) = 0x1000;
    Song::word(Song::kChanAddr) = Song::kChannels;
    Song::word(Song::kNumAddr) = 3;
    // Channel records are 304 bytes apart. Word +4 holds a read position, and word +16 is nonzero
    // only for channel 0, which the log counts as fading. Offsets 0x10 and 0xFFF lie inside the
    // 0x1000-byte buffer, while 0x1000 is one past its end.
    const uint32_t positions[] = {Song::kBuffer + 0x10, Song::kBuffer + 0xFFF, Song::kBuffer + 0x1000};
    for (int i = 0; i < 3; ++i) {
        Song::word(Song::kChannels + i * 304 + 4) = positions[i];
        Song::word(Song::kChannels + i * 304 + 16) = i == 0 ? 5 : 0;
    }
    recomp_context ctx{};
    // r4 holds the song address sign-extended to 64 bits, and r5 holds the song number 7 that the
    // log prints.
    ctx.r4 = 0xFFFFFFFF80000000ull | Song::kSong;
    ctx.r5 = 7;
    auto* rdram = reinterpret_cast<uint8_t*>(Song::ram.data());
    testing::internal::CaptureStdout();
    vurk_music_load_song(rdram, &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[vurk] music: song 7 loads over 2 channel(s) still reading the buffer (1 fading): stopped without "
              "further events\n");
    // Both stopped channels get +16 cleared and +60 set to all ones. Channel 2, past the buffer,
    // keeps +60 at 0.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Song::word(Song::kChannels + i * 304 + 16), 0u);
        EXPECT_EQ(Song::word(Song::kChannels + i * 304 + 60), 0xFFFFFFFFu);
    }
    EXPECT_EQ(Song::word(Song::kChannels + 2 * 304 + 60), 0u);

    // Positions are untouched, so a second load still finds two channels in the buffer, but their
    // +16 words are now 0, so none fade.
    testing::internal::CaptureStdout();
    vurk_music_load_song(rdram, &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[vurk] music: song 7 loads over 2 channel(s) still reading the buffer (0 fading): stopped without "
              "further events\n");

    // Channel records that would run past the end of RDRAM are not touched.
    Song::word(Song::kChanAddr) = 0x807FFF00;
    // From 0x807FFF00 not even one 304-byte record fits before the end of RDRAM, so nothing is
    // stopped and only the bare load line prints.
    Song::word(Song::kNumAddr) = 64;
    testing::internal::CaptureStdout();
    vurk_music_load_song(rdram, &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[vurk] music: song 7 loads\n");

    // Without the two symbols the hook prints nothing at all.
    Song::symbols = false;
    testing::internal::CaptureStdout();
    vurk_music_load_song(rdram, &ctx);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace vurk
