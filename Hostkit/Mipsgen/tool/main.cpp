// Mipsgen <host config.toml>: translates the game's MIPS code into C for the game library.
#include <cstdio>

#include "mipsgen/project.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: Mipsgen <host config.toml>\n");
        return 2;
    }
    return Mipsgen::run_mipsgen(argv[1]);
}
