#pragma once
// Seeds of the texture-pack harnesses: pack archives, DDS files and low-mip caches.
#include <filesystem>

namespace vurk::fuzz {

// Writes into <root>/pack_zip, <root>/pack_dds and <root>/low_mip_cache.
void write_pack_seeds(const std::filesystem::path &root);

} // namespace vurk::fuzz
