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

// The absolute parts of `path` (PATH's value; null when unset), in their
// order, joined by ':'; kDefaultProgramPath when it has none. Empty, '.' and
// relative parts are dropped: they name the current folder, which may be
// another user's (/tmp).
std::string absolute_path_parts(const char *path);

// Where the program named `name` lies: the first file of that name that may
// be run, in absolute_path_parts(path). On failure, an error number for the
// first candidate of that name that could not be run: EISDIR for a folder,
// EACCES for a file that may not be run; ENOENT when there is none.
struct FoundProgram {
  std::string path;
  int error = 0;
};
FoundProgram find_program(std::string_view name, const char *path);

// The environment `env` (NAME=value entries) for a started program: each
// PATH holds only absolute_path_parts() of its value, so that neither the
// program nor the helpers it runs come from the current folder.
std::vector<std::string> program_environment(const char *const *env);

// True when fd is a pipe or a socket: a reader at its other end waits for
// every writer to close it.
bool holds_a_reader(int fd);

// Starts the program (found with find_program() in PATH) detached into its
// own session, with program_environment(), with default signal dispositions and an empty signal
// mask, and does not wait for it. It does not hold the caller: its standard input is /dev/null, and
// so are its standard output and error where ours are pipes or sockets (a terminal or a file
// stays), so that a reader of our output sees its end when we end. Returns 0, or the error number
// when it could not be started.
int start_in_background(const Launch &launch);

}  // namespace webrelay
