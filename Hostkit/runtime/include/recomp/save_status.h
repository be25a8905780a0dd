#pragma once
// Saves that did not land, told to the player: each save that failed keeps one short text until
// its next save lands, and the window title shows the latest of them. Any thread may report.
#include <cstdint>
#include <string>

namespace recomp {

// `save` names what was saved ("pak 1", "save file"); `text` is what the player reads, such as
// "pak 1 not saved: No space left on device".
void report_save_failure(const std::string& save, const std::string& text);
void report_save_landed(const std::string& save);
// The text of the latest failure still standing; empty when every save landed.
std::string save_failure_text();
// Moves on whenever the text may have changed, so the frame loop can look without locking.
uint64_t save_status_generation();

}  // namespace recomp
