#pragma once
// The code blob: the ROM's head up to the main image, followed by the main image as the game
// sees it once unpacked from the QVK chunks behind the ROM's chunk table. It is what the
// translator reads and what a class recipe's "xxh3.<release id>" value fingerprints.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vurk {

struct VersionInfo;

inline constexpr std::size_t blob_chunk_size = 65536;
inline constexpr std::uint32_t blob_max_chunks = 64;

// Checks the chunk table of a console-order ROM image and builds the blob. On failure the text
// says why and the blob must not be used.
bool check_rom_chunks(const VersionInfo& release, std::span<const std::uint8_t> rom, std::vector<std::uint8_t>& blob,
                      std::string& error);

// The blob's XXH3 as 16 lowercase hex digits. The file may be in any of the three dump byte orders.
bool compute_blob_hash(const VersionInfo& release, const std::filesystem::path& rom, std::string& hash,
                       std::string& error);

// Writes the blob to `output`.
bool dump_code_blob(const VersionInfo& release, const std::filesystem::path& rom, const std::filesystem::path& output,
                    std::string& error);

// "--blob-hash ROM [--dump-blob FILE]": checks the ROM against the release table, prints
// "<hash> <release id> <code class>" and returns the exit code (0, or 3 after a "[vurk] " line
// on standard error).
int answer_blob_hash(const std::filesystem::path& rom, const std::optional<std::filesystem::path>& dump);

}  // namespace vurk
