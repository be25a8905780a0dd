// The workload thread's statistics: counters readable from any thread, and the debug capture.
#include <gtest/gtest.h>

#include "prism/interpolation_counters.h"
#include "prism/workload_queue.h"
#include "prism/workload.h"
#include "thread_watchdog.h"

using Prism::interpolationCounters;

namespace {

class NullFrameRenderer : public Prism::OutputFrameRenderer {
public:
    void render(const Prism::OutputFrame &) override {}
};

} // namespace

TEST(InterpolationCounters, WorkloadsWithoutTargetRateMoveOnlyFrameCounters) {
    ThreadWatchdog watchdog("counters");
    const uint64_t matched = interpolationCounters.matched.load();
    const uint64_t rendered = interpolationCounters.rendered.load();
    const uint64_t workloads = interpolationCounters.workloads.load();
    NullFrameRenderer renderer;
    Prism::WorkloadQueue queue;
    queue.setup({}, &renderer);
    for (uint64_t id = 1; id <= 3; id++) {
        queue.writeWorkload().workloadId = id;
        queue.advanceCursor();
    }
    queue.waitForWorkloadId(3);
    queue.syncWithWorker();
    // Other tests of this process may run workloads too, but none matches without a target rate.
    EXPECT_EQ(interpolationCounters.matched.load(), matched);
    EXPECT_GE(interpolationCounters.rendered.load(), rendered + 3);
    EXPECT_GE(interpolationCounters.workloads.load(), workloads + 3);
}

TEST(InterpolationCounters, RenderMaximumRisesOnly) {
    interpolationCounters.render_us_max.exchange(0);
    Prism::countWorkload(500);
    Prism::countWorkload(200);
    EXPECT_EQ(interpolationCounters.render_us_max.exchange(0), 500u);
    Prism::countWorkload(300);
    EXPECT_EQ(interpolationCounters.render_us_max.load(), 300u);
}

TEST(InterpolationDebugCapture, EncodesMatchedSkippedAndAddress) {
    Prism::InterpolationDebugCapture capture;
    capture.request = true;
    // Index 5 lies beyond the three pairs: ignored for the bits.
    capture.capture({true, false, true}, {1, 2, 5}, {0x1000, 0x2000, 0x3000, 0x4000});
    EXPECT_FALSE(capture.request.load());
    std::lock_guard lock(capture.mutex);
    EXPECT_EQ(capture.entries, (std::vector<uint64_t>{1 + 4 * 0x1000, 2 + 4 * 0x2000, 3 + 4 * 0x3000}));
}
