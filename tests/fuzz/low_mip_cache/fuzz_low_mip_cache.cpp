// A pack's low-mip cache: every entry read and uploaded through a recording null device, whose
// buffers are real memory, and each accepted mip checked to lie inside the file.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "null_device.h"
#include "prism/low_mip_cache.h"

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
    device.log->clear();
    std::vector<Prism::LowMipCacheEntry> entries;
    std::string error;
    if (Prism::parseLowMipCache({data, size}, entries, error)) {
        for (const Prism::LowMipCacheEntry &entry : entries) {
            for (const Prism::LowMipCacheMip &mip : entry.mips) {
                if (mip.offset + mip.size > size) std::abort();
            }
        }
    }
    Prism::LowMipTextureMap textures;
    std::unique_ptr<lattice::RenderBuffer> upload;
    uint64_t total = 0;
    device.list->begin();
    (void)Prism::loadLowMipCache(device.device.get(), device.list.get(), data, size, upload, textures, total);
    device.list->end();
    return 0;
}
