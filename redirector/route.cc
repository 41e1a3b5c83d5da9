#include "route.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "launch.h"
#include "support.h"
#include "viewer.h"

namespace webrelay {

std::optional<std::string> get_individual_whitelist_path() {
  const char *home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::string(home) + "/.vnc/URL_Whitelist.txt";
}

bool is_whitelisted(const std::string &url, const std::optional<std::string> &individual_path) {
  if (file_exists(kCommonWhitelistPath) && is_in_url_whitelist(url.c_str(), kCommonWhitelistPath))
    return true;
  return individual_path && file_exists(individual_path->c_str()) &&
         is_in_url_whitelist(url.c_str(), individual_path->c_str());
}

namespace {

void open_standard_descriptors() {
  // A desktop may start us with standard output (or input, or error) closed.
  // The next descriptor opened would then take its number, and the progress
  // lines would be written into the viewer's socket in front of the address.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number is fd itself.
    const int null = open("/dev/null", O_RDWR);
    if (null != fd && null >= 0) close(null);
  }
}

// Standard output may be a pipe whose reader has gone: writing the progress
// must not end the run before the address is routed. Blocked rather than
// ignored: the programs we start get an empty mask and default handling of
// every signal (launch.cc), so neither reaches them.
void survive_a_closed_output() {
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  sigprocmask(SIG_BLOCK, &pipe_signal, nullptr);
}

}  // namespace

void buffer_progress_output() {
  // A long whitelist prints two lines per entry; in blocks of 4 KiB the
  // writes cost an eighth of the check. A terminal keeps its line buffering.
  static char buffer[16 * 1024];
  if (isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

int run(int argc, char **argv) {
  open_standard_descriptors();
  survive_a_closed_output();
  // Checked before anything is searched, connected or started: a viewer must
  // not see a connection for a call that carries no address.
  if (argc < 2 || argv[1] == nullptr) {
    std::fputs("usage: webrelay URL\n", stderr);
    return 2;
  }
  // A browser would read such an argument as an option; no web address
  // begins with '-'.
  if (argv[1][0] == '-') {
    std::fputs("webrelay: refusing an address that begins with '-'\n", stderr);
    return 2;
  }

  const std::optional<std::string> individual_path = get_individual_whitelist_path();
  std::printf("Common whitelist path: %s\n", kCommonWhitelistPath);
  std::printf("Individual whitelist path: %s\n",
              individual_path ? individual_path->c_str() : "(none, HOME is not set)");

  UniqueFd viewer = connect_to_viewer();

  const std::string url(argv[1], strnlen(argv[1], kMaxUrlLength));
  std::printf("URL: %s\n", url.c_str());
  const Launch viewer_launch{"fernwatchviewer", {"-initialurl", url}};
  const Launch browser_launch{"firefox", {url}};
  std::printf("Command to open Viewer: %s\n", viewer_launch.display_text().c_str());
  std::printf("Command to open local Browser: %s\n", browser_launch.display_text().c_str());

  if (is_whitelisted(url, individual_path)) {
    viewer.reset();  // the viewer sees a connection without an address
    start_in_background(browser_launch);
    std::puts("Command to open local browser called.");
  } else if (viewer && send_url_to_viewer(std::move(viewer), url)) {
    std::puts("Viewer and Socket were already open. URL sent to existing socket.");
  } else {
    start_in_background(viewer_launch);
    std::puts("Command to open Viewer with initial URL called.");
  }
  return 0;
}

}  // namespace webrelay
