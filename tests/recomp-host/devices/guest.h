#pragma once
// A test RDRAM of the 8 MiB the hooks accept, guest registers in their sign-extended form, and
// guest bytes read and written under the byte-order rule.
#include <cstdint>
#include <cstring>
#include <vector>

#include "osemu/rdram.h"
#include "recomp.h"

namespace vurk::test {

inline gpr reg(uint32_t value) { return static_cast<gpr>(static_cast<int64_t>(static_cast<int32_t>(value))); }

inline recomp_context context(uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint32_t sp = 0) {
    recomp_context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.r2 = 0x5A5A5A5A;  // a hook that sets no result leaves this
    ctx.r4 = reg(a0);
    ctx.r5 = reg(a1);
    ctx.r6 = reg(a2);
    ctx.r7 = reg(a3);
    ctx.r29 = reg(sp);
    return ctx;
}

class GuestMemory {
public:
    static constexpr uint32_t kSize = 8u << 20;
    GuestMemory() : bytes_(kSize, 0) {}

    uint8_t* rdram() { return bytes_.data(); }
    const std::vector<uint8_t>& raw() const { return bytes_; }

    uint8_t& byte(uint32_t guest) { return osemu::rdram_byte(bytes_.data(), guest); }
    uint32_t& word(uint32_t guest) { return osemu::rdram_word(bytes_.data(), guest); }
    void put(uint32_t guest, const std::vector<uint8_t>& data) {
        for (size_t i = 0; i < data.size(); ++i) byte(guest + static_cast<uint32_t>(i)) = data[i];
    }
    std::vector<uint8_t> get(uint32_t guest, size_t length) {
        std::vector<uint8_t> out(length);
        for (size_t i = 0; i < length; ++i) out[i] = byte(guest + static_cast<uint32_t>(i));
        return out;
    }

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace vurk::test
