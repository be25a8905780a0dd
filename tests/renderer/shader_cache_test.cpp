// The shader cache and the uber pipelines on the recording null device: de-duplication, reset,
// waiting for idle, the thread counts, a build that throws, the uber variants' spread over their
// threads, and the full sync's submission of a builder-made frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "display_list_fixture.h"
#include "null_device.h"
#include "prism/shader_cache.h"
#include "prism/shader_library.h"

namespace {

using namespace Prism;
using namespace lattice;

// Members initialise in declaration order, so the log exists before the null interface takes it
// and the interface exists before it creates the device. The library is only constructed here,
// never set up, and the cache tests pass it to setup as it is.
struct NullGpu {
    std::shared_ptr<NullLog> log = std::make_shared<NullLog>();
    std::unique_ptr<RenderInterface> renderInterface = CreateNullInterface(log);
    std::unique_ptr<RenderDevice> device = renderInterface->createDevice("");
    ShaderLibrary library{false, false};
};

// Waits, without a wall-clock assertion, for a condition the workers make true.
template <typename Condition> bool eventually(Condition condition) {
    // Polls once a millisecond for up to 20000 tries, so on a slow machine a test waits about
    // twenty seconds at most. The final call after the loop then decides the result.
    for (int i = 0; i < 20000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

// Only the first argument and the flags vary between tests. Descriptions that differ in either of
// them are distinct keys to the cache, as the flag-only case in the de-duplication test shows.
ShaderDescription description(uint32_t ccL, uint32_t flags = 0) { return {ccL, 0x1234, 0x0C18, 0, flags}; }

// The rows fit a worker count of half the hardware threads and an uber count of two fewer than
// them, each held at one or more. For example, 8 gives 4 workers and 6 uber threads, and 2 gives 1
// and 1.
TEST(ShaderCache, ThreadCountsFollowTheHardware) {
    const struct {
        uint32_t hardware, workers, uber;
    } rows[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {4, 2, 2}, {8, 4, 6}, {16, 8, 14}};
    for (const auto &row : rows) {
        const ShaderThreadCounts counts = shaderThreadCounts(row.hardware);
        EXPECT_EQ(counts.workers, row.workers) << row.hardware;
        EXPECT_EQ(counts.uber, row.uber) << row.hardware;
    }
}

TEST(ShaderCache, EachDistinctDescriptionIsBuiltOnceUntilReset) {
    NullGpu gpu;
    // The threads counter reports the first constructor argument, two here. The wait makes the
    // uber variants finish before the pipeline count is taken.
    ShaderCache cache(2, 1);
    cache.setup(gpu.device.get(), RenderShaderFormat::SPIRV, gpu.library, RenderMultisampling{});
    cache.uberPipelines()->waitForPipelineCreation();
    EXPECT_EQ(cache.counters().threads, 2u);

    // Two submissions of the same description and a third that differs only in flags give a
    // submitted count of 2. The duplicate is dropped at submission, before any build.
    cache.submit(description(1));
    cache.submit(description(1));
    cache.submit(description(1, 0x8)); // differs only in its flags
    EXPECT_EQ(cache.counters().submitted, 2u);
    // Building runs on the worker threads, so the count is polled rather than read at once.
    ASSERT_TRUE(eventually([&] { return cache.getSpecializedShaderCount() == 2; }));
    SpecializedRasterShader *first = cache.getGPUShader(description(1));
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first, cache.getGPUShader(description(1, 0x8)));
    EXPECT_EQ(cache.getGPUShader(description(1)), first) << "the same shader on every lookup";
    EXPECT_NE(first->pipeline, nullptr);
    EXPECT_EQ(cache.getGPUShader(description(2)), nullptr);
    // The cache goes idle before the log is counted, so no build is still creating a pipeline. Of
    // the expected total, eight matches the eight uber variants checked elsewhere and two matches
    // the two distinct descriptions built here.
    cache.waitForIdle();
    EXPECT_EQ(gpu.log->count("createGraphicsPipeline"), 8u + 3u + 2u);

    // After a reset both the shaders and the record of what was submitted are empty. The same
    // description can then be submitted and built again.
    cache.reset();
    EXPECT_EQ(cache.getSpecializedShaderCount(), 0u);
    EXPECT_EQ(cache.counters().submitted, 0u);
    cache.submit(description(1));
    EXPECT_TRUE(eventually([&] { return cache.getGPUShader(description(1)) != nullptr; }));
}

// A builder the test holds at a gate: the first build waits until the test opens it.
struct Gate {
    // The mutex and condition guard open. builds counts the builds let through. entered shows a
    // worker has reached the gate, even while it is still blocked there.
    std::mutex mutex;
    std::condition_variable condition;
    bool open = false;
    std::atomic<int> builds{0};
    std::atomic<bool> entered{false};
};
// The builder is a free function, so it reaches the current test's gate through this global. The
// test points it at a local gate and clears it before that gate goes out of scope.
Gate *gate = nullptr;

std::unique_ptr<SpecializedRasterShader> gatedBuild(ShaderCache &cache, const ShaderDescription &d) {
    // This is set before the lock is taken, so the test can see that a worker has taken a
    // description even while the build is held.
    gate->entered = true;
    std::unique_lock lock(gate->mutex);
    gate->condition.wait(lock, [] { return gate->open; });
    ++gate->builds;
    return std::make_unique<SpecializedRasterShader>(cache.device, d, cache.uberPipelines()->pipelineLayout.get(),
                                                     RenderShaderFormat::DXBC, cache.multisampling, nullptr);
}

TEST(ShaderCache, WaitForIdleDropsQueuedDescriptionsForGood) {
    NullGpu gpu;
    Gate localGate;
    gate = &localGate;
    // With a single worker blocked on description 1, descriptions 2 and 3 can only wait in the
    // queue. That is why the queued count is exactly 2.
    ShaderCache cache(1, 1);
    cache.setBuilder(gatedBuild);
    cache.setup(gpu.device.get(), RenderShaderFormat::SPIRV, gpu.library, RenderMultisampling{});
    cache.submit(description(1));
    ASSERT_TRUE(eventually([&] { return localGate.entered.load(); }));
    cache.submit(description(2));
    cache.submit(description(3));
    EXPECT_EQ(cache.counters().queued, 2u);

    // The gate opens after a short delay, so waitForIdle is normally already waiting on the held
    // build when the build is released.
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::lock_guard lock(localGate.mutex);
        localGate.open = true;
        localGate.condition.notify_all();
    });
    cache.waitForIdle(); // drops 2 and 3, returns once the build of 1 is done
    opener.join();
    // Only description 1 was built. Descriptions 2 and 3 left the queue without reaching the
    // builder.
    EXPECT_EQ(localGate.builds.load(), 1);
    EXPECT_EQ(cache.counters().queued, 0u);
    ASSERT_TRUE(eventually([&] { return cache.getSpecializedShaderCount() == 1; }));
    // Still submitted: asking again queues nothing.
    cache.submit(description(2));
    // A dropped description still counts as submitted, so it is not queued again. It gets no
    // shader until a reset clears the record.
    EXPECT_EQ(cache.counters().queued, 0u);
    cache.waitForIdle();
    EXPECT_EQ(localGate.builds.load(), 1);
    EXPECT_EQ(cache.getGPUShader(description(2)), nullptr);
    // The global is cleared before localGate is destroyed.
    gate = nullptr;
}

std::unique_ptr<SpecializedRasterShader> throwingBuild(ShaderCache &, const ShaderDescription &) {
    throw std::runtime_error("Shader compilation error: forced");
}

TEST(ShaderCache, ABuildThatThrowsKeepsTheUberPipelinesAndNamesItsKey) {
    NullGpu gpu;
    ShaderCache cache(1, 1);
    cache.setBuilder(throwingBuild);
    cache.setup(gpu.device.get(), RenderShaderFormat::SPIRV, gpu.library, RenderMultisampling{});
    testing::internal::CaptureStderr();
    cache.submit(description(7));
    // Taken by the worker before the wait, which would drop it from the queue otherwise.
    ASSERT_TRUE(eventually([&] { return cache.counters().queued == 0; }));
    // By now the worker has run the build and caught its exception. The cache reports it on stderr
    // and stores no shader for the key.
    cache.waitForIdle();
    const std::string errors = testing::internal::GetCapturedStderr();
    char key[17];
    // The key is printed as sixteen zero-padded lowercase hex digits, matching the cache's message
    // format.
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(shaderDescriptionKey(description(7))));
    EXPECT_EQ(errors, std::string("Raster shader ") + key + " failed to build: Shader compilation error: forced\n");
    EXPECT_EQ(cache.getGPUShader(description(7)), nullptr);
    // A failed build still counts as submitted, so asking for the same description again would not
    // rebuild it.
    EXPECT_EQ(cache.counters().submitted, 1u);
    cache.uberPipelines()->waitForPipelineCreation();
    EXPECT_NE(cache.uberPipelines()->getPipeline(false, false, false), nullptr);
}

TEST(ShaderCache, AFailedSpecialisationCreatesNoShader) {
    NullGpu gpu;
    ShaderCache cache(1, 1);
    cache.setup(gpu.device.get(), RenderShaderFormat::SPIRV, gpu.library, RenderMultisampling{});
    cache.uberPipelines()->waitForPipelineCreation();
    // Replacing slot 2 with an empty SpirvShader makes specialisation of that module fail. It is
    // not an error at submission.
    cache.rasterSpirvShaders[2] = SpirvShader(); // as a module that failed to parse
    const size_t shaders = gpu.log->count("createShader");
    testing::internal::CaptureStderr();
    cache.submit(description(5, 0x8)); // smooth: the pixel module of slot 2
    ASSERT_TRUE(eventually([&] { return cache.counters().queued == 0; }));
    cache.waitForIdle();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_NE(errors.find("could not be specialised; its draws keep the uber pipelines."), std::string::npos);
    // The device's createShader count stays the same, so the failed specialisation created no
    // shader on the device.
    EXPECT_EQ(gpu.log->count("createShader"), shaders) << "no partial SPIR-V reaches the device";
    EXPECT_EQ(cache.getSpecializedShaderCount(), 0u);
}

TEST(UberRasterPipelines, VariantsSpreadOverTheirThreadsAndAllExistAfterTheWait) {
    NullGpu gpu;
    const struct {
        uint32_t threads;
        std::vector<std::vector<uint32_t>> spread;
    } rows[] = {
        {1, {{0, 1, 2, 3, 4, 5, 6, 7}}},
        {3, {{0, 3, 6}, {1, 4, 7}, {2, 5}}},
        {12, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7}}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.threads);
        UberRasterPipelines uber(gpu.device.get(), RenderShaderFormat::SPIRV, RenderMultisampling{}, gpu.library,
                                 row.threads);
        // Variants are dealt out round-robin, so variant v goes to thread v modulo the thread
        // count. With 12 threads only 8 lists exist, one per variant, so no thread has an empty
        // list.
        EXPECT_EQ(uber.threadVariants(), row.spread);
        uber.waitForPipelineCreation();
        // A second wait after creation has finished must return without blocking.
        uber.waitForPipelineCreation();
        for (const auto &pipeline : uber.pipelines) EXPECT_NE(pipeline, nullptr);
        // The first and third flags set with the second clear select pipelines[5].
        EXPECT_EQ(uber.getPipeline(true, false, true), uber.pipelines[5].get());
        EXPECT_NE(uber.pipelineLayout, nullptr);
    }
    // With DXIL the uber pipelines get no thread work and create no pipelines.
    UberRasterPipelines none(gpu.device.get(), RenderShaderFormat::DXIL, RenderMultisampling{}, gpu.library, 4);
    EXPECT_TRUE(none.threadVariants().empty());
    for (const auto &pipeline : none.pipelines) EXPECT_EQ(pipeline, nullptr);
}

// The full sync hands each draw's description to the cache, once per distinct one and never for
// fill draws, and returns with every uber variant built.
std::mutex builtMutex;
// Every build made by recordingBuild records its key here. The multiset keeps duplicates, so a
// description built twice would show up. builtMutex guards it because the builds run on worker
// threads.
std::multiset<uint64_t> built;
std::unique_ptr<SpecializedRasterShader> recordingBuild(ShaderCache &cache, const ShaderDescription &d) {
    std::lock_guard lock(builtMutex);
    built.insert(shaderDescriptionKey(d));
    return std::make_unique<SpecializedRasterShader>(cache.device, d, cache.uberPipelines()->pipelineLayout.get(),
                                                     RenderShaderFormat::DXBC, cache.multisampling, nullptr);
}

class FullSyncShaders : public DisplayListFixture {};

TEST_F(FullSyncShaders, ABuilderMadeFrameSubmitsEachDistinctDescriptionOnce) {
    NullGpu gpu;
    ShaderCache cache(2, 3);
    cache.setBuilder(recordingBuild);
    cache.setup(gpu.device.get(), RenderShaderFormat::SPIRV, gpu.library, RenderMultisampling{});
    // The multiset is global, so earlier tests in the process could have left keys in it.
    built.clear();
    // The processor finds the cache through the fixture's context. The pointer is cleared at the
    // end because cache is a local that dies with the test.
    state->context.shaderCache = &cache;
    state->rdp->setColorImage(0, 2, 320, 0x00400000);

    const uint32_t start = dlb_here(&b);
    const float x[3] = {10, 30, 40}, y[3] = {10, 50, 30};
    // The first and third combines are equal, so the three triangles make two distinct
    // descriptions.
    const uint32_t combines[] = {0x00FFFE04, 0x0011FE04, 0x00FFFE04};
    for (uint32_t w0 : combines) {
        dlb_rdp_combine(&b, w0, 0xFFFFF3F8);
        dlb_rdp_triangle(&b, x, y);
    }
    // The fill rectangle after this mode change must not reach the cache. Otherwise the submitted
    // count would be 3.
    dlb_rdp_other_mode(&b, 3u << 20, 0); // fill
    dlb_rdp_fill_rect(&b, 0, 0, 40, 40);
    dlb_rdp_full_sync(&b);
    // Processing ends at the full sync. By the time this call returns, every uber variant must
    // already exist, so the loop below needs no wait.
    processor.processRDPLists(start, at(start), at(dlb_here(&b)));

    for (uint32_t v = 0; v < 8; ++v) EXPECT_NE(cache.uberPipelines()->pipelines[v], nullptr) << v;
    EXPECT_EQ(cache.counters().submitted, 2u);
    ASSERT_TRUE(eventually([&] { return cache.getSpecializedShaderCount() == 2; }));
    // The lock is held while reading built, because worker threads write it.
    std::lock_guard lock(builtMutex);
    EXPECT_EQ(built.size(), 2u);
    // Two entries in the multiset and two distinct keys mean each description was built exactly
    // once.
    EXPECT_EQ(std::set<uint64_t>(built.begin(), built.end()).size(), 2u);
    state->context.shaderCache = nullptr;
}

} // namespace
