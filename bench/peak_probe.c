/* Loaded with LD_PRELOAD into one program: when the program ends, writes its
 * own peak resident set size (VmHWM, in KiB) to the file that
 * WEBRELAY_PEAK_FILE names. The programs that it starts are not measured:
 * the probe takes itself out of the environment that they inherit. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char report_path[4096];

__attribute__((constructor)) static void probe_start(void) {
  const char *path = getenv("WEBRELAY_PEAK_FILE");
  if (path != NULL && strlen(path) < sizeof report_path) strcpy(report_path, path);
  unsetenv("LD_PRELOAD");
  unsetenv("WEBRELAY_PEAK_FILE");
}

__attribute__((destructor)) static void probe_end(void) {
  if (report_path[0] == '\0') return;
  FILE *status = fopen("/proc/self/status", "re");
  if (status == NULL) return;
  char line[256];
  long peak_kib = -1;
  while (fgets(line, sizeof line, status) != NULL) {
    if (strncmp(line, "VmHWM:", 6) == 0) peak_kib = strtol(line + 6, NULL, 10);
  }
  fclose(status);
  FILE *report = fopen(report_path, "we");
  if (report == NULL) return;
  fprintf(report, "%ld\n", peak_kib);
  fclose(report);
}
