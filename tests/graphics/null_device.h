// A recording null device for tests that drive the graphics layer without a GPU. Every creation
// and every recorded command is appended, as one text line, to the log shared by all objects of
// the device, so a test can check what a caller asked of the GPU. Buffers hold real memory, so
// uploads through map() can be read back.
//
// Log lines are the call name followed by its scalar arguments, for example
// "createBuffer 256 2 1", "drawInstanced 3 1 0 0", "setFramebuffer 64x64" or
// "executeCommandLists 1". Buffers and textures log their destruction ("destroyBuffer 256",
// "destroyTexture 32x16"), so a test sees when a retired object really goes.
//
// Submissions complete when their fence is waited for, through the same retire queue the Vulkan
// back end uses.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lattice/render_interface.h"

namespace lattice {

class NullLog {
public:
    void add(std::string line);
    std::vector<std::string> lines() const;
    // Lines that start with `prefix`.
    size_t count(const std::string &prefix) const;
    void clear();
    // While set, every submission fails as a driver would refuse it: the device status turns to
    // SUBMIT_FAILED and the fences given with it never signal.
    void setSubmitsFail(bool fail);
    bool submitsFail() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    bool submitsFail_ = false;
};

// A device named "Null Device" with the given capabilities; `log` receives every call.
std::unique_ptr<RenderInterface> CreateNullInterface(std::shared_ptr<NullLog> log,
                                                     const RenderDeviceCapabilities &capabilities = {});

} // namespace lattice
