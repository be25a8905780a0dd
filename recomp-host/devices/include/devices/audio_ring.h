#pragma once
// The frames waiting for the audio device, and the fades that hide a dry ring: a hold fades the
// last pair to silence over 64 frames, and new data cross-fades in from wherever that fade is.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vurk {

struct RenderStats {
    uint64_t starved = 0;     // frames output without data
    uint64_t underruns = 0;   // playing -> holding transitions
    uint64_t edge_step = 0;   // largest step between output samples just after a transition
    uint64_t edge_raw = 0;    // largest sample at a transition: the jump a missing fade would make
};

class AudioRing {
public:
    static constexpr size_t kFrames = 65536;

    explicit AudioRing(bool declick_off = false);

    // Takes game frames (right, left pairs); frames that do not fit are dropped. Returns the fill
    // before the write.
    uint64_t write(const int16_t* game_pairs, size_t frames);
    uint64_t fill() const { return fill_; }

    // Produces frames of interleaved left, right output at gain/256. With gap > 0 the frames
    // [frames / 4, frames / 4 + gap) are played as if the ring were empty.
    RenderStats render(int16_t* out, size_t frames, int gain, bool started, uint64_t gap = 0);

private:
    int16_t fade_hold(int16_t held) const;
    void advance_fade_out() {
        if (fade_out_step_ < 64) ++fade_out_step_;
    }

    std::vector<int16_t> ring_;
    uint64_t fill_ = 0;
    uint64_t read_ = 0;
    bool declick_off_;
    bool playing_ = false;
    int16_t hold_left_ = 0, hold_right_ = 0;
    int16_t last_left_ = 0, last_right_ = 0;
    int16_t prev_left_ = 0, prev_right_ = 0;
    int32_t edge_frames_ = 0;
    int32_t fade_out_step_ = 64;
    int32_t fade_in_step_ = 64;
};

}  // namespace vurk
