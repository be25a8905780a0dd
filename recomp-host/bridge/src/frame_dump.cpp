// The VI frame dump: what the video interface shows, converted from RDRAM's console pixels and
// written as a PNG on the Gfx Thread, outside the capture writers.
#include "bridge/frame_dump.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "bridge/task_passes.h"
#include "osemu/events.h"
#include "platform/files.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace vurk {
namespace {

// Reads the picture the VI registers describe, converts it to RGBA8 and saves it as a PNG.
// vi_frame_from_registers turns the register block into a ViFrame; dumpable bounds it to RDRAM;
// native_frame_to_rgba expands the console pixels; write_rgba_png encodes them in memory before
// the file is replaced. dump_vi_frame runs these in that order for each screen update and logs an
// undumpable VI through one UndumpableNotice.
constexpr uint32_t rdram_mask = 0x7FFFFF;

// Stretches a 5-bit channel to 0..255: 31 gives 255, 16 gives 131.
uint32_t widen5(uint32_t v) { return v * 255 / 31; }

uint32_t rgba(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16) | (0xFFu << 24); }

// stb's write callback: each encoded chunk is appended to the std::string passed as context.
void append_bytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool ViFrame::dumpable() const {
    if (width < 64 || width > 1024 || type < 2 || height == 0) return false;
    // The origin is kept to 24 bits, not to the RDRAM mask, so a picture that starts beyond 8 MiB
    // fails the bound instead of wrapping. Example: 320x240 at 16 bits from 0x100000 ends at
    // 0x125800.
    const uint64_t start = origin & 0xFFFFFF;
    const uint64_t bytes = uint64_t(width) * height * (type == 2 ? 2 : 4);
    return start + bytes <= uint64_t(rdram_mask) + 1;
}

bool UndumpableNotice::due(bool dumpable) {
    // said_ holds whether the previous frame was undumpable; inputs false, false, true, false give
    // true, false, false, true.
    const bool say = !dumpable && !said_;
    said_ = !dumpable;
    return say;
}

ViFrame vi_frame_from_registers(const std::array<uint32_t, 14>& registers) {
    ViFrame frame;
    frame.origin = registers[1];
    frame.width = registers[2] & 0xFFF;
    frame.type = registers[0] & 3;
    const uint32_t start = (registers[10] >> 16) & 0x3FF;
    const uint32_t end = registers[10] & 0x3FF;
    // The vertical start and end count half-lines, hence the halving; start 0x25 and end 0x1FF
    // give 237 rows.
    frame.height = start < end ? (end - start) / 2 : 240;
    const uint32_t scale = registers[13] & 0xFFF;
    if (scale != 0) {
        const uint64_t scaled = uint64_t(frame.height) * scale;
        // The scale has 10 fraction bits: 0x400 keeps 237 rows and 0x200 gives 118. A product past
        // 0x100000 is capped at 1024.
        frame.height = scaled < 0x100000 ? uint32_t(scaled >> 10) : 1024;
    }
    return frame;
}

std::vector<uint32_t> native_frame_to_rgba(const uint8_t* rdram, uint32_t address, uint32_t width, uint32_t height,
                                           uint32_t bytes_per_pixel) {
    std::vector<uint32_t> out(size_t(width) * height);
    for (size_t i = 0; i < out.size(); i++) {
        if (bytes_per_pixel == 2) {
            // RDRAM holds each console word with its bytes reversed: a halfword sits at its
            // address XOR 2.
            uint16_t pixel;
            std::memcpy(&pixel, rdram + (((address + 2 * uint32_t(i)) & (rdram_mask & ~1u)) ^ 2), 2);
            // Pixels are 5-5-5-1, red in the top bits; the low bit is dropped and alpha is forced
            // opaque.
            out[i] = rgba(widen5(pixel >> 11), widen5((pixel >> 6) & 31), widen5((pixel >> 1) & 31));
        } else {
            uint32_t word;
            std::memcpy(&word, rdram + ((address + 4 * uint32_t(i)) & (rdram_mask & ~3u)), 4);
            // A 32-bit pixel is read without the XOR, red in the word's top byte.
            out[i] = rgba(word >> 24, (word >> 16) & 0xFF, (word >> 8) & 0xFF);
        }
    }
    return out;
}

bool write_rgba_png(const std::filesystem::path& path, const std::vector<uint32_t>& pixels, uint32_t width,
                    uint32_t height) {
    // Refuses a short buffer so stb never reads past the vector.
    if (pixels.size() < size_t(width) * height) return false;
    std::string encoded;
    if (stbi_write_png_to_func(append_bytes, &encoded, int(width), int(height), 4, pixels.data(),
                               int(width * 4)) == 0) {
        return false;
    }
    // The encoding finishes first, so a failed encode leaves an existing file untouched.
    return bool(platform::write_file_atomic(path, encoded));
}

void dump_vi_frame(const uint8_t* rdram, const std::filesystem::path& dump_dir, uint64_t frame, uint64_t gfx_tasks,
                   const char* shot_path) {
    // Frames are dumped on the Gfx Thread alone.
    static UndumpableNotice notice;
    const ViFrame vi = vi_frame_from_registers(osemu::get_vi_regs());
    const bool dumpable = vi.dumpable();
    if (notice.due(dumpable)) {
        std::printf("[prism] frame %" PRIu64 ": VI width %u type %u height %u not dumpable\n", frame, vi.width, vi.type,
                    vi.height);
        std::fflush(stdout);
    }
    if (!dumpable) return;
    const std::vector<uint32_t> pixels =
        native_frame_to_rgba(rdram, vi.origin, vi.width, vi.height, vi.type == 2 ? 2 : 4);
    uint64_t sum = 0;
    for (uint32_t p : pixels) sum += (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF);
    // The mean of all red, green and blue values, 0..255, reported in the log line.
    const double mean = double(sum) / (double(pixels.size()) * 3.0);
    // A shot is the control console's: it reports the picture's size and level itself.
    if (shot_path != nullptr && shot_path[0] != '\0') {
        write_rgba_png(shot_path, pixels, vi.width, vi.height);
        return;
    }
    char name[64];
    std::snprintf(name, sizeof name, "prism_frame%06" PRIu64 "_%ux%u_%06X.png", frame, vi.width, vi.height,
                  vi.origin & 0xFFFFFF);
    write_rgba_png(dump_dir / name, pixels, vi.width, vi.height);
    std::printf("[prism] frame %" PRIu64 " (gfx task %" PRIu64 "): VI origin 0x%06X %ux%u %s-bit, mean level %.1f -> %s\n",
                frame, gfx_tasks, vi.origin & 0xFFFFFF, vi.width, vi.height, vi.type == 2 ? "16" : "32", mean, name);
    std::fflush(stdout);
}

}  // namespace vurk
