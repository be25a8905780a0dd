#pragma once
// Puts the one mod context of the process behind the runtime's mod services.

namespace recomp::mods {

class ModContext;

// The process-wide context, created on first use and kept until the process ends.
ModContext& global_mod_context();
// Hands the runtime services that answer from the global context.
void install_mod_services();

}  // namespace recomp::mods
