/*
 * Packs copied RDRAM ranges end to end in one growing buffer. Each range is recorded with its pair
 * index, address and offset. A lookup finds the latest copy of an address made at or before a
 * given pair index.
 */
#include "prism/rdram_snapshot.h"

#include <cstring>

namespace Prism {

void RdramSnapshot::reset() {
    used_ = 0;
    ranges_.clear();
}

void RdramSnapshot::addRange(uint32_t pairIndex, uint32_t address, const uint8_t *data, uint32_t length) {
    const uint32_t offset = used_;
    used_ += length;
    if (bytes_.size() < used_) {
        // The buffer grows to one and a half times the bytes in use, so repeated appends rarely
        // reallocate.
        bytes_.resize((uint64_t(used_) * 3) >> 1);
    }
    if (length > 0) {
        std::memcpy(bytes_.data() + offset, data, length);
    }
    ranges_.push_back({pairIndex, address, offset, length});
}

const RdramSnapshotRange *RdramSnapshot::findRange(uint32_t pairIndex, uint32_t address) const {
    const RdramSnapshotRange *found = nullptr;
    for (const RdramSnapshotRange &range : ranges_) {
        // Later ranges override earlier matches, so the last one added wins.
        if (range.address == address && range.pairIndex <= pairIndex) {
            found = &range;
        }
    }
    return found;
}

} // namespace Prism
