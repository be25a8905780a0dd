/*
 * Implements the CpuRaster drawing calls that the layer tests read back through pixel() and
 * writePng(). GenerateTexture stores RGBA copies under increasing handles, and RenderGeometry
 * rasterizes indexed triangles into the image, clipped to the scissor rectangle while one is
 * enabled.
 */
#include "raster.h"

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>

namespace ui_test {

CpuRaster::CpuRaster(int width, int height, uint32_t clear) : width_(width), height_(height) {
    image.assign(size_t(width) * height, clear);
}

void CpuRaster::clear(uint32_t colour) { std::fill(image.begin(), image.end(), colour); }

// File textures are not supported, so any image source the layer asks for fails to load.
bool CpuRaster::LoadTexture(Rml::TextureHandle &, Rml::Vector2i &, const std::string &) { return false; }

bool CpuRaster::GenerateTexture(Rml::TextureHandle &handle, const Rml::byte *source, const Rml::Vector2i &d) {
    // Handles start at next_'s initial 2 and only increase, so a released handle is never handed
    // out again.
    handle = next_++;
    RasterTexture &t = textures[handle];
    t.width = d.x, t.height = d.y;
    t.rgba.assign(source, source + size_t(d.x) * d.y * 4);
    return true;
}

void CpuRaster::RenderGeometry(Rml::Vertex *v, int, int *idx, int count, Rml::TextureHandle texture,
                               const Rml::Vector2f &tr) {
    draws++;
    const RasterTexture *tex = nullptr;
    if (texture != 0) {
        auto it = textures.find(texture);
        // A textured draw whose handle is unknown, for example one already released, draws nothing
        // but is still counted in draws.
        if (it == textures.end()) return;
        tex = &it->second;
    }
    // The clip is the whole image, narrowed to the scissor rectangle while scissoring is on. A
    // rectangle reaching past the image is cut to its edges.
    int cx0 = 0, cy0 = 0, cx1 = width_, cy1 = height_;
    if (scissor_) {
        cx0 = std::max(cx0, rect_[0]), cy0 = std::max(cy0, rect_[1]);
        cx1 = std::min(cx1, rect_[0] + rect_[2]), cy1 = std::min(cy1, rect_[1] + rect_[3]);
    }
    // Indices are taken three at a time, and a trailing one or two indices are ignored.
    for (int t = 0; t + 2 < count; t += 3) {
        const Rml::Vertex &a = v[idx[t]], &b = v[idx[t + 1]], &c = v[idx[t + 2]];
        float ax = a.position.x + tr.x, ay = a.position.y + tr.y, bx = b.position.x + tr.x, by = b.position.y + tr.y,
              cxv = c.position.x + tr.x, cyv = c.position.y + tr.y;
        // Twice the signed area. Zero means a degenerate triangle, which has no inside and would
        // make the weights divide by zero.
        float area = (bx - ax) * (cyv - ay) - (by - ay) * (cxv - ax);
        if (area == 0) continue;
        int x0 = std::max(cx0, int(std::floor(std::min({ax, bx, cxv})))), x1 = std::min(cx1, int(std::ceil(std::max({ax, bx, cxv}))));
        int y0 = std::max(cy0, int(std::floor(std::min({ay, by, cyv})))), y1 = std::min(cy1, int(std::ceil(std::max({ay, by, cyv}))));
        for (int y = y0; y < y1; y++) {
            for (int x = x0; x < x1; x++) {
                float px = x + 0.5f, py = y + 0.5f;
                // The barycentric weights are edge functions divided by the same signed area, so
                // they come out non-negative inside the triangle whatever its winding. Pixels are
                // tested at their centres (x+0.5, y+0.5).
                float w0 = ((bx - px) * (cyv - py) - (by - py) * (cxv - px)) / area;
                float w1 = ((cxv - px) * (ay - py) - (cyv - py) * (ax - px)) / area;
                float w2 = 1 - w0 - w1;
                if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                // Colour is taken from vertex a only, not interpolated across the triangle.
                float col[4] = {a.colour.red / 255.f, a.colour.green / 255.f, a.colour.blue / 255.f, a.colour.alpha / 255.f};
                if (tex) {
                    float u = w0 * a.tex_coord.x + w1 * b.tex_coord.x + w2 * c.tex_coord.x;
                    float vv = w0 * a.tex_coord.y + w1 * b.tex_coord.y + w2 * c.tex_coord.y;
                    // Nearest-texel sampling. u=1.0 on a 4-wide texture gives 4, which is clamped
                    // to texel 3.
                    int tx = std::clamp(int(u * tex->width), 0, tex->width - 1);
                    int ty = std::clamp(int(vv * tex->height), 0, tex->height - 1);
                    const uint8_t *p = &tex->rgba[(size_t(ty) * tex->width + tx) * 4];
                    for (int k = 0; k < 4; k++) col[k] *= p[k] / 255.f;
                }
                uint32_t &dst = image[size_t(y) * width_ + x];
                uint32_t out = 0;
                // Source-over per channel, with bytes 0 to 2 being red, green and blue as the
                // 0xAABBGGRR layout requires. Alpha accumulates as a+d(1-a), so a half-transparent
                // colour over an opaque pixel stays opaque.
                for (int k = 0; k < 3; k++) {
                    float d = float((dst >> (8 * k)) & 0xFF) / 255.f;
                    float r = col[k] * col[3] + d * (1 - col[3]);
                    out |= uint32_t(std::lround(r * 255)) << (8 * k);
                }
                float da = float(dst >> 24) / 255.f;
                out |= uint32_t(std::lround((col[3] + da * (1 - col[3])) * 255)) << 24;
                dst = out;
            }
        }
    }
}

bool CpuRaster::writePng(const std::string &path) const {
    return stbi_write_png(path.c_str(), width_, height_, 4, image.data(), width_ * 4) != 0;
}

} // namespace ui_test
