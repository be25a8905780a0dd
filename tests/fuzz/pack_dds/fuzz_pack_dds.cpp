// A replacement image that claims to be a DDS: its header decoded, its mips laid out and copied
// into the upload buffer of a recording null device, whose buffers are real memory.
#include <cstdint>
#include <memory>
#include <string>

#include "null_device.h"
#include "prism/replacement_image.h"

namespace {

struct Device {
    std::shared_ptr<lattice::NullLog> log = std::make_shared<lattice::NullLog>();
    std::unique_ptr<lattice::RenderInterface> renderInterface = lattice::CreateNullInterface(log);
    std::unique_ptr<lattice::RenderDevice> device = renderInterface->createDevice();
    std::unique_ptr<lattice::RenderCommandQueue> queue = device->createCommandQueue(lattice::RenderCommandListType::COPY);
    std::unique_ptr<lattice::RenderCommandList> list = queue->createCommandList();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static Device device;
    // PNG files go to stb_image, which has fuzzers of its own; only DDS files are read here.
    if (size >= 4 && data[0] == 0x89) return 0;
    device.log->clear();
    std::unique_ptr<lattice::RenderBuffer> upload;
    std::string error;
    device.list->begin();
    (void)Prism::decodeReplacementTexture(device.device.get(), device.list.get(), {data, size}, upload, &error);
    device.list->end();
    return 0;
}
