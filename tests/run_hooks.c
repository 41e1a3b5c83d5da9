// Preloaded into webrelay by the end-to-end tests (LD_PRELOAD) to put
// another process's step at an exact point of the run, where a real desktop
// would need luck to hit it:
//
// WEBRELAY_HOOK_SWAP_ON_REFUSAL="FROM TO": when a connection is refused, FROM
//   is renamed over TO before connect() returns: a socket swapped in between
//   the refusal and the removal (once per run).
// WEBRELAY_HOOK_EXIT_AFTER=DIR: the run's exit waits (a few seconds at most)
//   until DIR holds an entry, before the C library writes out what standard
//   output still buffers.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

typedef int (*connect_function)(int, const struct sockaddr *, socklen_t);

int connect(int fd, const struct sockaddr *address, socklen_t length) {
  static int swapped = 0;
  const connect_function real = (connect_function)dlsym(RTLD_NEXT, "connect");
  const int result = real(fd, address, length);
  const int error = errno;
  const char *swap = getenv("WEBRELAY_HOOK_SWAP_ON_REFUSAL");
  if (result != 0 && error == ECONNREFUSED && swap != NULL && !swapped) {
    swapped = 1;
    char from[4096];
    snprintf(from, sizeof from, "%s", swap);
    char *to = strchr(from, ' ');
    if (to != NULL) {
      *to++ = '\0';
      if (rename(from, to) != 0) perror("run_hooks: rename");
    }
  }
  errno = error;
  return result;
}

static int holds_an_entry(const char *path) {
  DIR *dir = opendir(path);
  if (dir == NULL) return 0;
  int found = 0;
  for (const struct dirent *entry; !found && (entry = readdir(dir)) != NULL;)
    found = entry->d_name[0] != '.';
  closedir(dir);
  return found;
}

// Destructors run in exit() before the C library flushes its streams.
__attribute__((destructor)) static void wait_before_exit(void) {
  const char *dir = getenv("WEBRELAY_HOOK_EXIT_AFTER");
  if (dir == NULL) return;
  const struct timespec pause = {0, 10 * 1000 * 1000};
  for (int i = 0; i < 500 && !holds_an_entry(dir); ++i) nanosleep(&pause, NULL);
}
