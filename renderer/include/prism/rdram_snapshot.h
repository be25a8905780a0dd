// Copies of framebuffer bytes of RDRAM as they were at given framebuffer pairs of a workload, so
// the workload thread sees the game's CPU writes as they were when each pair was drawn.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Prism {

struct RdramSnapshotRange {
    uint32_t pairIndex = 0;
    uint32_t address = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

class RdramSnapshot {
public:
    RdramSnapshot() { reset(); }
    // Forgets every range; the buffer keeps its storage for the next workload.
    void reset();
    void addRange(uint32_t pairIndex, uint32_t address, const uint8_t *data, uint32_t length);
    // The newest range of this address taken at or before the pair, or null.
    const RdramSnapshotRange *findRange(uint32_t pairIndex, uint32_t address) const;
    const uint8_t *rangeData(const RdramSnapshotRange &range) const { return bytes_.data() + range.offset; }

    uint32_t used() const { return used_; }
    size_t bufferSize() const { return bytes_.size(); }
    const std::vector<RdramSnapshotRange> &ranges() const { return ranges_; }

private:
    uint32_t used_ = 0;
    std::vector<uint8_t> bytes_;
    std::vector<RdramSnapshotRange> ranges_;
};

} // namespace Prism
