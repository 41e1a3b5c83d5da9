#include "route.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "audit.h"
#include "decision.h"
#include "launch.h"
#include "notify.h"
#include "progress.h"
#include "sha256_digest.h"
#include "support.h"
#include "viewer.h"

namespace webrelay {

namespace whitelist = fwhub::whitelist;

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

constexpr const char *kUsage =
    "usage: webrelay URL\n"
    "Opens URL in firefox when a whitelist lists it, else hands it to the\n"
    "newest running remote-browser viewer or starts fernwatchviewer with it.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// Starts the program, then prints the run's last progress line as always.
// An address whose program cannot start is lost: that is an error, told on
// standard error and in the outcome, and the desktop learns it from the
// status.
int start(const Launch &launch, const char *called, RunOutcome &outcome) {
  const int error = start_in_background(launch);
  std::puts(called);
  if (error == 0) return 0;
  std::fflush(stdout);
  std::fprintf(stderr, "webrelay: cannot start %s: %s\n", launch.program.c_str(),
               std::strerror(error));
  outcome.lost_program = launch.program;
  outcome.lost_error = error;
  return 1;
}

// A list that exists but takes no part would otherwise change nothing
// without a word: its owner learns why on standard error and at the desktop.
void tell_refused_lists(const whitelist::Decision &decision, RunOutcome &outcome) {
  for (const whitelist::ConsultedList &list : decision.lists) {
    if (list.status != whitelist::ListStatus::kRefused) continue;
    std::fflush(stdout);
    std::fprintf(stderr, "webrelay: the whitelist %s takes no part: %s\n",
                 shown_on_stderr(*list.path).c_str(), shown_on_stderr(list.refusal).c_str());
    outcome.refused_lists.push_back({*list.path, list.refusal});
  }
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
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::strcmp(argv[1], "--version") == 0) {
    std::puts("webrelay " WEBRELAY_VERSION);
    return 0;
  }
  if (whitelist::is_refused_address(argv[1])) {
    std::fputs("webrelay: refusing an address that begins with '-'\n", stderr);
    return 2;
  }

  const std::vector<whitelist::List> lists = whitelist::webrelay_lists();
  const std::optional<std::string> &individual_path = lists[1].path;
  std::printf("Common whitelist path: %s\n", shown(*lists[0].path).c_str());
  std::printf("Individual whitelist path: %s\n", individual_path
                                                     ? shown(*individual_path).c_str()
                                                     : "(none, HOME is not set or not absolute)");

  UniqueFd viewer = connect_to_viewer();

  const std::string url = whitelist::held_address(argv[1]);
  if (argv[1][url.size()] != '\0') {
    std::fflush(stdout);
    std::fprintf(stderr,
                 "webrelay: the address is longer than %zu bytes; it was cut to %zu bytes\n",
                 whitelist::kMaxAddressBytes, url.size());
  }
  std::printf("URL: %s\n", shown(url).c_str());
  const Launch viewer_launch{"fernwatchviewer", {"-initialurl", url}};
  const Launch browser_launch{"firefox", {url}};
  std::printf("Command to open Viewer: %s\n", shown(viewer_launch.display_text()).c_str());
  std::printf("Command to open local Browser: %s\n", shown(browser_launch.display_text()).c_str());

  // The lists' progress is printed while the decision is taken.
  // The record names the version of the deciding list by its digest, taken
  // of the bytes as they are read; a site without the record hashes nothing.
  whitelist::Sha256Digester digester;
  const whitelist::Decision decision = whitelist::decide(url, lists, whitelist::progress_echo(),
                                                         is_audit_enabled() ? &digester : nullptr);
  RunOutcome outcome;
  outcome.url = url;
  outcome.local = decision.local();
  tell_refused_lists(decision, outcome);
  if (decision.local()) {
    viewer.reset();  // the viewer sees a connection without an address
    const int status = start(browser_launch, "Command to open local browser called.", outcome);
    const Listing listing{*decision.deciding_list().path, decision.deciding->line,
                          decision.deciding_list().digest};
    record_route(status == 0 ? Route::kLocal : Route::kLocalFailed, url, &listing);
    tell_the_desktop(outcome);
    return status;
  }
  outcome.viewer_refused = static_cast<bool>(viewer);
  if (viewer && send_url_to_viewer(std::move(viewer), url)) {
    std::puts("Viewer and Socket were already open. URL sent to existing socket.");
    record_route(Route::kHanded, url);
    tell_the_desktop(outcome);
    return 0;
  }
  const int status =
      start(viewer_launch, "Command to open Viewer with initial URL called.", outcome);
  record_route(status == 0 ? Route::kStarted : Route::kViewerFailed, url);
  tell_the_desktop(outcome);
  return status;
}

}  // namespace webrelay
