// Starting the browser or the viewer in the background.
#pragma once

#include <spawn.h>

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

// Spawn attributes that give a started program default handling of every
// signal and an empty mask, whatever the desktop handed to us; a new session
// also detaches it from ours.
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool new_session);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes &) = delete;
  SpawnAttributes &operator=(const SpawnAttributes &) = delete;
  const posix_spawnattr_t *get() const { return &value_; }

 private:
  posix_spawnattr_t value_;
};

// File actions of a spawn, released with the object.
class SpawnFileActions {
 public:
  SpawnFileActions() { posix_spawn_file_actions_init(&value_); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&value_); }
  SpawnFileActions(const SpawnFileActions &) = delete;
  SpawnFileActions &operator=(const SpawnFileActions &) = delete;
  posix_spawn_file_actions_t *get() { return &value_; }

 private:
  posix_spawn_file_actions_t value_;
};

// Starts the program detached into its own session, with default signal
// dispositions and an empty signal mask, and does not wait for it. Returns 0,
// or the error number when it could not be started.
int start_in_background(const Launch &launch);

}  // namespace webrelay
