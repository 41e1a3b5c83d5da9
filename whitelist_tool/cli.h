// The command line of webrelay-whitelist.
#pragma once

#include <cstdio>

namespace webrelay::whitelist_tool {

// Runs one command line and returns the exit status: for explain 0, for lint
// 0 (clean), 1 (warnings) or 2 (a file cannot be read); 2 for a usage error.
// The whitelists of explain are the redirector's: the common one and the one
// below HOME.
int run(int argc, char **argv, std::FILE *out, std::FILE *err);

}  // namespace webrelay::whitelist_tool
