// The command line of webrelay-whitelist.
#pragma once

#include <cstdio>

namespace webrelay::whitelist_tool {

// Runs one command line and returns the exit status: for explain 0 (2 when
// the file of --whitelist cannot be read); for diff 0 (the lists agree), 1
// (they differ) or 2 (a file cannot be read); for lint 0 (no errors), 1
// (errors, or with --strict warnings) or 2 (a file cannot be read); for
// status 0 (every list that exists takes part) or 1; 0 for
// --help and --version; 2 for a usage error. Addresses that the command
// reads come from in. The whitelists of explain without --whitelist are the
// redirector's: the common one and the one below HOME. Every line written to
// err begins with "webrelay-whitelist: ".
int run(int argc, char **argv, std::FILE *in, std::FILE *out, std::FILE *err);

// The same, reading addresses from standard input.
int run(int argc, char **argv, std::FILE *out, std::FILE *err);

}  // namespace webrelay::whitelist_tool
