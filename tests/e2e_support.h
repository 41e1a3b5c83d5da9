// The end-to-end harness: a private desktop in which the built webrelay runs
// with fake programs on PATH and test viewers listening below /tmp.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "handles.h"

namespace e2e {

// How a fake firefox or fernwatchviewer was started.
struct Launch {
  std::string program;
  std::vector<std::string> args;
  std::vector<int> fds;  // descriptors open in the started program
  // What its standard input, output and error are: "null", "pipe",
  // "socket", "tty", "file", "closed" or "other".
  std::vector<std::string> stdio;
  bool session_leader = false;
  bool sigmask_empty = false;
  bool sigpipe_default = false;
};

struct RunResult {
  bool exited = false;
  int status = -1;
  std::string output;  // standard output
  std::string errors;  // standard error
};

// A started process, killed and reaped when its owner goes before wait()
// collected it: a test that fails half-way leaves nothing running.
class ChildProcess {
 public:
  ChildProcess() = default;
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ChildProcess(ChildProcess &&other) noexcept : pid_(std::exchange(other.pid_, -1)) {}
  ChildProcess &operator=(ChildProcess &&other) noexcept;
  ChildProcess(const ChildProcess &) = delete;
  ChildProcess &operator=(const ChildProcess &) = delete;
  ~ChildProcess() { stop(); }

  explicit operator bool() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  // Waits for the process to end and gives its wait status.
  int wait();
  // Kills the process and waits for it.
  void stop();

 private:
  pid_t pid_ = -1;
};

// What a program that ran to its end left.
struct ProgramRun {
  int status = -1;     // exit status, -1 when it did not exit
  std::string output;  // standard output and error together
};

// Runs argv (argv[0] a full path) with exactly the environment env and waits
// for it, at most `timeout`; a program still running then is killed and the
// test fails. The output goes to the file output_path: programs that webrelay
// starts keep its standard output, and a pipe would stay open while they run.
ProgramRun run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       const std::string &output_path,
                       std::chrono::seconds timeout = std::chrono::seconds(60));

// A webrelay process that runs while the test acts.
struct Running {
  ChildProcess process;
  fwhub::UniqueFd out;  // its standard output
  fwhub::UniqueFd err;  // its standard error
};

// A viewer stand-in: a stream socket listening at path.
class TestViewer {
 public:
  explicit TestViewer(std::string path, int backlog = 16);
  ~TestViewer();
  TestViewer(const TestViewer &) = delete;
  TestViewer &operator=(const TestViewer &) = delete;

  const std::string &path() const { return path_; }
  // Accepts every connection already made, reads each to its end and
  // returns what each carried, in order. Does not wait for new ones.
  std::vector<std::string> take_connections();
  // Accepts one pending connection and closes it at once; false when none.
  bool accept_and_close();
  // Stops listening and leaves the entry behind: a stale socket.
  void close_listener();
  int listener() const { return listener_.get(); }

 private:
  std::string path_;
  fwhub::UniqueFd listener_;
};

// Leaves a socket entry at path that nobody listens on.
void make_stale_socket(const std::string &path);
// Sets the modification time of path (a link itself, not its target).
void set_mtime(const std::string &path, std::time_t when);
// True when an entry (of any kind, links not followed) exists at path.
bool entry_exists(const std::string &path);

// Fixture: each test gets a fresh tmpfs on /tmp and an empty /etc/webrelay in
// a private mount namespace, a HOME, and a PATH whose firefox and
// fernwatchviewer record how they were started. Skips unless root.
class DesktopTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs webrelay with args (argv[1]...) and waits for it.
  RunResult run_webrelay(const std::vector<std::string> &args);
  // Starts webrelay without waiting; finish() collects it.
  Running start_webrelay(const std::vector<std::string> &args);
  RunResult finish(Running &running);

  // The launches recorded so far.
  std::vector<Launch> launches() const;
  // Waits (a few seconds at most) until count launches are recorded.
  std::vector<Launch> wait_for_launches(std::size_t count) const;

  void write_common_whitelist(const std::string &content);
  void write_individual_whitelist(const std::string &content);

  // The runs started from now on wait where they open a whitelist for
  // reading, through the preloaded hooks (tests/run_hooks.c), until
  // release_list() lets them go on.
  void hold_at_list(const std::string &hooks_library);
  void release_list();

  // A desktop of the test's own: scratch XDG homes and system folders that
  // hold only the desktop entry (copied from entry_file into the user's data
  // folder, or the system's when system_wide), webrelay on PATH as the
  // entry's Exec names it, and a DISPLAY, without which xdg-open asks for no
  // MIME defaults (nothing connects to it).
  void use_scratch_desktop(const std::string &entry_file, bool system_wide);

  std::string scratch_;  // below $TMPDIR, not /tmp
  std::string home_;
  std::string bin_;
  std::string records_;
  // Environment of the run, "NAME=value" each; tests may change it.
  std::vector<std::string> env_;
  // Placed before the program, e.g. {"valgrind", "--error-exitcode=99"}.
  std::vector<std::string> wrapper_;
};

// Splits a program's output into its lines (without line ends).
std::vector<std::string> lines_of(const std::string &text);

}  // namespace e2e
