/*
 * A fixed ring of kFrames stereo frames between the game's writes and SDL's callback; the caller
 * holds the lock. write copies in as much as fits and drops the rest. render drains the ring into
 * the output, crossfading from the held sample when play resumes and fading that sample to zero
 * when the ring runs dry, and it measures how sharp each such edge is.
 */
#include "devices/audio_ring.h"

#include <algorithm>
#include <cstdlib>

namespace vurk {
namespace {

int16_t clamp16(int32_t v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

uint64_t magnitude(int32_t v) { return static_cast<uint64_t>(std::abs(v)); }

}  // namespace

AudioRing::AudioRing(bool declick_off) : ring_(kFrames * 2, 0), declick_off_(declick_off) {}

uint64_t AudioRing::write(const int16_t* game_pairs, size_t frames) {
    const uint64_t before = fill_;
    // The free space is kFrames minus the fill; frames beyond it are dropped, and the caller
    // receives the fill from before the write.
    const size_t n = std::min<uint64_t>(kFrames - fill_, frames);
    for (size_t k = 0; k < n; ++k) {
        const size_t at = ((read_ + fill_ + k) % kFrames) * 2;
        ring_[at] = game_pairs[2 * k + 1];
        ring_[at + 1] = game_pairs[2 * k];
    }
    fill_ += n;
    return before;
}

int16_t AudioRing::fade_hold(int16_t held) const {
    // Example: step 16 keeps 48/64 of the held sample; from step 64 on, the result is 0.
    return static_cast<int16_t>(held * (64 - std::min(fade_out_step_, 64)) / 64);
}

RenderStats AudioRing::render(int16_t* out, size_t frames, int gain, bool started, uint64_t gap) {
    RenderStats stats;
    // An injected gap plays silence from a quarter of the way into the buffer: 512 frames with a
    // gap of 100 silence frames 128..227, counted as starved even when data is queued.
    const size_t gap_start = frames / 4;
    const size_t gap_end = gap > 0 ? std::min<uint64_t>(gap_start + gap, frames) : gap_start;
    const uint64_t available = fill_;
    uint64_t consumed = 0;

    for (size_t j = 0; j < frames; ++j) {
        int32_t l, r;
        const bool in_gap = j >= gap_start && j < gap_end;
        if (consumed < available && !in_gap) {
            const size_t at = ((read_ + consumed) % kFrames) * 2;
            l = ring_[at];
            r = ring_[at + 1];
            // On resuming after starvation with declick on, the fade-in restarts at 0; with it
            // off, both fades jump to their end, so samples pass through unchanged.
            if (!playing_) {
                playing_ = true;
                fade_in_step_ = declick_off_ ? 64 : 0;
                if (declick_off_) fade_out_step_ = 64;
                edge_frames_ = 4;
                stats.edge_raw = std::max({stats.edge_raw, magnitude(l), magnitude(r)});
            }
            // The crossfade mixes the new sample, rising by 1/64 each frame, with the held one as
            // it falls; on the first frame only the held value sounds.
            if (fade_in_step_ < 64) {
                const int32_t hold_gain = 64 - std::min(fade_out_step_, 64);
                l = (l * fade_in_step_ + hold_left_ * hold_gain) / 64;
                r = (r * fade_in_step_ + hold_right_ * hold_gain) / 64;
                ++fade_in_step_;
                advance_fade_out();
            }
            l = clamp16(l);
            r = clamp16(r);
            last_left_ = static_cast<int16_t>(l);
            last_right_ = static_cast<int16_t>(r);
            ++consumed;
        } else {
            ++stats.starved;
            // Only the switch from playing to starved counts an underrun, so one long dry spell
            // counts once, and only after the game has started queueing.
            if (playing_) {
                playing_ = false;
                if (started) ++stats.underruns;
                hold_left_ = last_left_;
                hold_right_ = last_right_;
                fade_out_step_ = declick_off_ ? 64 : 0;
                edge_frames_ = 4;
                stats.edge_raw = std::max({stats.edge_raw, magnitude(hold_left_), magnitude(hold_right_)});
            }
            l = fade_hold(hold_left_);
            r = fade_hold(hold_right_);
            advance_fade_out();
            last_left_ = static_cast<int16_t>(l);
            last_right_ = static_cast<int16_t>(r);
        }
        // edge_step is the largest jump between frames in the four frames after each switch, taken
        // before the gain so the volume does not change it.
        if (edge_frames_ > 0) {
            --edge_frames_;
            stats.edge_step = std::max({stats.edge_step, magnitude(l - prev_left_), magnitude(r - prev_right_)});
        }
        prev_left_ = static_cast<int16_t>(l);
        prev_right_ = static_cast<int16_t>(r);
        // The gain is applied last and only to the output; prev and last values stay unscaled.
        if (gain != 256) {
            l = l * gain / 256;
            r = r * gain / 256;
        }
        out[2 * j] = static_cast<int16_t>(l);
        out[2 * j + 1] = static_cast<int16_t>(r);
    }
    // Only consumed frames are freed; whatever the gap or starvation left unread stays for the
    // next callback.
    read_ = (read_ + consumed) % kFrames;
    fill_ = available - consumed;
    return stats;
}

}  // namespace vurk
