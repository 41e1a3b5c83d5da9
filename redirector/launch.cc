#include "launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

FoundProgram find_program(std::string_view name, const char *path) {
  std::string_view parts = path != nullptr ? path : "";
  const auto absolute = [](std::string_view part) { return part.starts_with('/'); };
  bool any_absolute = false;
  for (std::string_view rest = parts; !any_absolute;) {
    const std::size_t colon = rest.find(':');
    any_absolute = absolute(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (!any_absolute) parts = kDefaultProgramPath;

  FoundProgram found{{}, ENOENT};
  for (;;) {
    const std::size_t colon = parts.find(':');
    const std::string_view part = parts.substr(0, colon);
    if (absolute(part)) {
      std::string candidate(part);
      candidate += '/';
      candidate += name;
      struct stat status {};
      if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
        if (access(candidate.c_str(), X_OK) == 0) return {std::move(candidate), 0};
        found.error = EACCES;
      }
    }
    if (colon == std::string_view::npos) break;
    parts.remove_prefix(colon + 1);
  }
  return found;
}

namespace {

// True when fd is a pipe or a socket: a reader at its other end waits for
// every writer to close it.
bool holds_a_reader(int fd) {
  struct stat status {};
  return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

}  // namespace

int start_in_background(const Launch &launch) {
  const FoundProgram program = find_program(launch.program, std::getenv("PATH"));
  if (program.error != 0) return program.error;
  // The program writes to the same standard output: ours goes first.
  std::fflush(stdout);
  // Its own session: it outlives us and a closing terminal.
  fwhub::SpawnAttributes attributes;
  reset_signals(attributes, /*new_session=*/true);
  // Without /dev/null (an empty /dev in a sandbox) the descriptors stay as
  // they are: closed, the program's first file would take their numbers.
  fwhub::SpawnFileActions actions;
  const fwhub::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null) {
    posix_spawn_file_actions_adddup2(actions.get(), null.get(), STDIN_FILENO);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
      if (holds_a_reader(fd)) posix_spawn_file_actions_adddup2(actions.get(), null.get(), fd);
  }

  std::vector<char *> argv;
  argv.reserve(launch.args.size() + 2);
  argv.push_back(const_cast<char *>(launch.program.c_str()));
  for (const std::string &arg : launch.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  return posix_spawn(&pid, program.path.c_str(), actions.get(), attributes.get(), argv.data(),
                     environ);
}

}  // namespace webrelay
