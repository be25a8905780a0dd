// A real RDRAM block for tests, reserved as the runtime reserves it.
#pragma once

#include <gtest/gtest.h>

#include "osemu/rdram.h"

struct TestRdram {
    TestRdram() : base(osemu::reserve_rdram()) {
        if (base == nullptr) ADD_FAILURE() << "cannot reserve RDRAM for the test";
    }
    ~TestRdram() {
        if (base != nullptr) osemu::release_rdram(base);
    }
    TestRdram(const TestRdram&) = delete;
    TestRdram& operator=(const TestRdram&) = delete;

    uint32_t& word(uint32_t guest) const { return osemu::rdram_word(base, guest); }
    uint8_t& byte(uint32_t guest) const { return osemu::rdram_byte(base, guest); }

    uint8_t* base;
};
