#pragma once
// A Controller Pak image in the console's own file-system layout: 128 pages of 256 bytes, the
// page table on page 1 (copied to page 2), 16 note entries on pages 3 and 4, data from page 5.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace vurk::pak {

inline constexpr size_t kImageSize = 32768;
inline constexpr uint32_t kPageSize = 256;
inline constexpr uint32_t kPages = 128;
inline constexpr uint32_t kFirstDataPage = 5;
inline constexpr uint32_t kNotes = 16;

using Image = std::array<uint8_t, kImageSize>;

// What a note is known by: the four fields that must all match.
struct NoteKey {
    uint16_t company = 0;
    uint32_t game = 0;
    std::array<uint8_t, 16> name{};
    std::array<uint8_t, 4> extension{};
};

void format_image(Image& image);
// Whether the bytes are a pak the console would take: the identity block's checksum pair and the
// page table's checksum hold. Random bytes, zeros or another file fail.
bool image_is_valid(const Image& image);
bool note_in_use(const Image& image, uint32_t note);
// The note's pages in chain order.
std::vector<uint32_t> note_chain(const Image& image, uint32_t note);
uint32_t free_pages(const Image& image);
int find_note(const Image& image, const NoteKey& key);  // -1 when none matches
int free_note(const Image& image);                      // -1 when all 16 are in use
// Chains the lowest free pages for `pages` pages into `note`, zeroes them and fills the entry.
// The caller has checked that the note entry and the pages are free.
void allocate_note(Image& image, uint32_t note, const NoteKey& key, uint32_t pages);
// Frees the chain and clears the entry; the data pages keep their bytes.
void delete_note(Image& image, uint32_t note);

}  // namespace vurk::pak
