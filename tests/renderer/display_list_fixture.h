// A State, a processor and a 64 MiB RDRAM image, with no access past its end, for walking display
// lists written by the builder.
// Microcode is identified through a test database of synthetic segments, as in a real run; every
// walk goes through a trace that records the commands and stops a walk that never ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/dl_builder.h"
#include "prism/display_list_processor.h"
#include "prism/microcode_database.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

struct TracedCommand {
    uint32_t address;
    uint32_t w0;
    uint32_t w1;
    bool operator==(const TracedCommand &) const = default;
};

class DisplayListFixture : public ::testing::Test {
public:
    static constexpr uint32_t RdramSize = 64u << 20;
    static constexpr uint32_t WalkLimit = 100000;
    static constexpr size_t GuardSize = 64u << 10;

    uint8_t *rdram = nullptr;
    uint32_t miRegister = 0;
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    Prism::MicrocodeDatabase database;
    std::unique_ptr<Prism::State> state;
    DlbBuilder b{};
    std::vector<TracedCommand> trace;

    DisplayListFixture();
    ~DisplayListFixture() override;

    // Writes a synthetic microcode of this build into RDRAM, registers its rows in the test
    // database (with every microcode registered before) and loads it for a task.
    void useMicrocode(const char *build);
    // The text and data addresses of the microcode registered n-th.
    static uint32_t textAddress(uint32_t n) { return 0x00100000u + n * 0x4000u; }
    static uint32_t dataAddress(uint32_t n) { return 0x00102000u + n * 0x4000u; }

    // Walks the list at address; false when the watchdog stopped it.
    bool run(uint32_t address);
    Prism::DisplayList *at(uint32_t address) { return reinterpret_cast<Prism::DisplayList *>(rdram + address); }
    Prism::Workload &workload() { return state->workload(); }

private:
    std::string rows_;
    uint32_t microcodeCount_ = 0;
};
