#pragma once
// The code class that runs in this process: its translated code handed to the runtime and its
// game-symbol addresses made current. One class per process.
namespace vurk {

struct VersionInfo;
struct GameSymbolAddresses;

// Ends the process with 2 when the class has no payload or symbols, or another class is active.
void activate_code_class(const VersionInfo& row);
const VersionInfo* active_version();
const VersionInfo* active_version_record();
const GameSymbolAddresses* active_symbol_addresses();
// "--tv" when given, else the active release's TV type; only after activation.
int current_tv_type();

}  // namespace vurk
