// Starting the browser or the viewer in the background.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handles.h"

namespace webrelay {

struct Launch {
  std::string program;            // looked up with find_program()
  std::vector<std::string> args;  // passed directly, never through a shell
  // The program and its arguments joined by single blanks, for the progress
  // output only.
  std::string display_text() const;
};

// Gives a program started with `attributes` default handling of every signal
// and an empty mask, whatever the desktop handed to us; a new session also
// detaches it from ours.
void reset_signals(fwhub::SpawnAttributes &attributes, bool new_session);

// Searched when PATH has no absolute part.
inline constexpr const char *kDefaultProgramPath = "/usr/bin:/bin";

// Where the program named `name` lies: the first file of that name that may
// be run, in the absolute parts of `path` (PATH's value; null when unset).
// Empty, '.' and relative parts are passed over: they name the current
// folder, which may be another user's (/tmp). With no absolute part,
// kDefaultProgramPath is searched. On failure, the error number that
// posix_spawnp would give: EACCES when a file was found that may not be
// run, else ENOENT.
struct FoundProgram {
  std::string path;
  int error = 0;
};
FoundProgram find_program(std::string_view name, const char *path);

// Starts the program (found with find_program() in PATH) detached into its
// own session, with default signal dispositions and an empty signal mask,
// and does not wait for it. It does not hold the caller: its standard input
// is /dev/null, and so are its standard output and error where ours are
// pipes or sockets (a terminal or a file stays), so that a reader of our
// output sees its end when we end. Returns 0, or the error number when it
// could not be started.
int start_in_background(const Launch &launch);

}  // namespace webrelay
