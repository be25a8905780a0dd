// Display lists from the game's RDRAM: byte 0 picks a microcode family (or the raw RDP command
// record), the rest is the start of a small RDRAM whose list at offset 0 is walked through every
// handler. A watchdog on the walk stops lists that loop; then the frame is closed by a full sync.
#include <cstdint>
#include <cstring>
#include <vector>

#include "prism/display_list_processor.h"
#include "prism/gbi.h"
#include "prism/gbi_families.h"
#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"
#include "prism/workload.h"

namespace {

constexpr std::uint32_t RdramSize = 0x10000;
constexpr std::uint32_t CommandLimit = 20000;

struct Runaway {};

void noInterruptCheck() {}

void watchdog(void *user, Prism::State *, std::uint32_t, std::uint32_t, std::uint32_t) {
    if (++*static_cast<std::uint32_t *>(user) > CommandLimit) {
        throw Runaway{};
    }
}

using Setup = void (*)(Prism::GBI *);
constexpr Setup Families[] = {&Prism::F3D::setup,   &Prism::F3DGE::setup,  &Prism::F3DPD::setup,
                              &Prism::F3DWR::setup, &Prism::F3DEX::setup,  &Prism::F3DEX2::setup,
                              &Prism::F3DZEX2::setup, &Prism::L3DEX2::setup, &Prism::S2DEX::setup,
                              &Prism::S2DEX2::setup};
constexpr std::size_t FamilyCount = sizeof(Families) / sizeof(Families[0]);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    std::vector<std::uint8_t> rdram(RdramSize, 0);
    std::memcpy(rdram.data(), data + 1, std::min<std::size_t>(size - 1, RdramSize));
    std::uint32_t mi = 0;
    Prism::WorkloadQueue queue;
    Prism::DisplayListProcessor processor;
    Prism::State state(rdram.data(), RdramSize, &mi, &noInterruptCheck);
    Prism::StateContext context;
    context.processor = &processor;
    context.workloadQueue = &queue;
    state.setup(context);
    processor.setup(&state);
    state.rdp->commandRecord = processor.gbiManager.getRDP();
    std::uint32_t commands = 0;
    processor.traceCallback = &watchdog;
    processor.traceUserData = &commands;

    const std::size_t choice = data[0] % (FamilyCount + 1);
    try {
        if (choice == FamilyCount) {
            auto *first = reinterpret_cast<Prism::DisplayList *>(rdram.data());
            processor.processRDPLists(0, first, first + RdramSize / 8);
        } else {
            Prism::GBI record;
            Prism::RDPCommands::setup(&record, true);
            Families[choice](&record);
            processor.activeGBI = &record;
            state.rsp->reset();
            state.rsp->setGBI(&record);
            if (record.taskReset != nullptr) {
                record.taskReset(&state);
            }
            processor.processDisplayLists(0, reinterpret_cast<Prism::DisplayList *>(rdram.data()));
            processor.activeGBI = nullptr;
        }
    } catch (const Runaway &) {
    }
    state.fullSync();
    return 0;
}
