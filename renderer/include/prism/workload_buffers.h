// The GPU side of a workload: a buffer per uploaded list, the two transform lists, and the
// buffers the RSP vertex processing writes. They only grow, by half again each time, so a
// workload that keeps its size reallocates nothing.
#pragma once

#include <cstdint>
#include <memory>

#include "lattice/render_interface.h"
#include "prism/buffer_uploader.h"
#include "prism/workload.h"

namespace Prism {

struct ProcessBuffer {
    std::unique_ptr<lattice::RenderBuffer> buffer;
    uint64_t capacity = 0;
    uint64_t used = 0;
};

// Below `bytes`, the holder gets a new buffer of ((bytes * 3 / 2) + 255) rounded down to 256,
// made readable and writable by shaders, and its used counter restarts.
void ensureBufferCapacity(lattice::RenderDevice &device, ProcessBuffer &holder, uint64_t bytes,
                          lattice::RenderBufferFlags flags);

struct WorkloadBuffers {
    enum ProcessBufferIndex : uint32_t {
        ProcessedPositions,
        ProcessedTexcoords,
        ProcessedColors,
        WorldPositions,
        WorldNormals,
        WorldVelocities,
        VertexTestFaceIndices,
        ProcessBufferCount
    };

    BufferUploadTarget lists[UploadJobCount];
    BufferUploadTarget viewProjTransforms;
    BufferUploadTarget worldTransforms;
    // Filled where the workload is rendered: by the State's render to RAM, or the frame workers.
    BufferUploadTarget gpuTiles;
    ProcessBuffer process[ProcessBufferCount];
};

} // namespace Prism
