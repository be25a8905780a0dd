/*
 * Reserves rdram_reserve_size bytes of address space for guest memory and opens only the first
 * rdram_writable_size bytes for reading and writing.
 */
#include "osemu/rdram.h"

#include "platform/memory.h"

namespace osemu {

uint8_t* reserve_rdram() {
    void* base = vurk::platform::reserve_address_space(rdram_reserve_size);
    if (base == nullptr) {
        return nullptr;
    }
    if (!vurk::platform::make_read_write(base, rdram_writable_size)) {
        // A failed protect releases the reservation before returning null.
        vurk::platform::release_address_space(base, rdram_reserve_size);
        return nullptr;
    }
    return static_cast<uint8_t*>(base);
}

bool release_rdram(uint8_t* rdram) {
    return vurk::platform::release_address_space(rdram, rdram_reserve_size);
}

}  // namespace osemu
