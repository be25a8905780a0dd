// Walks the game's display lists in RDRAM, handing each 64-bit command to the handler the active
// microcode's record holds for its opcode, and raw RDP command ranges through the raw-RDP record.
#pragma once

#include <cstdint>

#include "prism/display_list.h"
#include "prism/gbi.h"

namespace Prism {

class DisplayListProcessor {
public:
    using TraceCallback = void (*)(void *userData, State *state, uint32_t address, uint32_t w0, uint32_t w1);

    State *state = nullptr;
    GBIManager gbiManager;
    GBI *activeGBI = nullptr;
    uint8_t extendedOpcode = 0;
    GBIFunction extendedCallback = nullptr;
    // Called before every display-list command while set; read anew for each command.
    TraceCallback traceCallback = nullptr;
    void *traceUserData = nullptr;
    uint32_t lastTextAddress = 0;
    uint32_t lastDataAddress = 0;

    DisplayListProcessor();
    void setup(State *state);
    // Chooses the active record for a microcode pair; a new pair is identified once.
    void loadGBI(uint32_t textAddress, uint32_t dataAddress, bool taskStart);
    // Runs the list at first (RDRAM offset address) until a handler ends it.
    void processDisplayLists(uint32_t address, DisplayList *first);
    // Runs the raw RDP commands of [first, end); a command cut at end waits for the next range.
    void processRDPLists(uint32_t address, DisplayList *first, DisplayList *end);

private:
    // Without an identified microcode a list is skipped, said once per microcode pair.
    bool reportedNoMicrocode_ = false;
};

} // namespace Prism
