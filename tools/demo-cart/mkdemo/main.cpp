// mkdemo: the demo cartridge's builder. "script" writes a class's main linker script, "standin"
// the graphics microcode stand-in's source; "build" lays out both ROMs from the linked ELF files
// and writes the demo's resources tree.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cartridge.h"
#include "link_script.h"
#include "output.h"
#include "standin.h"

namespace {

// Status 2 marks a usage fault, as opposed to 1 for a failed command.
int usage() {
    std::fputs("usage: mkdemo script <class> <out.ld>\n"
               "       mkdemo standin <out.S>\n"
               "       mkdemo build <out dir> <resources dir> config=<vurk2.host.toml> us=<main.elf>,<menu.elf>,<intro.elf>,<results.elf>\n"
               "                    eu=<main.elf>,<menu.elf>,<intro.elf>,<results.elf>\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Drops the program name.
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[0] == "script") {
            demo::write_file(args[2], demo::main_link_script(args[1]));
            return 0;
        }
        if (args.size() == 2 && args[0] == "standin") {
            demo::write_file(args[1], demo::standin_assembly(demo::make_standin()));
            return 0;
        }
        if (args.size() >= 4 && args[0] == "build") {
            demo::BuildRequest request;
            request.out_dir = args[1];
            request.resources = args[2];
            // Every argument after the two directories is either the host configuration or a class
            // argument, which parse_class_argument may reject by throwing.
            for (std::size_t i = 3; i < args.size(); ++i) {
                if (args[i].starts_with("config="))
                    request.host_config = args[i].substr(7);
                else
                    request.classes.push_back(demo::parse_class_argument(args[i]));
            }
            // A build without config= is refused before any file is read.
            if (request.host_config.empty()) return usage();
            demo::build_demo(request);
            return 0;
        }
        return usage();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mkdemo: %s\n", e.what());
        return 1;
    }
}
