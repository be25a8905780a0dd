// A render interface that draws into a CPU image: triangles filled by edge functions at pixel
// centres, textures sampled at the nearest texel, colours blended over by their alpha. It is the
// reference the layer's drawing is checked against and what the tests leave as PNG files.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "rml/core.h"

namespace ui_test {

struct RasterTexture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

class CpuRaster : public Rml::RenderInterface {
public:
    CpuRaster(int width, int height, uint32_t clear = 0xFF000000);
    void RenderGeometry(Rml::Vertex *vertices, int num_vertices, int *indices, int num_indices,
                        Rml::TextureHandle texture, const Rml::Vector2f &translation) override;
    void EnableScissorRegion(bool enable) override { scissor_ = enable; }
    void SetScissorRegion(int x, int y, int width, int height) override { rect_[0] = x, rect_[1] = y, rect_[2] = width, rect_[3] = height; }
    bool LoadTexture(Rml::TextureHandle &handle, Rml::Vector2i &dimensions, const std::string &source) override;
    bool GenerateTexture(Rml::TextureHandle &handle, const Rml::byte *source, const Rml::Vector2i &dimensions) override;
    void ReleaseTexture(Rml::TextureHandle handle) override { textures.erase(handle); }
    void SetTransform(const Rml::Matrix4f *) override {}

    uint32_t pixel(int x, int y) const { return image[size_t(y) * width_ + x]; } // 0xAABBGGRR
    void clear(uint32_t colour);
    bool writePng(const std::string &path) const;

    std::map<Rml::TextureHandle, RasterTexture> textures;
    std::vector<uint32_t> image;
    int draws = 0;

private:
    int width_, height_;
    bool scissor_ = false;
    int rect_[4] = {};
    Rml::TextureHandle next_ = 2;
};

} // namespace ui_test
