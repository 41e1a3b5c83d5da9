// Starting the browser or the viewer in the background.
#pragma once

#include <string>
#include <vector>

namespace webrelay {

struct Launch {
  std::string program;             // looked up through PATH
  std::vector<std::string> args;   // passed directly, never through a shell
  // The program and its arguments joined by single blanks, for the progress
  // output only.
  std::string display_text() const;
};

// Starts the program detached into its own session, with default signal
// dispositions and an empty signal mask, and does not wait for it. Returns
// false when it could not be started.
bool start_in_background(const Launch &launch);

}  // namespace webrelay
