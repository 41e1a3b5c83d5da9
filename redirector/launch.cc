#include "launch.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

extern char **environ;

namespace webrelay {

SpawnAttributes::SpawnAttributes(bool new_session) {
  posix_spawnattr_init(&value_);
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(&value_, &all_signals);
  posix_spawnattr_setsigmask(&value_, &no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&value_, flags);
}

SpawnAttributes::~SpawnAttributes() { posix_spawnattr_destroy(&value_); }

std::string Launch::display_text() const {
  std::string text = program;
  for (const std::string &arg : args) {
    text += ' ';
    text += arg;
  }
  return text;
}

int start_in_background(const Launch &launch) {
  // The program writes to the same standard output: ours goes first.
  std::fflush(stdout);
  // Its own session: it outlives us and a closing terminal.
  const SpawnAttributes attributes(/*new_session=*/true);

  std::vector<char *> argv;
  argv.reserve(launch.args.size() + 2);
  argv.push_back(const_cast<char *>(launch.program.c_str()));
  for (const std::string &arg : launch.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  return posix_spawnp(&pid, launch.program.c_str(), nullptr, attributes.get(), argv.data(),
                      environ);
}

}  // namespace webrelay
