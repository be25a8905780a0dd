#include "mods/bps.h"

#include <cstring>
#include <limits>
#include <optional>
#include <algorithm>

namespace recomp::mods {
namespace {

constexpr size_t kFooterSize = 12;
constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
// The largest ROM image the host reads at all: a patch that builds more is refused, so a few bytes
// of hostile patch cannot ask for gigabytes through a declared size or a long copy.
constexpr uint64_t kMaxTarget = uint64_t(80) << 20;

// Reads over the patch bytes; every read reports failure instead of wrapping, since every
// number in a hostile patch may be chosen to overflow the sums built from it.
struct Reader {
    std::span<const uint8_t> bytes;
    size_t pos = 0;

    std::optional<uint64_t> number() {
        uint64_t value = 0;
        uint64_t shift = 1;
        while (pos < bytes.size()) {
            const uint8_t x = bytes[pos++];
            const uint64_t group = x & 0x7F;
            if (group != 0 && shift > kMax / group) return std::nullopt;
            if (value > kMax - group * shift) return std::nullopt;
            value += group * shift;
            if (x & 0x80) return value;
            if (shift > kMax / 128) return std::nullopt;
            shift *= 128;
            if (value > kMax - shift) return std::nullopt;
            value += shift;
        }
        return std::nullopt;
    }

    std::optional<uint32_t> u32() {
        if (bytes.size() - pos < 4) return std::nullopt;
        const uint32_t v = uint32_t(bytes[pos]) | uint32_t(bytes[pos + 1]) << 8 | uint32_t(bytes[pos + 2]) << 16 |
                           uint32_t(bytes[pos + 3]) << 24;
        pos += 4;
        return v;
    }
};

// Moves a running offset by a signed step; false when it would leave 0..2^63.
bool step_offset(uint64_t& offset, uint64_t encoded) {
    const uint64_t magnitude = encoded >> 1;
    if (encoded & 1) {
        if (magnitude > offset) return false;
        offset -= magnitude;
    } else {
        if (offset > kMax - magnitude) return false;
        offset += magnitude;
    }
    return true;
}

}  // namespace

BpsResult apply_bps_patch(std::span<const uint8_t> source, std::span<const uint8_t> patch,
                          std::vector<uint8_t>& output) {
    if (patch.size() < 4 || std::memcmp(patch.data(), "BPS1", 4) != 0) return BpsResult::Malformed;
    Reader in{patch, 4};
    const auto source_size = in.number();
    const auto target_size = in.number();
    const auto metadata_size = in.number();
    if (!source_size || !target_size || !metadata_size) return BpsResult::Malformed;
    if (*metadata_size >= patch.size() - in.pos) return BpsResult::Malformed;
    in.pos += static_cast<size_t>(*metadata_size);
    if (*source_size != source.size()) return BpsResult::SourceSizeMismatch;

    std::vector<uint8_t> target;
    // The declared size only sizes the first allocation; a patch may declare more than it makes.
    target.reserve(static_cast<size_t>(std::min(*target_size, kMaxTarget)));

    uint64_t source_offset = 0;
    uint64_t target_offset = 0;
    const size_t actions_end = patch.size() >= kFooterSize ? patch.size() - kFooterSize : 0;
    while (in.pos < actions_end) {
        const auto action = in.number();
        if (!action) return BpsResult::Malformed;
        const uint64_t length = (*action >> 2) + 1;
        if (length > kMaxTarget - target.size()) return BpsResult::Malformed;
        switch (*action & 3) {
        case 0:  // SourceRead
            if (length > source.size() || target.size() > source.size() - length) return BpsResult::Malformed;
            target.insert(target.end(), source.begin() + target.size(), source.begin() + target.size() + length);
            break;
        case 1:  // TargetRead
            if (length > patch.size() - in.pos) return BpsResult::Malformed;
            target.insert(target.end(), patch.begin() + in.pos, patch.begin() + in.pos + length);
            in.pos += static_cast<size_t>(length);
            break;
        case 2: {  // SourceCopy
            const auto offset = in.number();
            if (!offset || !step_offset(source_offset, *offset)) return BpsResult::Malformed;
            if (source_offset > source.size() || length > source.size() - source_offset) return BpsResult::Malformed;
            target.insert(target.end(), source.begin() + source_offset, source.begin() + source_offset + length);
            source_offset += length;
            break;
        }
        default: {  // TargetCopy: byte by byte, so a copy may repeat what it has just written
            const auto offset = in.number();
            if (!offset || !step_offset(target_offset, *offset)) return BpsResult::Malformed;
            if (target_offset >= target.size()) return BpsResult::Malformed;
            for (uint64_t i = 0; i < length; ++i) target.push_back(target[target_offset + i]);
            target_offset += length;
            break;
        }
        }
    }

    if (!in.u32() || !in.u32() || !in.u32()) return BpsResult::Malformed;
    if (in.pos != patch.size()) return BpsResult::Malformed;
    output = std::move(target);
    return BpsResult::Success;
}

}  // namespace recomp::mods
