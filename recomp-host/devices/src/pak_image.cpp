/*
 * Builds, checks and edits a Controller Pak image held as one byte array: identity blocks near the
 * start, a page table at 0x100 with a copy at 0x200, and a table of 32-byte note entries at 0x300.
 * Each page table entry is a big-endian 16-bit value that names the note's next page, or holds
 * kChainEnd on its last page or kFreePage on an unused one. Every change to the table ends in
 * seal_page_table, so the checksum and the copy stay in step. Notes are found by game code,
 * company, name and extension. allocate_note and delete_note change the page table and the entry
 * together, and leave saving or undoing to the caller.
 */
#include "pak_image.h"

#include <algorithm>
#include <cstring>

namespace vurk::pak {
namespace {

constexpr uint32_t kPageTable = 0x100;
constexpr uint32_t kPageTableCopy = 0x200;
constexpr uint32_t kNoteTable = 0x300;
constexpr uint32_t kNoteSize = 32;
constexpr uint16_t kFreePage = 0x0003;
constexpr uint16_t kChainEnd = 0x0001;
constexpr uint32_t kIdentityBlock = 0x20;
constexpr uint16_t kIdentitySumTotal = 0xFFF2;

constexpr uint8_t kIdentity[32] = {0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x1A, 0x5F, 0x13, 0, 0, 0, 0, 0, 0, 0, 0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0, 1, 1, 0, 0x65, 0x2C, 0x9A, 0xC6};

uint16_t big_endian_16(const Image& image, uint32_t at) { return static_cast<uint16_t>(image[at] << 8 | image[at + 1]); }

uint16_t page_entry(const Image& image, uint32_t page) { return big_endian_16(image, kPageTable + 2 * page); }

void set_page_entry(Image& image, uint32_t page, uint16_t value) {
    const uint32_t at = kPageTable + 2 * page;
    image[at] = static_cast<uint8_t>(value >> 8);
    image[at + 1] = static_cast<uint8_t>(value);
}

// This sums the bytes from entry kFirstDataPage to the end of the table, modulo 256. The entries
// before it, the checksum among them, are left out.
uint8_t page_table_sum(const Image& image) {
    uint32_t sum = 0;
    for (uint32_t i = kPageTable + 2 * kFirstDataPage; i < kPageTable + kPageSize; ++i) sum += image[i];
    return static_cast<uint8_t>(sum);
}

// Entry 0 holds the checksum of entries 5 to 127; page 2 follows page 1 after every change.
void seal_page_table(Image& image) {
    // The copy is made after the checksum is stored, so page 2 carries the new checksum too.
    image[kPageTable] = 0;
    image[kPageTable + 1] = page_table_sum(image);
    std::memcpy(image.data() + kPageTableCopy, image.data() + kPageTable, kPageSize);
}

const uint8_t* entry(const Image& image, uint32_t note) { return image.data() + kNoteTable + kNoteSize * note; }
uint8_t* entry(Image& image, uint32_t note) { return image.data() + kNoteTable + kNoteSize * note; }

}  // namespace

void format_image(Image& image) {
    image.fill(0);
    image[0] = 0x81;
    for (uint8_t i = 1; i < 0x20; ++i) image[i] = i;
    for (uint32_t at : {0x20u, 0x60u, 0x80u, 0xC0u}) std::memcpy(image.data() + at, kIdentity, sizeof kIdentity);
    // Every page is marked free, including those below kFirstDataPage. free_pages and
    // allocate_note only look from kFirstDataPage on.
    for (uint32_t page = 0; page < kPages; ++page) set_page_entry(image, page, kFreePage);
    seal_page_table(image);
}

bool image_is_valid(const Image& image) {
    // The identity block ends with the sum of its first fourteen 16-bit words and that sum's
    // complement to 0xFFF2.
    uint32_t sum = 0;
    for (uint32_t at = kIdentityBlock; at < kIdentityBlock + 28; at += 2) sum += big_endian_16(image, at);
    const uint16_t check = big_endian_16(image, kIdentityBlock + 28);
    const uint16_t complement = big_endian_16(image, kIdentityBlock + 30);
    // The page table checksum is checked as well, so an image whose table was changed without
    // being resealed is rejected.
    return check == static_cast<uint16_t>(sum) && complement == static_cast<uint16_t>(kIdentitySumTotal - check) &&
           image[kPageTable + 1] == page_table_sum(image);
}

bool note_in_use(const Image& image, uint32_t note) {
    const uint8_t* e = entry(image, note);
    // An entry counts as used when any byte of its game code or company is nonzero. The name is
    // not looked at.
    return e[0] != 0 || e[1] != 0 || e[2] != 0 || e[3] != 0 || e[4] != 0 || e[5] != 0;
}

std::vector<uint32_t> note_chain(const Image& image, uint32_t note) {
    std::vector<uint32_t> chain;
    // The start page is byte 7 read as signed, so a value of 0x80 or more ends the chain at once.
    // The size limit stops a chain that loops back on itself after kPages pages.
    auto page = static_cast<int8_t>(entry(image, note)[7]);
    while (page >= static_cast<int8_t>(kFirstDataPage) && chain.size() < kPages) {
        chain.push_back(static_cast<uint32_t>(page));
        const uint16_t next = page_entry(image, static_cast<uint32_t>(page));
        // The page whose entry ends the chain has already been pushed, so it counts as part of the
        // note.
        if ((next >> 8) == 0 && ((next & 0xFF) == 1 || (next & 0xFF) == 3)) break;
        page = static_cast<int8_t>(next & 0xFF);
    }
    return chain;
}

uint32_t free_pages(const Image& image) {
    uint32_t free = 0;
    for (uint32_t page = kFirstDataPage; page < kPages; ++page) free += page_entry(image, page) == kFreePage;
    return free;
}

int find_note(const Image& image, const NoteKey& key) {
    for (uint32_t note = 0; note < kNotes; ++note) {
        const uint8_t* e = entry(image, note);
        const uint32_t game = uint32_t{e[0]} << 24 | uint32_t{e[1]} << 16 | uint32_t{e[2]} << 8 | e[3];
        const auto company = static_cast<uint16_t>(e[4] << 8 | e[5]);
        // These offsets are the ones allocate_note writes: the name at 16 and the extension at 12.
        if (game == key.game && company == key.company && std::equal(key.name.begin(), key.name.end(), e + 16) &&
            std::equal(key.extension.begin(), key.extension.end(), e + 12))
            return static_cast<int>(note);
    }
    return -1;
}

int free_note(const Image& image) {
    for (uint32_t note = 0; note < kNotes; ++note)
        if (!note_in_use(image, note)) return static_cast<int>(note);
    return -1;
}

void allocate_note(Image& image, uint32_t note, const NoteKey& key, uint32_t pages) {
    std::vector<uint32_t> chain;
    // The lowest-numbered free pages are taken. AllocateFile has already checked free_pages, so
    // chain gets every page asked for.
    for (uint32_t page = kFirstDataPage; page < kPages && chain.size() < pages; ++page)
        if (page_entry(image, page) == kFreePage) chain.push_back(page);
    for (size_t i = 0; i < chain.size(); ++i) {
        // Each page points to the next and the last holds kChainEnd. For example, pages 5, 9 and
        // 10 get 9, 10 and kChainEnd. Each page's data is zeroed as well.
        set_page_entry(image, chain[i], i + 1 < chain.size() ? static_cast<uint16_t>(chain[i + 1]) : kChainEnd);
        std::memset(image.data() + chain[i] * kPageSize, 0, kPageSize);
    }
    seal_page_table(image);

    uint8_t* e = entry(image, note);
    std::memset(e, 0, kNoteSize);
    e[0] = static_cast<uint8_t>(key.game >> 24);
    e[1] = static_cast<uint8_t>(key.game >> 16);
    e[2] = static_cast<uint8_t>(key.game >> 8);
    e[3] = static_cast<uint8_t>(key.game);
    e[4] = static_cast<uint8_t>(key.company >> 8);
    e[5] = static_cast<uint8_t>(key.company);
    // Byte 7 holds the first page, where note_chain starts reading.
    e[7] = chain.empty() ? 0 : static_cast<uint8_t>(chain.front());
    e[8] = 2;
    std::copy(key.extension.begin(), key.extension.end(), e + 12);
    std::copy(key.name.begin(), key.name.end(), e + 16);
}

void delete_note(Image& image, uint32_t note) {
    // The chain is freed before the entry is cleared, since note_chain reads the start page from
    // the entry.
    for (uint32_t page : note_chain(image, note)) set_page_entry(image, page, kFreePage);
    seal_page_table(image);
    std::memset(entry(image, note), 0, kNoteSize);
}

}  // namespace vurk::pak
