/*
 * Builds a 64 MiB RDRAM mapping with an inaccessible guard region after it, then wires the State,
 * processor and microcode database together and installs a trace callback that records every
 * walked command. The callback throws once the trace reaches WalkLimit entries, and run turns that
 * throw into a test failure instead of letting the walk go on. useMicrocode may be called
 * repeatedly: each call adds two rows and reloads every row so far.
 */
#include "display_list_fixture.h"

#include <xxhash.h>

#include <stdexcept>

#include "fixtures/microcode_segments.h"
#include "platform/memory.h"

namespace {

struct WalkRunaway {};

void noInterruptCheck() {}

void recordCommand(void *userData, Prism::State *, uint32_t address, uint32_t w0, uint32_t w1) {
    auto *trace = static_cast<std::vector<TracedCommand> *>(userData);
    // Checking before the push keeps the trace at WalkLimit entries at most; the throw unwinds out
    // of processDisplayLists to the catch in run.
    if (trace->size() >= DisplayListFixture::WalkLimit) {
        throw WalkRunaway{};
    }
    trace->push_back({address, w0, w1});
}

} // namespace

DisplayListFixture::DisplayListFixture() {
    // RDRAM is followed by address space without access, so a read or write past its end faults
    // at once instead of passing unseen.
    rdram = static_cast<uint8_t *>(vurk::platform::reserve_address_space(RdramSize + GuardSize));
    // Only the RDRAM part is made readable and writable; the guard region after it stays without
    // access.
    if (rdram == nullptr || !vurk::platform::make_read_write(rdram, RdramSize)) {
        throw std::runtime_error("cannot map the test RDRAM");
    }
    state = std::make_unique<Prism::State>(rdram, RdramSize, &miRegister, &noInterruptCheck);
    Prism::StateContext context;
    context.processor = &processor;
    context.workloadQueue = &queue;
    state->setup(context);
    processor.setup(state.get());
    processor.gbiManager.useDatabase(&database);
    state->rdp->commandRecord = processor.gbiManager.getRDP();
    processor.traceCallback = &recordCommand;
    processor.traceUserData = &trace;
    dlb_init(&b, rdram, RdramSize, 0x00200000);
}

DisplayListFixture::~DisplayListFixture() {
    // The State is built over this RDRAM, so it goes before the mapping is released.
    state.reset();
    vurk::platform::release_address_space(rdram, RdramSize + GuardSize);
}

void DisplayListFixture::useMicrocode(const char *build) {
    const uint32_t n = microcodeCount_++;
    const uint32_t textSize = 0x1000, dataSize = 0x800;
    // The seed depends on n, so each microcode gets distinct bytes and therefore distinct hashes.
    fixtures::writeMicrocodeSegment(rdram, textAddress(n), textSize, 0x1000u + n);
    fixtures::writeMicrocodeSegment(rdram, dataAddress(n), dataSize, 0x2000u + n);
    rows_ += fixtures::microcodeRow(true, textSize, XXH3_64bits(rdram + textAddress(n), textSize), {build});
    rows_ += fixtures::microcodeRow(false, dataSize, XXH3_64bits(rdram + dataAddress(n), dataSize), {build});
    // rows_ keeps every row added so far and the whole text is reloaded, so the count is two per
    // microcode registered.
    ASSERT_EQ(database.loadText(rows_, "test rows"), 2 * microcodeCount_);
    processor.loadGBI(textAddress(n), dataAddress(n), true);
    ASSERT_NE(processor.activeGBI, nullptr) << build;
}

bool DisplayListFixture::run(uint32_t address) {
    try {
        processor.processDisplayLists(address, at(address));
    } catch (const WalkRunaway &) {
        ADD_FAILURE() << "the walk from 0x" << std::hex << address << " ran past " << std::dec << WalkLimit
                      << " commands";
        return false;
    }
    return true;
}
