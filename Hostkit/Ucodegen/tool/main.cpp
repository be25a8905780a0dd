// Ucodegen [--list] <config.toml>: translates the game's RSP audio microcode into C++.
#include <cstdio>
#include <string>
#include <vector>

#include "ucodegen/tool.h"

int main(int argc, char** argv) {
    return ucodegen::run_ucodegen(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
