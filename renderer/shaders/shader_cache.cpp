/*
 * Compiles specialized raster shaders in the background on a fixed pool of worker threads and
 * hands them out by description key. submit drops any key already seen and queues each new
 * description; workers pop the queue, build outside any lock through builder_, and store
 * successful builds in shaderMap_, where getGPUShader finds them. setup must run before any build,
 * because builds read the device, format, multisampling and uber pipeline layout it installs.
 * Three mutexes separately guard the submitted keys, the queue together with activeWorkers_, and
 * the shader map.
 */
#include "prism/shader_cache.h"

#include <cstdio>
#include <exception>

#include "prism/support.h"

namespace Prism {

using namespace lattice;

namespace {

std::unique_ptr<SpecializedRasterShader> buildSpecialized(ShaderCache &cache, const ShaderDescription &description) {
    return std::make_unique<SpecializedRasterShader>(cache.device, description,
                                                     cache.uberPipelines()->pipelineLayout.get(), cache.shaderFormat,
                                                     cache.multisampling, cache.rasterSpirvShaders);
}

} // namespace

// Worked: 8 hardware threads give {4, 6}; 2 give {1, 1}; 0 is raised to 1 and gives {1, 1}.
ShaderThreadCounts shaderThreadCounts(uint32_t hardwareThreads) {
    const uint32_t n = std::max(hardwareThreads, 1u);
    return {n > 1 ? n / 2 : 1, n < 4 ? 1 : n - 2};
}

// activeWorkers_ starts at the thread count; each worker subtracts itself while it waits, so the
// count reaches zero once all of them are waiting.
ShaderCache::ShaderCache(uint32_t threadCount, uint32_t uberThreadCount)
    : activeWorkers_(int32_t(threadCount)), threadCount_(threadCount), uberThreadCount_(uberThreadCount),
      builder_(buildSpecialized) {
    // A load factor of 1 with at least 8 buckets holds the first 8 keys before a rehash.
    submittedKeys_.max_load_factor(1.0f);
    submittedKeys_.rehash(8);
    shaderMap_.max_load_factor(1.0f);
    shaderMap_.rehash(8);
    for (uint32_t i = 0; i < threadCount; ++i) {
        threads_.push_back(std::make_unique<Thread>());
        Thread &self = *threads_.back();
        // Set before the thread starts, so a stop that comes first is never undone.
        self.running = true;
        self.thread = std::thread([this, &self] { workerLoop(self); });
    }
}

ShaderCache::~ShaderCache() {
    // Workers are stopped and joined one at a time, and all are joined before the maps below are
    // cleared, so no worker can still be touching them.
    for (std::unique_ptr<Thread> &thread : threads_) {
        {
            // Cleared under the queue's lock so a worker between its test and its wait sees it.
            std::lock_guard lock(queueMutex_);
            thread->running = false;
        }
        queueCondition_.notify_all();
        thread->thread.join();
    }
    threads_.clear();
    shaderMap_.clear();
    submittedKeys_.clear();
    descriptionQueue_.clear();
    for (int slot = RasterSpirvSlotCount - 1; slot >= 0; --slot) rasterSpirvShaders[slot] = SpirvShader();
    uberPipelines_.reset();
}

void ShaderCache::setup(RenderDevice *device_, RenderShaderFormat format, const ShaderLibrary &library,
                        const RenderMultisampling &multisampling_) {
    device = device_;
    shaderFormat = format;
    multisampling = multisampling_;
    // The old uber pipelines are released only after the new set is built, so both exist briefly.
    auto previous = std::move(uberPipelines_);
    uberPipelines_ = std::make_unique<UberRasterPipelines>(device, format, multisampling, library, uberThreadCount_);
    previous.reset();
    if (format == RenderShaderFormat::SPIRV) registerRasterShaderBlobs(rasterSpirvShaders);
}

void ShaderCache::submit(const ShaderDescription &description) {
    const uint64_t key = shaderDescriptionKey(description);
    {
        std::lock_guard lock(submittedMutex_);
        // operator[] inserts false for a new key, so the first submit of a key queues it and every
        // later one returns here until reset clears the keys.
        bool &queued = submittedKeys_[key];
        if (queued) return;
        queued = true;
    }
    {
        std::lock_guard lock(queueMutex_);
        descriptionQueue_.push_back(description);
    }
    queueCondition_.notify_all();
}

void ShaderCache::workerLoop(Thread &self) {
    SetThreadName("Prism Shader");
    SetThreadPriorityLevel(0);
    while (self.running) {
        ShaderDescription description;
        {
            std::unique_lock lock(queueMutex_);
            --activeWorkers_;
            // The predicate is checked under the lock, so an empty queue after the wait means a
            // stop; the continue goes back to the loop test, which then exits.
            queueCondition_.wait(lock, [&] { return !self.running || !descriptionQueue_.empty(); });
            ++activeWorkers_;
            if (descriptionQueue_.empty()) continue;
            description = descriptionQueue_.front();
            descriptionQueue_.pop_front();
        }
        std::unique_ptr<SpecializedRasterShader> shader;
        // A build that throws loses only its shader: the key stays submitted, so its draws keep
        // the uber pipelines instead of the worker taking the process down.
        try {
            // The build runs outside every lock, so workers compile in parallel.
            shader = builder_(*this, description);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "Raster shader %016llx failed to build: %s\n",
                         static_cast<unsigned long long>(shaderDescriptionKey(description)), error.what());
        }
        // A null shader, or one without a pipeline, is dropped; its key stays submitted, so it is
        // not retried before reset.
        if (shader == nullptr || shader->pipeline == nullptr) continue;
        const uint64_t key = shaderDescriptionKey(description);
        std::lock_guard lock(shaderMapMutex_);
        shaderMap_[key] = std::move(shader);
    }
}

// Returns null until a worker has stored the build; the pointer is owned by shaderMap_ and lives
// until reset or the destructor clears the map.
SpecializedRasterShader *ShaderCache::getGPUShader(const ShaderDescription &description) {
    const uint64_t key = shaderDescriptionKey(description);
    std::lock_guard lock(shaderMapMutex_);
    const auto found = shaderMap_.find(key);
    return found == shaderMap_.end() ? nullptr : found->second.get();
}

uint32_t ShaderCache::getSpecializedShaderCount() {
    std::lock_guard lock(shaderMapMutex_);
    return uint32_t(shaderMap_.size());
}

void ShaderCache::waitForIdle() {
    // Queued descriptions are thrown away, but their keys stay in submittedKeys_, so submit
    // ignores them until reset.
    std::deque<ShaderDescription> discarded;
    {
        std::lock_guard lock(queueMutex_);
        discarded.swap(descriptionQueue_);
    }
    // Takes the lock on each pass until every worker is back waiting.
    for (;;) {
        std::lock_guard lock(queueMutex_);
        if (activeWorkers_ <= 0) return;
    }
}

// Clearing the keys lets the same descriptions be submitted and built again; a build already
// running still stores its result afterwards.
void ShaderCache::reset() {
    {
        std::lock_guard lock(shaderMapMutex_);
        shaderMap_.clear();
    }
    std::lock_guard lock(submittedMutex_);
    submittedKeys_.clear();
}

ShaderCache::Counters ShaderCache::counters() {
    // Each count is read under its own lock, so the four values need not come from one moment.
    Counters c{};
    {
        std::lock_guard lock(submittedMutex_);
        c.submitted = uint32_t(submittedKeys_.size());
    }
    {
        std::lock_guard lock(queueMutex_);
        c.queued = uint32_t(descriptionQueue_.size());
    }
    c.threads = threadCount_;
    c.compiled = getSpecializedShaderCount();
    return c;
}

} // namespace Prism
