#pragma once
// A stereo 16-bit WAV copy of the audio output; the header is rewritten with the final size.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace vurk {

class WavWriter {
public:
    bool open(const std::string& path);
    bool is_open() const { return file_ != nullptr; }
    void append(const int16_t* frames, size_t count);  // left, right pairs
    uint64_t frames() const { return frames_; }
    void finish(uint32_t rate);

private:
    void write_header(uint32_t rate);

    struct Closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_;
    uint64_t frames_ = 0;
};

}  // namespace vurk
