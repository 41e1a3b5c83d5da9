// Stands in for firefox and fernwatchviewer in the end-to-end tests: records
// how it was started, then ends; with WEBRELAY_FAKE_HOLD set (a path), it
// first keeps its descriptors open for 5 seconds, as a browser that runs on
// does, and then makes that file.
//
// The record goes to $WEBRELAY_FAKE_RECORDS/<name>.<pid>: lines of
// "key value", then "args" and each argument followed by a NUL byte.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// What descriptor fd is: null, pipe, socket, tty, file, closed or other.
const char *kind_of(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0) return "closed";
  if (S_ISCHR(status.st_mode) && major(status.st_rdev) == 1 && minor(status.st_rdev) == 3)
    return "null";
  if (S_ISFIFO(status.st_mode)) return "pipe";
  if (S_ISSOCK(status.st_mode)) return "socket";
  if (isatty(fd) == 1) return "tty";
  if (S_ISREG(status.st_mode)) return "file";
  return "other";
}

}  // namespace

int main(int argc, char **argv) {
  const char *records = std::getenv("WEBRELAY_FAKE_RECORDS");
  if (records == nullptr) return 3;
  std::string name = argv[0];
  name = name.substr(name.rfind('/') + 1);

  std::string fds;
  if (DIR *dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
      if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
      fds += ' ';
      fds += entry->d_name;
    }
    closedir(dir);
  }
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  bool mask_empty = true;
  for (int signal = 1; signal < NSIG; ++signal)
    if (sigismember(&mask, signal) == 1) mask_empty = false;
  struct sigaction pipe_action {};
  sigaction(SIGPIPE, nullptr, &pipe_action);

  const std::string final_path = std::string(records) + "/" + name + "." + std::to_string(getpid());
  const std::string temp_path = final_path + ".part";
  FILE *out = std::fopen(temp_path.c_str(), "wb");
  if (out == nullptr) return 4;
  std::fprintf(out, "program %s\n", name.c_str());
  std::fprintf(out, "fds%s\n", fds.c_str());
  std::fprintf(out, "stdio %s %s %s\n", kind_of(0), kind_of(1), kind_of(2));
  std::fprintf(out, "session_leader %d\n", getsid(0) == getpid() ? 1 : 0);
  std::fprintf(out, "sigmask_empty %d\n", mask_empty ? 1 : 0);
  std::fprintf(out, "sigpipe_default %d\n", pipe_action.sa_handler == SIG_DFL ? 1 : 0);
  std::fputs("args\n", out);
  for (int i = 1; i < argc; ++i) {
    std::fputs(argv[i], out);
    std::fputc('\0', out);
  }
  std::fclose(out);
  // Appears whole or not at all.
  std::rename(temp_path.c_str(), final_path.c_str());
  if (const char *released = std::getenv("WEBRELAY_FAKE_HOLD")) {
    sleep(5);
    FILE *mark = std::fopen(released, "wb");
    if (mark != nullptr) std::fclose(mark);
  }
  return 0;
}
