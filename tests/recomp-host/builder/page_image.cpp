/*
 * Reads a BMP through SDL into an Image of RGBA pixels, and writes an Image out as a PNG through
 * stb. The define makes this file hold stb's writer code.
 */
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "page_image.h"

#include <SDL.h>
#include <stb/stb_image_write.h>

namespace vurk::test {

Image load_bmp(const std::filesystem::path& path) {
    Image image;
    SDL_Surface* loaded = SDL_LoadBMP(path.c_str());
    if (loaded == nullptr) return image;
    // Converting to RGBA32 puts the bytes in r, g, b, a order in memory whatever the file's
    // format, which is what the byte copy below relies on.
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (rgba == nullptr) return image;
    image.width = rgba->w;
    image.height = rgba->h;
    image.pixels.resize(static_cast<std::size_t>(rgba->w) * rgba->h);
    for (int y = 0; y < rgba->h; ++y) {
        // Rows are stepped by pitch, which may be wider than 4 * w, so any row padding is skipped.
        const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + static_cast<std::ptrdiff_t>(y) * rgba->pitch;
        for (int x = 0; x < rgba->w; ++x)
            image.pixels[static_cast<std::size_t>(y) * rgba->w + x] = {row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    }
    SDL_FreeSurface(rgba);
    return image;
}

bool write_png(const std::filesystem::path& path, const Image& image) {
    // The stride is width * 4 because Image pixels are packed four bytes each, with no row
    // padding.
    return stbi_write_png(path.c_str(), image.width, image.height, 4, image.pixels.data(), image.width * 4) != 0;
}

}  // namespace vurk::test
