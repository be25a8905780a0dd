/*
 * Works out which microcode a task runs by hashing growing prefixes of its text and data segments
 * in RDRAM and comparing them with the microcode database, then returns a command table for a
 * build that both segments list. Each microcode kind has one record in records_, filled once with
 * the RDP commands and then its family's handlers. The build's flags and point-lighting setting
 * are copied into that record on every identification. getRDP keeps a separate record that holds
 * only the RDP commands. When no build matches, the name string found in the data segment and
 * sizes read from it are printed to stderr.
 */
#include <cstdio>
#include <cstring>
#include <string_view>

#include <xxhash.h>

#include "prism/extended_gbi.h"
#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/microcode_database.h"
#include "prism/rdp.h"

namespace Prism {

namespace {

// Maps a ucode kind to its family's setup; kinds without a case, such as RDP, leave the table as
// it is.
void setupFamily(GBI *gbi, GBIUcode ucode) {
    switch (ucode) {
    case GBIUcode::F3D:
        F3D::setup(gbi);
        break;
    case GBIUcode::F3DGE:
        F3DGE::setup(gbi);
        break;
    case GBIUcode::F3DPD:
        F3DPD::setup(gbi);
        break;
    case GBIUcode::F3DWR:
        F3DWR::setup(gbi);
        break;
    case GBIUcode::F3DEX:
        F3DEX::setup(gbi);
        break;
    case GBIUcode::F3DEX2:
        F3DEX2::setup(gbi);
        break;
    case GBIUcode::F3DZEX2:
        F3DZEX2::setup(gbi);
        break;
    case GBIUcode::L3DEX2:
        L3DEX2::setup(gbi);
        break;
    case GBIUcode::S2DEX:
        S2DEX::setup(gbi);
        break;
    case GBIUcode::S2DEX2:
        S2DEX2::setup(gbi);
        break;
    default:
        break;
    }
}

// Visits the entries in ascending size, feeding the stream only the bytes between two sizes, and
// answers the index of the largest entry whose prefix matched, or -1.
int matchSegment(const std::vector<GBISegmentEntry> &entries, const uint8_t *rdram, uint32_t rdramSize,
                 uint32_t address) {
    // One stream runs across all entries, so each byte is hashed once. With sizes 0x100 and 0x200,
    // the second update adds only bytes 0x100 to 0x1FF, and its digest covers all 0x200 bytes. A
    // smaller size after a larger one reuses the larger digest, which is why the entries are
    // visited in ascending size.
    XXH3_state_t *stream = XXH3_createState();
    XXH3_64bits_reset(stream);
    uint32_t hashed = 0;
    uint64_t digest = 0;
    int match = -1;
    for (size_t i = 0; i < entries.size(); i++) {
        const GBISegmentEntry &entry = entries[i];
        if (uint64_t(address) + entry.size > rdramSize) {
            break; // this and every larger prefix lies past the end of RDRAM
        }
        // Entries of equal size reuse the previous digest.
        if (entry.size > hashed) {
            XXH3_64bits_update(stream, rdram + address + hashed, entry.size - hashed);
            hashed = entry.size;
            digest = XXH3_64bits_digest(stream);
        }
        // Entries without a hash never match, but they still advance the stream.
        if (entry.hasHash && digest == entry.hash) {
            match = int(i);
        }
        if (entry.hasHash && entry.hash == 0xFFFFFFFFFFFFFFFFull) {
            std::printf("HASH: 0x%016llXULL SIZE: 0x%X\n", static_cast<unsigned long long>(digest), hashed);
            std::fflush(stdout);
        }
    }
    XXH3_freeState(stream);
    return match;
}

} // namespace

// Builds the extended command table and binds the database before any identify call.
GBIManager::GBIManager() {
    ExtendedGBI::setupTable();
    database_ = &microcodeDatabase();
}

GBI *GBIManager::getRDP() {
    // The RDP record is built on first request, with setup's flag false, and reused afterwards.
    GBI &record = records_[uint32_t(GBIUcode::RDP)];
    if (record.ucode == GBIUcode::Unknown) {
        record.ucode = GBIUcode::RDP;
        RDPCommands::setup(&record, false);
    }
    return &record;
}

GBIFunction GBIManager::extendedCommandHandler() const { return &ExtendedGBI::dispatch; }

GBI *GBIManager::identify(const uint8_t *rdram, uint32_t rdramSize, uint32_t textAddress, uint32_t dataAddress) {
    const int textMatch = matchSegment(database_->textEntries(), rdram, rdramSize, textAddress);
    const int dataMatch = matchSegment(database_->dataEntries(), rdram, rdramSize, dataAddress);
    // Both segments must match an entry; if either fails, null is returned.
    if (textMatch < 0 || dataMatch < 0) {
        std::fprintf(stderr, "Unable to find a matching GBI in the current database. This game is not supported in "
                             "HLE.\n");
        std::fflush(stderr);
        printDetectedMicrocode(rdram, rdramSize, dataAddress);
        return nullptr;
    }
    // The last build of the text entry's list that the data entry also lists.
    const GBISegmentEntry &text = database_->textEntries()[size_t(textMatch)];
    const GBISegmentEntry &data = database_->dataEntries()[size_t(dataMatch)];
    const GBIDescription *chosen = nullptr;
    for (const GBIDescription *build : text.builds) {
        for (const GBIDescription *other : data.builds) {
            if (other == build) {
                chosen = build;
            }
        }
    }
    if (chosen == nullptr) {
        std::fprintf(stderr, "Unable to find a GBI that is shared between the text and data segment. Is the GBI "
                             "database configured incorrectly?\n");
        std::fflush(stderr);
        return nullptr;
    }
    // records_ holds one table per ucode kind, so builds of one kind share it; setup runs only
    // while the record is still Unknown.
    GBI &record = records_[uint32_t(chosen->ucode)];
    if (record.ucode == GBIUcode::Unknown) {
        record.ucode = chosen->ucode;
        // RDP commands go in first and the family's handlers second, so where both write a slot
        // the family's handler is kept.
        RDPCommands::setup(&record, true);
        setupFamily(&record, chosen->ucode);
    }
    // These are copied on every call because builds that share a record can carry different flags
    // and lighting.
    record.flags = chosen->flags;
    record.pointLighting = chosen->pointLighting;
    identifiedBuild_ = chosen;
    return &record;
}

void GBIManager::printDetectedMicrocode(const uint8_t *rdram, uint32_t rdramSize, uint32_t dataAddress) {
    constexpr uint32_t CopySize = 2048;
    // The 2048-byte window must fit in RDRAM, and every offset read below lies inside it.
    if (uint64_t(dataAddress) + CopySize > rdramSize) {
        return;
    }
    // The console's byte order: byte k lies at host offset k ^ 3.
    char copy[CopySize];
    for (uint32_t k = 0; k < CopySize; k++) {
        copy[k] = char(rdram[(dataAddress + k) ^ 3]);
    }
    const std::string_view bytes(copy, CopySize);
    const size_t start = bytes.find("RSP");
    if (start == std::string_view::npos) {
        return;
    }
    size_t end = start;
    // The name runs until a byte of 10 or less, such as a newline or zero, or until the window
    // ends.
    while (end < CopySize && uint8_t(copy[end]) > 10) {
        end++;
    }
    const std::string_view name = bytes.substr(start, end - start);
    std::fprintf(stderr, "Detected name in data: %.*s\n", int(name.size()), name.data());
    const auto word = [&](uint32_t offset) {
        uint32_t value;
        std::memcpy(&value, rdram + dataAddress + offset, 4);
        return value;
    };
    // word reads four bytes at their host offset, while half XORs the address with 2 because
    // halfwords sit swapped within their word.
    const auto half = [&](uint32_t offset) {
        uint16_t value;
        std::memcpy(&value, rdram + ((dataAddress + offset) ^ 2), 2);
        return uint32_t(value);
    };
    // Sizes are printed only for names that contain "2." and also F3DEX or S2DEX; each text size
    // is a word plus a halfword plus one.
    const bool hasVersion = name.size() >= 5 && name.find("2.") != std::string_view::npos;
    if (hasVersion && name.find("F3DEX") != std::string_view::npos) {
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x410) + half(0x414) + 1);
        std::fprintf(stderr, "Estimated data size is 0x%X\n", half(0x380));
    }
    if (hasVersion && name.find("S2DEX") != std::string_view::npos) {
        std::fprintf(stderr, "Detected text size is 0x%X\n", word(0x31C) + half(0x320) + 1);
    }
    std::fflush(stderr);
}

} // namespace Prism
