/*
 * Writes 16-bit stereo PCM to a WAV file. open writes a 44-byte header with a 22050 Hz rate and no
 * data, append adds frames as little-endian bytes and counts them, and finish rewrites the header
 * with the given rate and the counted size before closing. Until finish runs, the header on disk
 * states an empty data chunk.
 */
#include "wav_writer.h"

#include <algorithm>
#include <cstring>

namespace vurk {
namespace {

void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool WavWriter::open(const std::string& path) {
    file_.reset(std::fopen(path.c_str(), "wb"));
    if (!file_) return false;
    frames_ = 0;
    write_header(22050);
    return true;
}

void WavWriter::write_header(uint32_t rate) {
    // Past about 4 GiB the size fields cannot hold the truth; both saturate rather than wrap.
    const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(frames_ * 4, 0xFFFFFFF0u));
    const uint32_t riff = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{data} + 36, 0xFFFFFFFFu));
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, riff);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, 2);
    put32(h + 24, rate);
    put32(h + 28, rate * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, data);
    std::fseek(file_.get(), 0, SEEK_SET);
    std::fwrite(h, 1, sizeof h, file_.get());
}

void WavWriter::append(const int16_t* frames, size_t count) {
    if (!file_ || count == 0) return;
    uint8_t buf[4096];
    size_t done = 0;
    while (done < count) {
        // The buffer holds 1024 frames, so 2500 frames are written as 1024, 1024 and 452.
        const size_t n = std::min(count - done, sizeof buf / 4);
        for (size_t i = 0; i < n * 2; ++i) put16(buf + 2 * i, static_cast<uint16_t>(frames[2 * done + i]));
        std::fwrite(buf, 4, n, file_.get());
        done += n;
    }
    frames_ += count;
}

void WavWriter::finish(uint32_t rate) {
    if (!file_) return;
    write_header(rate);
    file_.reset();
}

}  // namespace vurk
