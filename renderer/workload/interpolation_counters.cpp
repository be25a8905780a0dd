/*
 * Keeps process-wide atomic statistics about frame interpolation, plus a mutex-guarded snapshot of
 * per-entry match results for debugging. Each count function only adds to atomic fields, so
 * callers on any thread can report without further locking. countWorkload also keeps a running
 * maximum of render time. capture rebuilds the snapshot in full on each call and then clears the
 * request flag.
 */
#include "prism/interpolation_counters.h"

namespace Prism {

InterpolationCounters interpolationCounters;
InterpolationDebugCapture interpolationDebugCapture;

void countMatchedWorkload(const MatchCounts &counts) {
    interpolationCounters.matched.fetch_add(1);
    // Adds one only for workloads whose counts are flagged as interpolating, so this field never
    // exceeds matched.
    interpolationCounters.interpolating.fetch_add(counts.interpolating ? 1 : 0);
    interpolationCounters.transforms.fetch_add(counts.transforms);
    interpolationCounters.paired.fetch_add(counts.paired);
    interpolationCounters.skipped.fetch_add(counts.skipped);
    interpolationCounters.viewprojs.fetch_add(counts.viewprojs);
    interpolationCounters.camera_paired.fetch_add(counts.cameraPaired);
}

void countRenderedFrame() { interpolationCounters.rendered.fetch_add(1); }

void countDroppedFrame() { interpolationCounters.dropped.fetch_add(1); }

void countWorkload(uint64_t renderMicroseconds) {
    interpolationCounters.workloads.fetch_add(1);
    interpolationCounters.render_us.fetch_add(renderMicroseconds);
    // compare_exchange_weak reloads seen on failure, so the loop ends once the stored maximum is
    // at least this value or the store succeeds; for example, a stored 900 and a new 1200 gives
    // 1200.
    uint64_t seen = interpolationCounters.render_us_max.load();
    while (renderMicroseconds > seen &&
           !interpolationCounters.render_us_max.compare_exchange_weak(seen, renderMicroseconds)) {
    }
}

void InterpolationDebugCapture::capture(const std::vector<bool> &matched, const std::vector<uint32_t> &skipped,
                                        const std::vector<uint32_t> &addresses) {
    std::vector<bool> skippedBits(matched.size(), false);
    for (uint32_t index : skipped) {
        // Skipped indices past the end of matched are ignored, and duplicates just set the same
        // bit again.
        if (index < skippedBits.size()) {
            skippedBits[index] = true;
        }
    }
    std::lock_guard lock(mutex);
    entries.clear();
    // Produces as many entries as the shorter of matched and addresses.
    for (size_t i = 0; i < matched.size() && i < addresses.size(); i++) {
        // Packs bit 0 as matched, bit 1 as skipped and the address above them; matched, not
        // skipped, address 5 gives 1 + 0 + 20 = 21.
        entries.push_back(uint64_t(matched[i]) + 2 * uint64_t(skippedBits[i]) + 4 * uint64_t(addresses[i]));
    }
    request.store(false);
}

} // namespace Prism
