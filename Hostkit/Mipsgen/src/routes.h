// Routes of the host configuration: how a translated game function hands over to a slot of the
// host function table, checked against the calling form each slot has in the game ABI.
#pragma once

#include <string>
#include <toml++/toml.h>
#include <vector>

#include "mipsgen/context.h"
#include "mipsgen/project.h"

namespace Mipsgen {

// Reads the [[route]] blocks; false with the reason when one is malformed, names an unknown
// slot or form, or asks a slot for a form it does not have.
bool parse_routes(const toml::table& config, const std::string& where, std::vector<Route>& routes, std::string& error);

// Makes the function call its slot in the route's form.
void apply_route(const Route& route, Function& function);

// The declarations routed code needs, for the generated header.
std::string host_table_declarations();

} // namespace Mipsgen
