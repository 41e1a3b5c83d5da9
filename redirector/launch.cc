#include "launch.h"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "handles.h"

extern char **environ;

namespace webrelay {

std::string Launch::display_text() const {
  std::string text = program;
  for (const std::string &arg : args) {
    text += ' ';
    text += arg;
  }
  return text;
}

bool start_in_background(const Launch &launch) {
  // The program writes to the same standard output: ours goes first.
  std::fflush(stdout);
  fwhub::SpawnAttributes attributes;
  // Its own session: it outlives us and a closing terminal. Default signal
  // handling and an empty mask, whatever the desktop handed to us.
  sigset_t all_signals;
  sigset_t no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  posix_spawnattr_setsigmask(attributes.get(), &no_signals);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char *> argv;
  argv.reserve(launch.args.size() + 2);
  argv.push_back(const_cast<char *>(launch.program.c_str()));
  for (const std::string &arg : launch.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  return posix_spawnp(&pid, launch.program.c_str(), nullptr, attributes.get(), argv.data(),
                      environ) == 0;
}

}  // namespace webrelay
