// Keeps GPU buffers filled from CPU arrays. submit() sizes the targets on the caller's thread and
// hands the byte copies into the staging buffers to a "Prism Buffer" thread; after wait() the
// caller records the barriers and the copies on its own command list and executes it.
//
// The data behind every job must stay valid and unchanged until wait() returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lattice/render_interface.h"

namespace Prism {

struct CommandWorker;

// Where one job's buffers live; owned by the caller and reused from frame to frame.
struct BufferUploadTarget {
    std::unique_ptr<lattice::RenderBuffer> uploadBuffer;
    std::unique_ptr<lattice::RenderBuffer> buffer;
    std::vector<std::unique_ptr<lattice::RenderBufferFormattedView>> views;
    uint64_t capacity = 0;
};

struct BufferUploadJob {
    const void *data = nullptr;
    uint64_t start = 0;
    uint64_t end = 0;
    uint64_t stride = 0;
    lattice::RenderBufferFlags bufferFlags = 0;
    std::vector<lattice::RenderFormat> viewFormats;
    BufferUploadTarget *target = nullptr;

    bool hasWork() const { return start < end && data != nullptr; }
};

class BufferUploader {
public:
    explicit BufferUploader(lattice::RenderDevice *device);
    BufferUploader(const BufferUploader &) = delete;
    BufferUploader &operator=(const BufferUploader &) = delete;
    ~BufferUploader();

    void submit(CommandWorker &worker, const std::vector<BufferUploadJob> &jobs);
    void wait();
    void recordPreCopyBarriers(CommandWorker &worker);
    void recordCopies(CommandWorker &worker);
    void recordPostCopyBarriers(CommandWorker &worker);

private:
    void threadLoop();
    void recordBarriers(CommandWorker &worker, lattice::RenderBufferAccess access, lattice::RenderBarrierStages stages);

    std::thread thread_;
    bool running_ = true;
    bool busy_ = false;
    std::mutex jobMutex_;
    std::mutex doneMutex_;
    std::condition_variable workCondition_;
    std::condition_variable doneCondition_;
    lattice::RenderDevice *device_;
    std::vector<BufferUploadJob> jobs_;
};

} // namespace Prism
