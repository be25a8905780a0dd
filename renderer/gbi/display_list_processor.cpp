/*
 * Walks display lists in RDRAM and RDP command ranges, handing each command to a handler. loadGBI
 * identifies the microcode's command table from the task's text and data addresses, and keeps it
 * until either address changes. processDisplayLists sends each command through that table, or
 * through the extended handler when the command's opcode equals the enabled extended opcode.
 * processRDPLists walks raw RDP ranges by each command's length, and keeps a command that is split
 * across two ranges in the RDP's partial buffer. setup must supply the State before any other
 * call.
 */
#include "prism/display_list_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "prism/rdp.h"
#include "prism/rsp.h"
#include "prism/state.h"

namespace Prism {

// The extended handler is fetched from the GBI manager once, at construction, and serves every
// walk.
DisplayListProcessor::DisplayListProcessor() { extendedCallback = gbiManager.extendedCommandHandler(); }

void DisplayListProcessor::setup(State *newState) { state = newState; }

void DisplayListProcessor::loadGBI(uint32_t textAddress, uint32_t dataAddress, bool taskStart) {
    if (!taskStart) {
        // A load in the middle of a task flushes the work queued under the previous microcode
        // before the table may change.
        state->flush();
    }
    // Keeps 24 address bits on an 8-byte boundary: 0x80123457 becomes 0x123450.
    textAddress &= 0xFFFFF8u;
    dataAddress &= 0xFFFFF8u;
    // Identification runs only when an address changes; the same pair of addresses reuses the
    // cached table.
    if (textAddress != lastTextAddress || dataAddress != lastDataAddress) {
        activeGBI = gbiManager.identify(state->rdram, state->rdramSize, textAddress, dataAddress);
        if (activeGBI != nullptr) {
            // On a failed identification the RSP keeps its last table, but activeGBI stays null,
            // so lists are skipped.
            state->rsp->setGBI(activeGBI);
        }
        lastTextAddress = textAddress;
        lastDataAddress = dataAddress;
        // A new microcode may also fail to be identified, so the warning may be printed once more.
        reportedNoMicrocode_ = false;
    }
    if (activeGBI != nullptr) {
        // A task start and a mid-task load each take their own reset function, and either may be
        // absent.
        const GBIResetFunction reset = taskStart ? activeGBI->taskReset : activeGBI->loadReset;
        if (reset != nullptr) {
            reset(state);
        }
    }
}

void DisplayListProcessor::processDisplayLists(uint32_t address, DisplayList *first) {
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCounter++;
    // Framebuffers changed in RDRAM are reloaded before any command can read them.
    state->reloadModifiedFramebuffers();
    if (first == nullptr) {
        state->displayListTimer.end();
        return;
    }
    if (activeGBI == nullptr) {
        // Without a command table nothing in the list can be read; the caller still raises the
        // SP interrupt, so the game goes on.
        if (!reportedNoMicrocode_) {
            std::fprintf(stderr, "[prism] no microcode identified, display list at 0x%08X skipped\n", address);
            std::fflush(stderr);
            // The warning is printed once per change of microcode addresses, not once per list.
            reportedNoMicrocode_ = true;
        }
        state->displayListTimer.end();
        return;
    }
    const uint8_t *rdram = state->rdram;
    // A list that never ends would walk out of RDRAM; it ends at the last whole command instead.
    const DisplayList *rdramEnd = reinterpret_cast<const DisplayList *>(rdram + (state->rdramSize & ~7u));
    DisplayList *cursor = first;
    while (cursor < rdramEnd) {
        if (traceCallback != nullptr) {
            // The trace receives offsets into RDRAM, not host pointers.
            const uint32_t commandAddress = uint32_t(reinterpret_cast<const uint8_t *>(cursor) - rdram);
            traceCallback(traceUserData, state, commandAddress, cursor->w0, cursor->w1);
        }
        const uint32_t op = cursor->w0 >> 24;
        // This is checked before the table, so an enabled extended opcode takes over the
        // microcode's own command with that number.
        if (extendedOpcode != 0 && op == extendedOpcode) {
            extendedCallback(state, &cursor);
        } else if (const GBIFunction handler = activeGBI->handlers[op]; handler != nullptr) {
            // A handler may move the cursor past the commands it consumes, or to one command
            // before a branch target, since the walk adds one afterwards; setting the cursor to
            // null ends the walk.
            handler(state, &cursor);
        }
        if (cursor == nullptr) {
            break;
        }
        cursor++;
    }
    // Checked first, so an overflow is reported instead of the RDRAM message.
    if (state->returnStackOverflowed) {
        std::fprintf(stderr, "[prism] display list at 0x%08X calls more than %zu lists deep, walk ended\n", address,
                     State::ReturnStackDepth);
        std::fflush(stderr);
    } else if (cursor != nullptr) {
        std::fprintf(stderr, "[prism] display list at 0x%08X left RDRAM, walk ended\n", address);
        std::fflush(stderr);
    }
    // A walk that was cut short leaves its callers' returns behind; the next list must not return
    // into them.
    state->returnStack.clear();
    state->returnStackOverflowed = false;
    state->displayListTimer.end();
}

void DisplayListProcessor::processRDPLists(uint32_t address, DisplayList *first, DisplayList *end) {
    state->displayListTimer.start();
    state->displayListAddress = address;
    state->displayListCounter++;
    state->reloadModifiedFramebuffers();
    RDP &rdp = *state->rdp;
    const GBI *record = rdp.commandRecord;
    auto &partial = rdp.partialCommand;
    // An empty or reversed range does nothing and leaves any held partial command for a later
    // range.
    if (first == nullptr || end == nullptr || first >= end) {
        state->displayListTimer.end();
        return;
    }

    // A command cut at the end of the previous range completes first.
    if (partial.bytesMissing != 0) {
        const size_t available = size_t(reinterpret_cast<uint8_t *>(end) - reinterpret_cast<uint8_t *>(first));
        // Takes only what is missing: with 8 bytes missing and 24 available, 8 are copied and the
        // walk starts 8 bytes into the range.
        const uint32_t count = uint32_t(std::min<size_t>(partial.bytesMissing, available));
        std::memcpy(partial.buffer + partial.bytesHeld, first, count);
        first = reinterpret_cast<DisplayList *>(reinterpret_cast<uint8_t *>(first) + count);
        // The range was still too short, so its bytes join the buffer and the command waits for
        // the next range.
        if (count < partial.bytesMissing) {
            partial.bytesHeld += count;
            partial.bytesMissing -= count;
            state->displayListTimer.end();
            return;
        }
        DisplayList *temporary = reinterpret_cast<DisplayList *>(partial.buffer);
        // Uses the same 0x3F slot mask as the loop below, applied to the held bytes.
        const uint32_t slot = partial.buffer[3] & 0x3F;
        if (record != nullptr && record->handlers[slot] != nullptr) {
            record->handlers[slot](state, &temporary);
        }
        partial.bytesHeld = 0;
        partial.bytesMissing = 0;
    }

    DisplayList *cursor = first;
    while (cursor != nullptr && cursor < end) {
        // RDP opcodes use 6 bits, so a top byte of 0xE4 falls in slot 0x24.
        const uint32_t slot = (cursor->w0 >> 24) & 0x3F;
        // An extended command advances the cursor by one command.
        uint32_t length = 1;
        if (extendedOpcode != 0 && slot == extendedOpcode) {
            extendedCallback(state, &cursor);
        } else {
            // commandLengths counts in 8-byte commands.
            length = rdp.commandLengths[slot];
            const size_t remaining = size_t(end - cursor);
            // A command that runs past end is held: a four-command slot with two commands left
            // stores 16 bytes and waits for 16 more.
            if (length > remaining) {
                const uint32_t held = uint32_t(remaining * sizeof(DisplayList));
                std::memcpy(partial.buffer, cursor, held);
                partial.bytesHeld = held;
                partial.bytesMissing = length * uint32_t(sizeof(DisplayList)) - held;
                break;
            }
            if (record != nullptr && record->handlers[slot] != nullptr) {
                // The handler gets a copy of the cursor, so the length table alone decides how far
                // the walk advances.
                DisplayList *temporary = cursor;
                record->handlers[slot](state, &temporary);
            }
        }
        // Only the extended handler can null the real cursor here.
        if (cursor == nullptr) {
            break;
        }
        cursor += length;
    }
    state->displayListTimer.end();
}

} // namespace Prism
