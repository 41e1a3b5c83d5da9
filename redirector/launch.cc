/*
 * Starts a program in the background. find_program searches only the absolute parts of PATH, and
 * program_environment gives the child a PATH cut down the same way. start_in_background fills
 * spawn attributes (through reset_signals) and file actions, then makes one posix_spawn call that
 * reads them.
 */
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
  // sigfillset covers every signal, so any signal the desktop set to ignored goes back to its
  // default in the child; the two setters take effect only with the matching flags set below.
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

std::string absolute_path_parts(const char *path) {
  std::string absolute;
  // A null PATH is read as empty, which has no absolute part and so yields kDefaultProgramPath;
  // for example "bin::/usr/bin:." gives "/usr/bin".
  for (std::string_view rest = path != nullptr ? path : "";;) {
    const std::size_t colon = rest.find(':');
    const std::string_view part = rest.substr(0, colon);
    if (part.starts_with('/')) {
      if (!absolute.empty()) absolute += ':';
      absolute += part;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return absolute.empty() ? kDefaultProgramPath : absolute;
}

FoundProgram find_program(std::string_view name, const char *path) {
  const std::string parts = absolute_path_parts(path);
  // Stays ENOENT until some candidate exists, and only the first existing candidate's reason is
  // kept: a folder /usr/bin/x followed by a non-executable /bin/x reports EISDIR.
  FoundProgram found{{}, ENOENT};
  for (std::string_view rest = parts;;) {
    const std::size_t colon = rest.find(':');
    std::string candidate(rest.substr(0, colon));
    candidate += '/';
    candidate += name;
    struct stat status {};
    if (stat(candidate.c_str(), &status) == 0) {
      const int error = S_ISDIR(status.st_mode) ? EISDIR : EACCES;
      if (S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) return {candidate, 0};
      if (found.error == ENOENT) found.error = error;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return found;
}

std::vector<std::string> program_environment(const char *const *env) {
  std::vector<std::string> result;
  for (; env != nullptr && *env != nullptr; ++env) {
    const std::string_view entry = *env;
    // Only an entry that begins exactly with "PATH=" is rewritten, and *env + 5 skips that prefix;
    // an empty "PATH=" becomes the default path.
    if (entry.starts_with("PATH="))
      result.push_back("PATH=" + absolute_path_parts(*env + 5));
    else
      result.emplace_back(entry);
  }
  return result;
}

bool holds_a_reader(int fd) {
  struct stat status {};
  // A failing fstat, as on a closed descriptor, counts as no reader, so that descriptor is left as
  // it is.
  return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

int start_in_background(const Launch &launch) {
  const FoundProgram program = find_program(launch.program, std::getenv("PATH"));
  // When no runnable file is found, it returns find_program's error number before flushing or
  // spawning anything.
  if (program.error != 0) return program.error;
  // The program writes to the same standard output: ours goes first.
  std::fflush(stdout);
  // Its own session: it outlives us and a closing terminal.
  fwhub::SpawnAttributes attributes;
  reset_signals(attributes, /*new_session=*/true);
  // Without /dev/null (an empty /dev in a sandbox) the descriptors stay as
  // they are: closed, the program's first file would take their numbers.
  fwhub::SpawnFileActions actions;
  // O_CLOEXEC keeps this descriptor out of the child; the copies that dup2 makes onto 0, 1 and 2
  // do not carry the flag.
  const fwhub::UniqueFd null(open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null) {
    posix_spawn_file_actions_adddup2(actions.get(), null.get(), STDIN_FILENO);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO})
      if (holds_a_reader(fd)) posix_spawn_file_actions_adddup2(actions.get(), null.get(), fd);
  }

  std::vector<char *> argv;
  argv.reserve(launch.args.size() + 2);
  // argv[0] is the name as given, not the path that was found.
  argv.push_back(const_cast<char *>(launch.program.c_str()));
  for (const std::string &arg : launch.args) argv.push_back(const_cast<char *>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> env = program_environment(environ);
  std::vector<char *> envp;
  envp.reserve(env.size() + 1);
  // envp points into the strings of env, so env must stay alive until posix_spawn returns.
  for (std::string &entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  return posix_spawn(&pid, program.path.c_str(), actions.get(), attributes.get(), argv.data(),
                     envp.data());
}

}  // namespace webrelay
