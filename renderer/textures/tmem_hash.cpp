#include "prism/tmem_hash.h"

#include <algorithm>
#include <array>
#include <cstring>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace Prism {
namespace {

constexpr uint32_t UpperHalf = 0x800;
constexpr uint32_t PaletteEntryBytes = 8;

// One walk over the bytes of a hash, written once for both the digest and the recorded pieces.
template <class Sink>
void feedTMEM(Sink &sink, const uint8_t *tmem, const TileDescriptor &tile, uint16_t width,
              uint16_t height, uint32_t tlut, uint32_t version) {
    version = std::clamp<uint32_t>(version, 1, TMEMHashCurrentVersion);
    const bool rgba32 = tile.fmt == 0 && tile.siz == 3;
    const bool fourBit = tile.siz == 0;
    const uint32_t shift = rgba32 ? 2 : tile.siz;
    const uint32_t rowBytes = std::max<uint32_t>((uint32_t(width) << shift) >> 1, 1);
    const uint32_t tmemSize = (rgba32 || (version >= 3 && tlut != 0)) ? 2048 : 4096;
    const uint32_t mask = tmemSize - 1;
    const uint32_t start = (uint32_t(tile.address) * 8) & mask;
    const uint32_t stride = uint32_t(tile.line) * 8;
    const bool markPalette = version >= 5 && tlut != 0;
    std::array<uint8_t, 256> usedBytes{};
    // A 4-bit texture's used entries are the nibbles seen; once all sixteen are, no later byte can
    // add one, and the rest of the texels are hashed without looking at them.
    uint32_t usedNibbles = 0;

    auto feed = [&](uint32_t address, uint32_t size) {
        const uint8_t *bytes = tmem + address;
        sink(bytes, size);
        if (!markPalette) {
            return;
        }
        if (fourBit) {
            if (usedNibbles == 0xFFFF) {
                return;
            }
            // Four accumulators, so the bytes' marks do not wait on one another.
            uint32_t marks[4] = {};
            for (uint32_t i = 0; i < size; i++) {
                marks[i & 3] |= (1u << (bytes[i] >> 4)) | (1u << (bytes[i] & 0xF));
            }
            usedNibbles |= marks[0] | marks[1] | marks[2] | marks[3];
            return;
        }
        // Plain stores carry no dependency from one byte to the next, unlike setting bits.
        for (uint32_t i = 0; i < size; i++) {
            usedBytes[bytes[i]] = 1;
        }
    };

    // Lengths are 64-bit so that the one-span length of a tall texture cannot wrap before the
    // wrap rule bounds it to TMEM.
    auto span = [&](uint32_t address, uint32_t offset, uint64_t size, bool oddRow) {
        if (address + size > tmemSize) {
            feed(offset + address, tmemSize - address);
            size = std::min<uint64_t>(size - (tmemSize - address), address);
            address = 0;
        }
        const uint32_t n = uint32_t(size);
        if (oddRow && version >= 4) {
            // Odd rows hold their two 32-bit halves swapped: the partial last word's bytes lie
            // in the other half of that word.
            const uint32_t whole = n & ~7u;
            if (whole > 0) {
                feed(offset + address, whole);
            }
            const uint32_t rest = n & 7u;
            const uint32_t word = offset + address + whole;
            if (rest >= 5) {
                feed(word, rest - 4);
                feed(word + 4, 4);
            } else if (rest >= 1) {
                feed(word + 4, rest);
            }
        } else if (n > 0) {
            feed(offset + address, n);
        }
    };

    auto texelSpans = [&](uint32_t offset) {
        // A texture of no rows reads no texels.
        if (height == 0) {
            return;
        }
        if (version < 2 || stride <= rowBytes) {
            span(start, offset, uint64_t(height - 1) * stride + rowBytes, false);
            return;
        }
        for (uint32_t i = 0; i < height; i++) {
            span((start + i * stride) & mask, offset, rowBytes, (i & 1) != 0);
        }
    };

    texelSpans(0);
    if (rgba32) {
        texelSpans(UpperHalf);
    }

    if (tlut != 0) {
        // The RDP's palette field has four bits; anything above would address past TMEM.
        const uint32_t paletteAddress = UpperHalf + (fourBit ? uint32_t(tile.palette & 0xF) * 128 : 0);
        const uint32_t entryCount = fourBit ? 16 : 256;
        std::array<uint64_t, 4> usedEntries{};
        if (fourBit) {
            usedEntries[0] = usedNibbles;
        } else {
            for (uint32_t value = 0; value < 256; value++) {
                if (usedBytes[value] != 0) {
                    usedEntries[value >> 6] |= uint64_t(1) << (value & 63);
                }
            }
        }
        if (version < 5) {
            feed(paletteAddress, entryCount * PaletteEntryBytes);
        } else {
            // Fully used groups go as one run each: all 16 entries of a 4-bit palette, or 64
            // entries of an 8-bit one.
            const uint32_t groupSize = fourBit ? 16 : 64;
            const uint64_t fullGroup = fourBit ? 0xFFFF : ~uint64_t(0);
            for (uint32_t group = 0; group < entryCount / groupSize; group++) {
                const uint64_t used = usedEntries[group];
                const uint32_t groupAddress = paletteAddress + group * groupSize * PaletteEntryBytes;
                if (used == fullGroup) {
                    sink(tmem + groupAddress, groupSize * PaletteEntryBytes);
                    continue;
                }
                for (uint32_t index = 0; index < groupSize; index++) {
                    if ((used >> index) & 1) {
                        sink(tmem + groupAddress + index * PaletteEntryBytes, PaletteEntryBytes);
                    }
                }
            }
        }
    }

    const uint8_t shape[12] = {
        uint8_t(width), uint8_t(width >> 8),
        uint8_t(height), uint8_t(height >> 8),
        uint8_t(tlut), uint8_t(tlut >> 8), uint8_t(tlut >> 16), uint8_t(tlut >> 24),
        uint8_t(tile.line), uint8_t(tile.line >> 8),
        tile.siz,
        tile.fmt,
    };
    sink(shape, sizeof(shape));
}

} // namespace

uint64_t hashTMEM(const uint8_t *tmem, const TileDescriptor &tile, uint16_t width, uint16_t height,
                  uint32_t tlut, uint32_t version) {
    // Rows are short: gathering them and hashing once is several times faster than feeding the
    // stream row by row. Only inputs larger than the buffer go through the stream.
    uint8_t buffer[2 * TMEMSize];
    uint32_t held = 0;
    XXH3_state_t state;
    bool streaming = false;
    auto flush = [&]() {
        if (!streaming) {
            XXH3_INITSTATE(&state);
            XXH3_64bits_reset(&state);
            streaming = true;
        }
        XXH3_64bits_update(&state, buffer, held);
        held = 0;
    };
    auto sink = [&](const uint8_t *bytes, uint32_t size) {
        while (size > 0) {
            if (held == sizeof(buffer)) {
                flush();
            }
            const uint32_t part = std::min<uint32_t>(size, sizeof(buffer) - held);
            std::memcpy(buffer + held, bytes, part);
            held += part;
            bytes += part;
            size -= part;
        }
    };
    feedTMEM(sink, tmem, tile, width, height, tlut, version);
    if (!streaming) {
        return XXH3_64bits(buffer, held);
    }
    flush();
    return XXH3_64bits_digest(&state);
}

std::vector<std::vector<uint8_t>> tmemHashPieces(const uint8_t *tmem, const TileDescriptor &tile,
                                                 uint16_t width, uint16_t height, uint32_t tlut,
                                                 uint32_t version) {
    std::vector<std::vector<uint8_t>> pieces;
    auto sink = [&pieces](const uint8_t *bytes, uint32_t size) { pieces.emplace_back(bytes, bytes + size); };
    feedTMEM(sink, tmem, tile, width, height, tlut, version);
    return pieces;
}

} // namespace Prism
