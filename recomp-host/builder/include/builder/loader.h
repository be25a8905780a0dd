#pragma once
// Loading a game library: its file name, handing it the host function table, accepting or
// refusing what it answers, and registering the accepted library's code as its class's payload.
// A library once loaded stays loaded for the process, refused or not.
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "builder/game_abi.h"

namespace vurk {

// "vurk2_game_<class>.<shared library extension>", without a folder.
std::string game_library_path(std::string_view code_class);

// The host function table a library is handed; the host's composition root owns it.
using HostFunctionTable = std::span<const vurk_host_function>;

// True when loaded, accepted and registered; otherwise false with one text in `error`, which is
// left alone on success. A table without exactly one entry per slot loads nothing.
bool load_game_library(const std::filesystem::path& library, std::string_view code_class, HostFunctionTable host,
                       std::string& error);

// The last accepted descriptor, or null.
const GameDescriptor* loaded_game_descriptor();

// Gives the library the runtime's section load-address table, when it asked for it. On the boot
// thread, after the runtime has set up its sections and before any translated code runs.
void publish_section_table();

}  // namespace vurk
