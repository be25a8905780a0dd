#pragma once
// The VI frame dump: the picture the console's video interface shows, read straight from RDRAM
// and written as a PNG, for test automation ("--prism-dump-every", "--prism-dump-frames").
#include <array>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vurk {

// What the VI registers say about the picture they show.
struct ViFrame {
    uint32_t origin = 0;
    uint32_t width = 0;
    uint32_t type = 0;  // 2: 16-bit pixels, 3: 32-bit pixels
    uint32_t height = 0;
    // A width within 64..1024, a pixel type of 2 or 3, some rows, and a picture that lies in the
    // console's 8 MiB of RDRAM.
    bool dumpable() const;
};

// The "not dumpable" line is said once while the VI shows nothing the dump can read, and again
// only after it has shown a picture in between: a game that leaves its VI blank or pointing
// outside RDRAM does not fill the log with one line a frame.
class UndumpableNotice {
public:
    // Whether the line is due for a frame the dump could (true) or could not (false) read.
    bool due(bool dumpable);

private:
    bool said_ = false;
};

// `registers` in VI register order (status, origin, width, ..., vertical start at 10, vertical
// scale at 13).
ViFrame vi_frame_from_registers(const std::array<uint32_t, 14>& registers);

// width x height pixels from RDRAM at `address`, rows back to back, as RGBA8 words (red in the
// lowest byte); 2 or 4 bytes a pixel. Addresses wrap inside the console's 8 MiB.
std::vector<uint32_t> native_frame_to_rgba(const uint8_t* rdram, uint32_t address, uint32_t width, uint32_t height,
                                           uint32_t bytes_per_pixel);

// Encodes an RGBA8 PNG and replaces `path` with it; false when either step fails.
bool write_rgba_png(const std::filesystem::path& path, const std::vector<uint32_t>& pixels, uint32_t width,
                    uint32_t height);

}  // namespace vurk
