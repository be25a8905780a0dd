// A pack's low-mip cache, "prism-low-mip-cache.bin": small versions of its replacement images,
// stored as the GPU copies them, shown while the full image of a streamed replacement is read.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "prism/texture.h"

namespace Prism {

struct LowMipTexture {
    std::unique_ptr<Texture> texture;
    // Kept by the upload thread: whether the texture has left the copy layout.
    bool transitioned = false;
};

// By the image's path inside the pack, '/' separated.
using LowMipTextureMap = std::unordered_map<std::string, LowMipTexture>;

struct LowMipCacheMip {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t rowPitch = 0;
};

struct LowMipCacheEntry {
    std::string name;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t dxgiFormat = 0;
    uint32_t renderFormat = 0;
    std::vector<LowMipCacheMip> mips;
};

// Reads every entry of the file, checking that each table, name and mip lies inside it and that
// each mip holds the rows the GPU copy reads; false with the reason for the first that does not.
bool parseLowMipCache(std::span<const uint8_t> bytes, std::vector<LowMipCacheEntry> &entries, std::string &error);

// Makes a texture of every entry whose name the map lacks and records their uploads from one new
// upload buffer holding the file; the caller executes the list and keeps the buffer until then.
// A refused file leaves the map as it was.
bool loadLowMipCache(lattice::RenderDevice *device, lattice::RenderCommandList *commandList, const uint8_t *bytes,
                     uint64_t size, std::unique_ptr<lattice::RenderBuffer> &uploadBuffer,
                     LowMipTextureMap &lowMipTextures, uint64_t &totalBytes, std::string *error = nullptr);

} // namespace Prism
