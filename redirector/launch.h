// Starting the browser or the viewer in the background.
#pragma once

#include <string>
#include <vector>

#include "handles.h"

namespace webrelay {

struct Launch {
  std::string program;            // looked up through PATH
  std::vector<std::string> args;  // passed directly, never through a shell
  // The program and its arguments joined by single blanks, for the progress
  // output only.
  std::string display_text() const;
};

// Gives a program started with `attributes` default handling of every signal
// and an empty mask, whatever the desktop handed to us; a new session also
// detaches it from ours.
void reset_signals(fwhub::SpawnAttributes &attributes, bool new_session);

// Starts the program detached into its own session, with default signal
// dispositions and an empty signal mask, and does not wait for it. Returns 0,
// or the error number when it could not be started.
int start_in_background(const Launch &launch);

}  // namespace webrelay
