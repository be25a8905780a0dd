/*
 * Moves CPU data into GPU buffers in two stages. submit sizes or recreates each target's buffers,
 * then hands the job list to a worker thread that copies the data into mapped upload buffers.
 * After wait returns, the caller records barriers and buffer-to-buffer copies on its own command
 * list. jobs_ is shared: submit writes it under jobMutex_, the thread reads it, and the record
 * methods read it without a lock. The order is therefore submit, wait, recordPreCopyBarriers,
 * recordCopies, recordPostCopyBarriers.
 */
#include "prism/buffer_uploader.h"

#include <cstring>

#include "platform/system.h"
#include "prism/command_worker.h"

namespace Prism {

using namespace lattice;

namespace {

// Half again of what is needed, at least 256 bytes, in whole multiples of 256.
uint64_t capacityFor(uint64_t need) {
    // Example: a need of 1000 grows to 1500 and rounds up to 1536; a need of 0 gives 256.
    const uint64_t grown = std::max<uint64_t>(need * 3 / 2, 256);
    return (grown + 255) & ~uint64_t(255);
}

} // namespace

BufferUploader::BufferUploader(RenderDevice *device) : device_(device) {
    thread_ = std::thread(&BufferUploader::threadLoop, this);
}

BufferUploader::~BufferUploader() {
    {
        std::lock_guard lock(jobMutex_);
        running_ = false;
    }
    workCondition_.notify_all();
    thread_.join();
}

void BufferUploader::submit(CommandWorker &worker, const std::vector<BufferUploadJob> &jobs) {
    {
        std::lock_guard lock(jobMutex_);
        jobs_ = jobs;
        for (BufferUploadJob &job : jobs_) {
            BufferUploadTarget &target = *job.target;
            const uint64_t need = job.end * job.stride;
            // An existing buffer is kept unless a job with work outgrows it. A target with no
            // buffer gets one even when its job has no work.
            if (target.buffer != nullptr && !(job.hasWork() && target.capacity < need)) continue;
            // The old buffers may still be read by the last frame's copies on the GPU.
            for (auto &view : target.views) worker.device->retire(std::move(view));
            target.views.clear();
            if (target.uploadBuffer != nullptr) worker.device->retire(std::move(target.uploadBuffer));
            if (target.buffer != nullptr) worker.device->retire(std::move(target.buffer));
            target.capacity = capacityFor(need);
            target.uploadBuffer = worker.device->createBuffer(RenderBufferDesc::Make(target.capacity, RenderHeapType::UPLOAD));
            target.buffer =
                worker.device->createBuffer(RenderBufferDesc::Make(target.capacity, RenderHeapType::DEFAULT, job.bufferFlags));
            // Views are made only when the default buffer exists. A missing upload buffer makes
            // the thread and recordCopies skip that job.
            if (target.buffer != nullptr) {
                for (RenderFormat format : job.viewFormats) target.views.push_back(target.buffer->createBufferFormattedView(format));
            }
            // A new buffer holds nothing yet, so all of it is filled.
            job.start = 0;
        }
        // busy_ is set while jobMutex_ is still held, taking doneMutex_ inside it. This is the
        // same lock order as the thread's wait predicate, so the thread cannot see stale jobs.
        std::lock_guard done(doneMutex_);
        busy_ = true;
    }
    workCondition_.notify_all();
}

void BufferUploader::wait() {
    std::unique_lock lock(doneMutex_);
    doneCondition_.wait(lock, [this] { return !busy_; });
}

void BufferUploader::threadLoop() {
    vurk::platform::set_current_thread_name("Prism Buffer");
    std::unique_lock lock(jobMutex_);
    while (true) {
        // The predicate runs with jobMutex_ held and takes doneMutex_ inside it, matching submit's
        // order.
        workCondition_.wait(lock, [this] {
            std::lock_guard done(doneMutex_);
            return !running_ || busy_;
        });
        // Shutdown wins over pending work: the loop exits without copying or clearing busy_.
        if (!running_) break;
        for (const BufferUploadJob &job : jobs_) {
            if (!job.hasWork() || job.target->uploadBuffer == nullptr) continue;
            // Byte offsets come from element indices. Example: start 10, end 20, stride 16 give
            // bytes 160 to 320, so 160 bytes are copied.
            const uint64_t begin = job.start * job.stride;
            const uint64_t end = job.end * job.stride;
            auto *mapped = static_cast<uint8_t *>(job.target->uploadBuffer->map());
            if (mapped == nullptr) continue;
            // The source is read at the same byte offset as the destination, so job.data points at
            // element 0 and not at start.
            std::memcpy(mapped + begin, static_cast<const uint8_t *>(job.data) + begin, end - begin);
            const RenderRange written{begin, end};
            job.target->uploadBuffer->unmap(0, &written);
        }
        {
            std::lock_guard done(doneMutex_);
            busy_ = false;
        }
        doneCondition_.notify_all();
    }
}

void BufferUploader::recordBarriers(CommandWorker &worker, RenderBufferAccess access, RenderBarrierStages stages) {
    // thread_local keeps the vector's capacity between calls without sharing it across threads.
    thread_local std::vector<RenderBufferBarrier> barriers;
    barriers.clear();
    for (const BufferUploadJob &job : jobs_) {
        // Uses the same filter as recordCopies, except that recordCopies also needs the upload
        // buffer.
        if (job.hasWork() && job.target->buffer != nullptr) barriers.push_back({job.target->buffer.get(), access});
    }
    if (!barriers.empty()) {
        worker.commandList->barriers(stages, barriers.data(), uint32_t(barriers.size()), nullptr, 0);
    }
}

void BufferUploader::recordPreCopyBarriers(CommandWorker &worker) {
    recordBarriers(worker, RenderBufferAccessBit::WRITE, RenderBarrierStage::COPY);
}

void BufferUploader::recordCopies(CommandWorker &worker) {
    for (const BufferUploadJob &job : jobs_) {
        if (!job.hasWork() || job.target->buffer == nullptr || job.target->uploadBuffer == nullptr) continue;
        const uint64_t offset = job.start * job.stride;
        // Source and destination use the same offset, since the upload buffer has the same layout
        // as the default buffer.
        worker.commandList->copyBufferRegion({job.target->buffer.get(), offset}, {job.target->uploadBuffer.get(), offset},
                                             (job.end - job.start) * job.stride);
    }
}

void BufferUploader::recordPostCopyBarriers(CommandWorker &worker) {
    recordBarriers(worker, RenderBufferAccessBit::READ,
                   RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE | RenderBarrierStage::COPY);
}

} // namespace Prism
