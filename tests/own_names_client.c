/*
 * A C client that defines functions of its own under some of the library's
 * public names, each giving a wrong answer and counting its calls. The
 * library must answer as it always does and never call them: its own code
 * uses its internal names. Usage: own_names_client SCRATCH_DIR
 */
#define _POSIX_C_SOURCE 200809L /* setenv */

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <wchar.h>

#include <fwhub/support.h>

/* Counts every call that reached one of the client's definitions below. main requires zero at the
   end, so a library call made through a public name, rather than its internal one, shows up here. */
static int own_calls = 0;

/* Reports every path as missing. If the library called this, get_user_config_path and
   get_putty_path would miss the files main writes. */
int file_exists(const char *path) {
  (void)path;
  ++own_calls;
  return 0;
}

/* Does nothing. A fatal condition routed here would let the process go on, and check_fatal_error
   would see no failing exit. */
void fatal_if(int condition, const wchar_t *message) {
  (void)condition;
  (void)message;
  ++own_calls;
}

char *lowercase_dup(const char *text) {
  (void)text;
  ++own_calls;
  return NULL;
}

char *skip_prefix(const char *text, const char *prefix) {
  (void)prefix;
  ++own_calls;
  return (char *)text;
}

char *get_config_value_from_file(const char *key, const char *path) {
  (void)key;
  (void)path;
  ++own_calls;
  return NULL;
}

char *find_file_in_dir(const char *directory, const char *name) {
  (void)directory;
  (void)name;
  ++own_calls;
  return NULL;
}

/* Failed checks. main exits with 1 when any check failed. */
static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    fprintf(stderr, "FAIL: %s\n", what);
    ++failures;
  }
}

/* Any failure to create, write or close the file ends the run with status 2, which keeps setup
   errors apart from failed checks (status 1). */
static void write_file(const char *path, const char *text) {
  FILE *file = fopen(path, "w");
  if (file == NULL || fputs(text, file) < 0 || fclose(file) != 0) {
    fprintf(stderr, "cannot write %s\n", path);
    exit(2);
  }
}

/* A null result counts as a mismatch, so a lookup that found nothing fails its check instead of
   reaching strcmp. */
static int same(const char *text, const char *expected) {
  return text != NULL && strcmp(text, expected) == 0;
}

/* A fatal error still ends the process with the library's report. */
static void check_fatal_error(void) {
  int out[2];
  if (pipe(out) != 0) exit(2);
  /* Flushed before fork so that text still buffered is not written a second time by the child. */
  fflush(stdout);
  const pid_t child = fork();
  if (child < 0) exit(2);
  if (child == 0) {
    dup2(out[1], STDOUT_FILENO);
    /* A null title must end the child with the library's report. _exit(0) is reached only if the
       call returned, and then the status check fails. */
    set_error_box_title(NULL);
    _exit(0);
  }
  /* Closing the parent's write end lets read return 0 once the child has exited. */
  close(out[1]);
  char report[256] = "";
  size_t length = 0;
  ssize_t got;
  /* Reads until end of file or until 255 bytes are in, keeping one byte for the terminator. */
  while (length < sizeof report - 1 &&
         (got = read(out[0], report + length, sizeof report - 1 - length)) > 0)
    length += (size_t)got;
  report[length] = '\0';
  close(out[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child) exit(2);
  check(WIFEXITED(status) && WEXITSTATUS(status) != 0,
        "set_error_box_title(NULL) does not end the process with a failure");
  /* 23 is the length of "Scherwiegender Fehler: ", so only the report's prefix is compared. */
  check(strncmp(report, "Scherwiegender Fehler: ", 23) == 0,
        "set_error_box_title(NULL) does not print the library's report");
}

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const char *scratch = argv[1];
  if (mkdir(scratch, 0700) != 0 && errno != EEXIST) return 2;
  char path[4096];

  /* The per-user configuration below HOME. */
  setenv("HOME", scratch, 1);
  snprintf(path, sizeof path, "%s/.vnc", scratch);
  if (mkdir(path, 0700) != 0 && errno != EEXIST) return 2;
  char config[4096];
  snprintf(config, sizeof config, "%s/.vnc/fwhub.vnc", scratch);
  write_file(config, "Host = relay.example.net\n");
  check(same(get_user_config_path(), config), "get_user_config_path() misses the user's file");
  char *host = get_config_value("host");
  check(same(host, "relay.example.net"), "get_config_value(\"host\") misses the value");
  free(host);
  check(same(get_server_name(), "relay.example.net"), "get_server_name() misses the value");

  /* A whitelist given by path, and one found in the viewer's directory. */
  char list[4096];
  snprintf(list, sizeof list, "%s/list.txt", scratch);
  write_file(list, "www.example.com/*\n");
  check(is_in_url_whitelist("HTTPS://www.Example.com/page", list) == 1,
        "is_in_url_whitelist() misses a listed address");
  check(is_in_url_whitelist("https://www.example.community/", list) == 0,
        "is_in_url_whitelist() matches an address not listed");
  /* The backslash is part of the name. On this system the file is an entry beside the scratch
     folder, named after it. */
  snprintf(path, sizeof path, "%s\\url whitelist.txt", scratch);
  write_file(path, "www.example.com/*\n");
  setenv("APPDATA", scratch, 1);
  check(is_in_any_url_whitelist("https://www.example.com/page", scratch) == 1,
        "is_in_any_url_whitelist() misses the viewer directory's list");

  /* The tool locator in the installation directory. */
  setenv("FWHUB_INSTALLPATH", scratch, 1);
  snprintf(path, sizeof path, "%s\\putty.exe", scratch);
  write_file(path, "");
  check(same(get_putty_path(), path), "get_putty_path() misses the installed program");

  check_fatal_error();
  /* Counts only calls made in this process. Calls inside the forked child change the child's copy
     of own_calls, not this one. */
  check(own_calls == 0, "the library called a function of the client's");
  /* Unlike the host value, which main freed itself, the other lookup results above were used
     without free. */
  free_cached_values();
  if (failures == 0) puts("own_names_client: the library kept its own names");
  return failures == 0 ? 0 : 1;
}
