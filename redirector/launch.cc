#include "launch.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

extern char **environ;

namespace webrelay {

void reset_signals(fwhub::SpawnAttributes &attributes, bool new_session) {
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(attributes.get(), flags);
}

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
  fwhub::SpawnAttributes attributes;
  reset_signals(attributes, /*new_session=*/true);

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
