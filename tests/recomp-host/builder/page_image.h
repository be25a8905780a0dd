#pragma once
// Screenshots of the first-run window as tests read them: a BMP the window wrote, as RGBA, kept
// as a PNG a reviewer can open.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vurk::test {

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 0;
    bool operator==(const Rgba&) const = default;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;  // row by row
    Rgba at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Empty when the file cannot be read.
Image load_bmp(const std::filesystem::path& path);
bool write_png(const std::filesystem::path& path, const Image& image);

}  // namespace vurk::test
