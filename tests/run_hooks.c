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
// WEBRELAY_HOOK_HOLD_AT_LIST=DIR: opening a whitelist for reading waits (a
//   minute at most) until DIR holds an entry: the run stays between its
//   viewer's connection and the hand-off.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

typedef int (*openat_function)(int, const char *, int, ...);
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

static int is_list_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return strcmp(slash != NULL ? slash + 1 : path, "URL_Whitelist.txt") == 0;
}

int openat(int folder, const char *path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list arguments;
    va_start(arguments, flags);
    mode = va_arg(arguments, mode_t);
    va_end(arguments);
  }
  const char *dir = getenv("WEBRELAY_HOOK_HOLD_AT_LIST");
  if (dir != NULL && !(flags & O_PATH) && is_list_name(path)) {
    const struct timespec pause = {0, 10 * 1000 * 1000};
    for (int i = 0; i < 6000 && !holds_an_entry(dir); ++i) nanosleep(&pause, NULL);
  }
  const openat_function real = (openat_function)dlsym(RTLD_NEXT, "openat");
  return real(folder, path, flags, mode);
}
