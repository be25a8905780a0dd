/*
 * Carries the game's 16-bit stereo samples to SDL with the volume applied, and keeps the queue
 * depth the game paces itself by. audio_queue_samples scales and counts each buffer, then writes
 * it into the AudioRing that SDL's callback drains or, when no device is open (muted, SDL audio
 * unavailable or a failed open), adds it to a virtual fill that advance_virtual_clock drains at
 * the sample rate by the clock. init_audio resets everything and reads the settings,
 * audio_set_frequency opens the device whenever the rate changes, and close_audio finishes the
 * optional WAV copy. The device lock is always taken before the ring lock, and the SDL callback
 * takes only the ring lock.
 */
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio_state.h"
#include "devices/audio.h"
#include "devices/audio_ring.h"
#include "devices/settings.h"
#include "host_links.h"
#include "wav_writer.h"

namespace vurk {
namespace {

uint64_t steady_now_ns() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// The clock behind the virtual fill and the CSV timestamps; set_audio_clock can swap it, and each
// now_ns call loads it afresh.
std::atomic<uint64_t (*)()> g_clock{steady_now_ns};
uint64_t now_ns() { return g_clock.load(std::memory_order_relaxed)(); }

struct CsvCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// All of this is read and written under its lock. A device of 0 means no SDL device, so the queue
// is the virtual fill instead of the ring.
struct DeviceState {
    std::mutex lock;
    SDL_AudioDeviceID device = 0;
    uint32_t rate = 0;
    bool available = false;
    bool declick_off = false;
    bool mute = false;
    bool verbose = false;
    std::string wav_path;
    std::vector<int16_t> staging;
    // Frames taken as still queued while no device plays; a double because each drain removes rate
    // times elapsed seconds, which is rarely a whole number.
    double virtual_fill = 0.0;
    uint64_t virtual_clock_ns = 0;
    WavWriter wav;
    // Sample rate written into the WAV header; 0 until the first frames, or a rate change before
    // them, fix it.
    uint32_t wav_rate = 0;
    std::unique_ptr<std::FILE, CsvCloser> csv;
    // Time of the first CSV row, so the t_ms column counts from there.
    bool csv_has_origin = false;
    uint64_t csv_origin_ns = 0;
};
DeviceState g_dev;

// Only the audio callback and the device's (re)open touch the ring.
std::mutex g_ring_lock;
// Rebuilt on each device open, which drops whatever was queued. open_audio_device builds it before
// opening the device, so a non-zero device always has a ring; while it is null the callback plays
// silence.
std::unique_ptr<AudioRing> g_ring;

// Set by the first queued buffer; until then neither the callback nor the virtual clock counts
// underruns or starved frames.
std::atomic<bool> g_started{false};
std::atomic<int32_t> g_fifo_threshold{800};

// Lock-free maximum: compare_exchange_weak reloads cur on failure, and the loop ends once the
// stored value is at least value.
void raise(std::atomic<uint64_t>& counter, uint64_t value) {
    uint64_t cur = counter.load(std::memory_order_relaxed);
    while (value > cur && !counter.compare_exchange_weak(cur, value)) {
    }
}

int volume_gain() { return static_cast<int>(links::volume_level() * 256.0f + 0.5f); }

// Runs on SDL's audio thread. len is in bytes and a frame is two 16-bit samples, so 2048 bytes are
// 512 frames. The pending gap is taken even when there is no ring, so a stale request never lands
// on a later device.
void SDLCALL audio_callback(void*, Uint8* stream, int len) {
    std::lock_guard guard(g_ring_lock);
    AudioCounters& c = audio_counters();
    const uint64_t gap = c.gap_frames.exchange(0);
    const size_t frames = static_cast<size_t>(len) / 4;
    if (!g_ring) {
        std::memset(stream, 0, static_cast<size_t>(len));
        return;
    }
    if (frames == 0) return;
    const bool started = g_started.load();
    const RenderStats s = g_ring->render(reinterpret_cast<int16_t*>(stream), frames, volume_gain(), started, gap);
    // Before the first queue the ring still renders, but nothing is counted.
    if (!started) return;
    c.starved_frames += s.starved;
    c.underruns += s.underruns;
    raise(c.edge_step, s.edge_step);
    raise(c.edge_raw, s.edge_raw);
}

// Drains the queue at the sample rate while no device plays it; device lock held.
void advance_virtual_clock() {
    const uint64_t now = now_ns();
    const double elapsed = static_cast<double>(now - g_dev.virtual_clock_ns) / 1e9;
    // The clock restarts at each call, so every span of time is drained exactly once.
    g_dev.virtual_clock_ns = now;
    // A rate of 0 is taken as 22050. Example: at 22050 Hz, 10 ms since the last call plays 220.5
    // frames; a fill of 100 then counts one underrun and 120 starved frames, and the fill drops to
    // 0.
    const double played = (g_dev.rate ? g_dev.rate : 22050) * elapsed;
    if (g_dev.virtual_fill < played && g_started.load()) {
        AudioCounters& c = audio_counters();
        if (g_dev.virtual_fill > 0) ++c.underruns;
        c.starved_frames += static_cast<uint64_t>(played - g_dev.virtual_fill);
    }
    g_dev.virtual_fill = std::max(g_dev.virtual_fill - played, 0.0);
}

// Device lock held.
void open_audio_device(uint32_t rate) {
    // Each open discards the old device and its ring, so frames queued at the old rate are never
    // played.
    if (g_dev.device) {
        SDL_CloseAudioDevice(g_dev.device);
        g_dev.device = 0;
    }
    {
        std::lock_guard guard(g_ring_lock);
        g_ring = std::make_unique<AudioRing>(g_dev.declick_off);
    }
    g_dev.rate = rate;
    // The virtual queue restarts empty with its clock at now, so the time before this open drains
    // nothing.
    g_dev.virtual_fill = 0.0;
    g_dev.virtual_clock_ns = now_ns();
    // Muted or without SDL audio, the device stays 0 and the virtual fill stands in for it.
    if (g_dev.mute || !g_dev.available) return;

    SDL_AudioSpec want{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    // Asks for 512-frame callbacks; with no allowed changes SDL converts to exactly this format,
    // so the callback always gets stereo s16.
    want.samples = 512;
    want.callback = audio_callback;
    SDL_AudioSpec have{};
    g_dev.device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    // A failed open leaves the device at 0, and the run goes on with the virtual fill.
    if (!g_dev.device) {
        std::fprintf(stderr, "[vurk] audio: SDL_OpenAudioDevice(%u Hz) failed: %s (muted)\n", rate, SDL_GetError());
        return;
    }
    // SDL opens devices paused; unpausing starts the callback.
    SDL_PauseAudioDevice(g_dev.device, 0);
    const char* driver = SDL_GetCurrentAudioDriver();
    std::printf("[vurk] audio: SDL device %u at %u Hz stereo s16 (%s)\n", g_dev.device, rate, driver ? driver : "");
    std::fflush(stdout);
}

// The device plays until the process ends; closing it before the ring and its lock are destroyed
// keeps SDL's audio thread from running the callback over freed state during exit.
void close_device_at_exit() {
    std::lock_guard guard(g_dev.lock);
    if (g_dev.device) SDL_CloseAudioDevice(g_dev.device);
    g_dev.device = 0;
}

}  // namespace

namespace {

// Zeroes every counter, so a new init_audio reports from scratch.
void reset_audio_counters() {
    AudioCounters& c = audio_counters();
    for (std::atomic<uint64_t>* counter :
         {&c.frames_total, &c.samples_total, &c.sum_squares, &c.nonsilent_buffers, &c.peak_perf, &c.peak_ctl,
          &c.queued_frames, &c.fifo_full, &c.underruns, &c.starved_frames, &c.edge_step, &c.edge_raw, &c.stall_ms,
          &c.gap_frames}) {
        counter->store(0);
    }
}

}  // namespace

AudioCounters& audio_counters() {
    static AudioCounters counters;
    return counters;
}

int32_t audio_fifo_threshold() { return g_fifo_threshold.load(); }

// A null clock restores the steady clock.
void set_audio_clock(uint64_t (*clock)()) { g_clock = clock ? clock : steady_now_ns; }

void init_audio() {
    const DeviceSettings settings = device_settings();
    audio_counters();  // built before the exit hook below, so it outlives it
    // The static makes the exit hook register only once, however often init_audio runs.
    static const bool exit_hook = std::atexit(close_device_at_exit) == 0;
    (void)exit_hook;
    std::lock_guard guard(g_dev.lock);
    // The output starts here: nothing of an earlier start (its rate, device, counts) carries over.
    if (g_dev.device) SDL_CloseAudioDevice(g_dev.device);
    g_dev.device = 0;
    g_dev.rate = 0;
    g_dev.available = false;
    g_dev.virtual_fill = 0.0;
    g_dev.virtual_clock_ns = 0;
    g_dev.wav_rate = 0;
    g_dev.csv.reset();
    g_dev.csv_has_origin = false;
    g_dev.csv_origin_ns = 0;
    g_started = false;
    {
        std::lock_guard ring_guard(g_ring_lock);
        // The ring goes too; the next audio_set_frequency builds a new one with the declick
        // setting read below.
        g_ring.reset();
    }
    reset_audio_counters();
    g_dev.mute = settings.mute;
    g_dev.verbose = settings.verbose;
    g_dev.wav_path = settings.wav_path;
    g_fifo_threshold = settings.audio_fifo;
    if (!g_dev.mute) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            std::fprintf(stderr, "[vurk] audio: SDL audio init failed: %s (muted)\n", SDL_GetError());
        else
            g_dev.available = true;
    }
    // A WAV file that can't be opened is only logged; the audio still plays.
    if (!g_dev.wav_path.empty() && !g_dev.wav.open(g_dev.wav_path))
        std::fprintf(stderr, "[vurk] audio: can't write %s\n", g_dev.wav_path.c_str());
    const char* declick = std::getenv("VURK_AUDIO_DECLICK");
    // Only the exact value "0" turns the declick off; unset or any other value keeps it on.
    g_dev.declick_off = declick && std::strcmp(declick, "0") == 0;
    const char* log = std::getenv("VURK_AUDIO_LOG");
    // A non-empty VURK_AUDIO_LOG names a CSV file that gets one row per queued buffer.
    if (log && *log) {
        g_dev.csv.reset(std::fopen(log, "w"));
        if (g_dev.csv)
            std::fputs("t_ms,queued_before,frames,peak,first_l,last_l,underruns,starved_frames\n", g_dev.csv.get());
    }
}

void audio_set_frequency(uint32_t rate) {
    std::lock_guard guard(g_dev.lock);
    // The same rate does nothing, so repeated calls keep the queue; any change reopens the device
    // and drops the queued frames.
    if (rate == g_dev.rate) return;
    if (g_dev.verbose) std::printf("[vurk] audio set_frequency %u\n", rate);
    std::fflush(stdout);
    open_audio_device(rate);
    // The WAV rate follows rate changes only until frames are written, so the header holds the
    // rate in force when the file starts.
    if (g_dev.wav.is_open() && g_dev.wav.frames() == 0) g_dev.wav_rate = rate;
}

void audio_queue_samples(const int16_t* samples, size_t count) {
    AudioCounters& c = audio_counters();
    // A pending stall is taken once and slept before the device lock is taken, so it delays this
    // game thread without holding that lock.
    if (const uint64_t stall = c.stall_ms.exchange(0))
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));

    std::lock_guard guard(g_dev.lock);
    // An odd count drops its last sample: 7 samples make 3 frames.
    const size_t even = count & ~size_t{1};
    const size_t frames = even / 2;
    g_dev.staging.resize(even);
    const int gain = volume_gain();
    uint64_t sum = 0, peak = 0;
    for (size_t i = 0; i < frames; ++i) {
        // The second sample of each game pair goes to the left channel and the first to the right,
        // as in AudioRing::write. staging keeps this volume-scaled copy for the WAV and the CSV,
        // while the ring gets the raw pairs and applies the gain as it renders.
        int32_t l = samples[2 * i + 1], r = samples[2 * i];
        if (gain != 256) {
            l = static_cast<int16_t>(l * gain / 256);
            r = static_cast<int16_t>(r * gain / 256);
        }
        g_dev.staging[2 * i] = static_cast<int16_t>(l);
        g_dev.staging[2 * i + 1] = static_cast<int16_t>(r);
        sum += static_cast<uint64_t>(l * l) + static_cast<uint64_t>(r * r);
        peak = std::max<uint64_t>({peak, static_cast<uint64_t>(std::abs(l)), static_cast<uint64_t>(std::abs(r))});
    }
    c.frames_total += frames;
    // A buffer counts as non-silent when its loudest sample exceeds 64.
    if (peak > 64) ++c.nonsilent_buffers;
    raise(c.peak_perf, peak);
    raise(c.peak_ctl, peak);
    c.sum_squares += sum;
    c.samples_total += even;

    double queued_before;
    if (g_dev.device) {
        std::lock_guard ring_guard(g_ring_lock);
        // queued_before is the ring's fill before this write; frames that don't fit are dropped by
        // write.
        queued_before = static_cast<double>(g_ring->write(samples, frames));
    } else {
        // Drains first, so the fill reflects the time since the last call, then adds this buffer.
        advance_virtual_clock();
        queued_before = g_dev.virtual_fill;
        g_dev.virtual_fill += static_cast<double>(frames);
    }

    if (g_dev.csv) {
        const uint64_t now = now_ns();
        if (!g_dev.csv_has_origin) {
            g_dev.csv_has_origin = true;
            g_dev.csv_origin_ns = now;
        }
        std::fprintf(g_dev.csv.get(), "%.3f,%.0f,%zu,%llu,%d,%d,%llu,%llu\n",
                     static_cast<double>(now - g_dev.csv_origin_ns) / 1e6, queued_before, frames,
                     static_cast<unsigned long long>(peak), frames ? g_dev.staging[0] : 0,
                     frames ? g_dev.staging[2 * (frames - 1)] : 0,
                     static_cast<unsigned long long>(c.underruns.load()),
                     static_cast<unsigned long long>(c.starved_frames.load()));
    }
    // From here on, underruns and starved frames are counted.
    g_started = true;
    if (g_dev.wav.is_open()) {
        // With no rate set yet, the WAV is fixed at 22050 Hz.
        if (g_dev.wav_rate == 0) g_dev.wav_rate = g_dev.rate ? g_dev.rate : 22050;
        g_dev.wav.append(g_dev.staging.data(), frames);
    }
}

// The queue depth that vurk_ai_get_status compares with the FIFO threshold, also published as
// queued_frames.
uint64_t audio_frames_remaining() {
    std::lock_guard guard(g_dev.lock);
    uint64_t frames;
    if (g_dev.device) {
        std::lock_guard ring_guard(g_ring_lock);
        frames = g_ring->fill();
    } else {
        advance_virtual_clock();
        frames = static_cast<uint64_t>(g_dev.virtual_fill);
    }
    audio_counters().queued_frames = frames;
    return frames;
}

bool audio_device_open() {
    std::lock_guard guard(g_dev.lock);
    return g_dev.device != 0;
}

// Leaves the device open; this only ends the CSV log and finishes the WAV file.
void close_audio() {
    std::lock_guard guard(g_dev.lock);
    g_dev.csv.reset();
    if (!g_dev.wav.is_open()) return;
    const uint64_t frames = g_dev.wav.frames();
    // Example: 44100 frames at 22050 Hz are reported as 2.0 s.
    g_dev.wav.finish(g_dev.wav_rate ? g_dev.wav_rate : 22050);
    std::printf("[vurk] audio: wrote %llu frames (%.1f s at %u Hz) to %s\n", static_cast<unsigned long long>(frames),
                g_dev.wav_rate ? static_cast<double>(frames) / g_dev.wav_rate : 0.0, g_dev.wav_rate,
                g_dev.wav_path.c_str());
    std::fflush(stdout);
}

}  // namespace vurk
