// One run of the redirector: where an address goes.
#pragma once

namespace webrelay {

// Gives standard output a larger buffer when it is not a terminal, where
// nobody reads the progress line by line. Call before anything is printed.
void buffer_progress_output();

// The whole run: routes argv[1] and returns the exit status: 0 for a routed
// address (and for --help and --version), 1 when the program that should
// take the address cannot be started, 2 for a call without a usable address.
int run(int argc, char **argv);

}  // namespace webrelay
