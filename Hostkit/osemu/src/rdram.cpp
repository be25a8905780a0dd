#include "osemu/rdram.h"

#include "platform_seam.h"

namespace osemu {

uint8_t* reserve_rdram() {
    void* base = platform_seam::reserve_address_space(rdram_reserve_size);
    if (base == nullptr) {
        return nullptr;
    }
    if (!platform_seam::make_read_write(base, rdram_writable_size)) {
        platform_seam::release_address_space(base, rdram_reserve_size);
        return nullptr;
    }
    return static_cast<uint8_t*>(base);
}

bool release_rdram(uint8_t* rdram) {
    return platform_seam::release_address_space(rdram, rdram_reserve_size);
}

}  // namespace osemu
