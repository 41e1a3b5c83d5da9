/*
 * Implements the end-to-end harness: it spawns webrelay and other programs with chosen descriptors
 * and environment, gathers their output, and reads back how the fake programs were started.
 * DesktopTest::SetUp builds each test's private namespace and a tmpfs scratch tree holding home,
 * bin and records. start_webrelay hands pipes to webrelay and finish drains them before reaping
 * it, so a test calls start_webrelay then finish, or run_webrelay for both. TestViewer listens on
 * a non-blocking Unix socket whose already-arrived connections take_connections drains, and
 * launches parses the record files the fake programs leave in records_.
 */
#include "e2e_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "test_util.h"

namespace fs = std::filesystem;

namespace e2e {
namespace {

// Bound on how long finish waits for both pipes to reach their end; past it the run is killed and
// the test fails.
constexpr auto kRunTimeout = std::chrono::seconds(60);

// At most sizeof sun_path - 1 bytes are copied, so the zeroed last byte keeps sun_path terminated;
// a longer path is cut and the socket is bound at the cut name.
sockaddr_un address_of(const std::string &path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
  return address;
}

// On failure the test is marked failed but the descriptor is still returned; take_connections
// treats an empty listener as having no connections.
fwhub::UniqueFd listen_at(const std::string &path, int backlog) {
  // Non-blocking: the test collects what has arrived and never waits.
  fwhub::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  const sockaddr_un address = address_of(path);
  if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      listen(fd.get(), backlog) != 0) {
    ADD_FAILURE() << "cannot listen at " << path << ": " << std::strerror(errno);
  }
  return fd;
}

// A pipe as two owned ends; false, and a test failure, when none is made.
bool make_pipe(fwhub::UniqueFd &read_end, fwhub::UniqueFd &write_end) {
  int ends[2];
  // O_CLOEXEC keeps the harness's own ends out of every program it spawns; only the dup2 copies
  // made in the child reach webrelay.
  if (pipe2(ends, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed: " << std::strerror(errno);
    return false;
  }
  read_end.reset(ends[0]);
  write_end.reset(ends[1]);
  return true;
}

// Stops at end of stream or at the first failing read; either way the text gathered so far is the
// result.
std::string read_all(int fd) {
  std::string text;
  char buffer[8192];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

Launch parse_record(const std::string &text) {
  Launch launch;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line == "args") break;
    const std::size_t blank = line.find(' ');
    const std::string key = line.substr(0, blank);
    const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (key == "program") launch.program = value;
    if (key == "session_leader") launch.session_leader = value == "1";
    if (key == "sigmask_empty") launch.sigmask_empty = value == "1";
    if (key == "sigpipe_default") launch.sigpipe_default = value == "1";
    if (key == "stdio") {
      // Runs while p <= size, so "a b" gives "a" and "b", and an empty value still gives one empty
      // entry.
      for (std::size_t p = 0; p <= value.size();) {
        const std::size_t q = std::min(value.find(' ', p), value.size());
        launch.stdio.push_back(value.substr(p, q - p));
        p = q + 1;
      }
    }
    if (key == "fds") {
      std::size_t p = 0;
      while (p < value.size()) {
        std::size_t q = value.find(' ', p);
        if (q == std::string::npos) q = value.size();
        launch.fds.push_back(std::stoi(value.substr(p, q - p)));
        p = q + 1;
      }
    }
  }
  // Each argument ends with a NUL byte, so an argument may hold spaces or line feeds unchanged.
  while (pos < text.size()) {
    const std::size_t end = text.find('\0', pos);
    launch.args.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return launch;
}

}  // namespace

// The process this object owned is killed and reaped before the other's is taken over, and the
// other is left at -1 so its destructor does nothing.
ChildProcess &ChildProcess::operator=(ChildProcess &&other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
  }
  return *this;
}

// Gives status 0 when nothing is owned; pid_ becomes -1 whatever waitpid returned, so a later stop
// or destructor never waits a second time.
int ChildProcess::wait() {
  int status = 0;
  if (pid_ > 0) waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

// A second call does nothing, as wait has left pid_ at -1.
void ChildProcess::stop() {
  if (pid_ > 0) kill(pid_, SIGKILL);
  wait();
}

// Standard input is /dev/null, standard output truncates output_path and 2 is made a copy of 1, so
// both streams share one file; descriptors from 3 up are closed.
ProgramRun run_program(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                       const std::string &output_path, std::chrono::seconds timeout) {
  fwhub::SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), 1, output_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(actions.get(), 1, 2);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  std::vector<char *> args;
  std::vector<char *> envp;
  for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
  envp.push_back(nullptr);
  ProgramRun run;
  pid_t pid = 0;
  // posix_spawn does not search PATH, so args[0] must be a full path.
  if (posix_spawn(&pid, args[0], actions.get(), nullptr, args.data(), envp.data()) != 0) {
    run.output = "cannot start " + argv[0];
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  pid_t ended = 0;
  // Polls every 20 ms with WNOHANG until the child is reaped or the deadline passes; ended stays 0
  // only while it still runs.
  while ((ended = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (ended == 0) {
    ADD_FAILURE() << argv[0] << " did not finish in time";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  // A run ended by a signal, including the kill above, keeps status -1.
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  run.output = testutil::read_file(output_path);
  return run;
}

// listener_ is declared after path_ and so initialized after it; listen_at reads path_, which this
// order requires.
TestViewer::TestViewer(std::string path, int backlog)
    : path_(std::move(path)), listener_(listen_at(path_, backlog)) {}

TestViewer::~TestViewer() = default;

// The listener is non-blocking, so accept4 fails once no connection is pending, which ends the
// loop.
std::vector<std::string> TestViewer::take_connections() {
  std::vector<std::string> received;
  if (!listener_) return received;
  for (;;) {
    const fwhub::UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) break;
    // The sender has finished before we look: read to the end.
    received.push_back(read_all(connection.get()));
  }
  return received;
}

bool TestViewer::accept_and_close() {
  const fwhub::UniqueFd connection(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return static_cast<bool>(connection);
}

void TestViewer::close_listener() { listener_.reset(); }

void make_stale_socket(const std::string &path) {
  // The listener closes at once; its entry stays behind.
  listen_at(path, 1);
}

void set_mtime(const std::string &path, std::time_t when) {
  const timespec times[2] = {{when, 0}, {when, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    ADD_FAILURE() << "cannot set the time of " << path;
}

bool entry_exists(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// A final '\n' adds no empty line; "a\n\nb" gives "a", "", "b".
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

// The process enters the private namespace only once; later tests in the same process get a fresh
// /tmp by remount and an emptied /etc/webrelay.
void DesktopTest::SetUp() {
  if (!testutil::can_use_mount_namespace())
    GTEST_SKIP() << "end-to-end tests need root to make a private mount namespace";
  static bool entered = false;
  if (!entered) {
    ASSERT_TRUE(testutil::enter_private_etc_webrelay()) << "cannot make a private namespace";
    entered = true;
  } else {
    ASSERT_TRUE(testutil::remount_private_tmp());
    for (const auto &entry : fs::directory_iterator("/etc/webrelay")) fs::remove_all(entry.path());
  }
  // The scratch folder goes below $TMPDIR, else the working directory, not below the namespace's
  // /tmp, which tests fill themselves.
  const char *base = std::getenv("TMPDIR");
  std::string pattern =
      (base != nullptr ? std::string(base) : fs::current_path().string()) + "/desktop-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  scratch_ = pattern;
  // The scratch tree lives outside the namespace's /tmp; a tmpfs of its own
  // keeps it private and lets each test start empty.
  ASSERT_EQ(mount("tmpfs", scratch_.c_str(), "tmpfs", 0, "mode=0755"), 0);
  home_ = scratch_ + "/home";
  bin_ = scratch_ + "/bin";
  records_ = scratch_ + "/records";
  for (const std::string &dir : {home_, bin_, records_}) fs::create_directories(dir);
  fs::create_directories(home_ + "/.vnc");
  // Whatever the umask: a list below a folder that others may write takes
  // no part.
  for (const std::string &dir : {scratch_, home_, home_ + "/.vnc"}) chmod(dir.c_str(), 0755);
  for (const char *name : {"firefox", "fernwatchviewer"})
    fs::create_symlink(WEBRELAY_FAKE_PROGRAM, bin_ + "/" + name);
  // env_ is the whole environment of each run; LC_ALL=C fixes the locale of the output the tests
  // compare.
  env_ = {"PATH=" + bin_ + ":/usr/bin:/bin", "HOME=" + home_, "WEBRELAY_FAKE_RECORDS=" + records_,
          "LC_ALL=C"};
}

// scratch_ is empty when SetUp skipped or failed before making it. MNT_DETACH lets the unmount
// succeed even while something still uses the tmpfs, after which the emptied mount point is
// removed.
void DesktopTest::TearDown() {
  if (scratch_.empty()) return;
  umount2(scratch_.c_str(), MNT_DETACH);
  rmdir(scratch_.c_str());
}

// When wrapper_ is set, its first word is what is spawned and webrelay's path becomes one of its
// arguments.
Running DesktopTest::start_webrelay(const std::vector<std::string> &args) {
  Running running;
  // The write ends go to webrelay; ours close when this function returns.
  fwhub::UniqueFd out_write;
  fwhub::UniqueFd err_write;
  // Without both pipes the returned Running holds no process, and finish then reaps nothing.
  if (!make_pipe(running.out, out_write) || !make_pipe(running.err, err_write)) return running;
  std::vector<std::string> argv_strings = wrapper_;
  argv_strings.push_back(WEBRELAY_BINARY);
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // The char pointers point into argv_strings and env_strings, which must outlive the posix_spawn
  // call.
  for (std::string &arg : argv_strings) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = env_;
  std::vector<char *> envp;
  for (std::string &entry : env_strings) envp.push_back(entry.data());
  envp.push_back(nullptr);

  fwhub::SpawnFileActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), out_write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), err_write.get(), 2);
  // Only 0, 1 and 2 reach webrelay, whatever the test runner left open, so a
  // descriptor in a started program can only be webrelay's own leak.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  // A desktop may hand over blocked signals; the started programs must not
  // inherit them.
  fwhub::SpawnAttributes attributes;
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  posix_spawnattr_setsigmask(attributes.get(), &blocked);
  posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK);
  // POSIX_SPAWN_SETSIGMASK makes the child start with SIGUSR1 blocked, a mask the started programs
  // must not keep.
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], actions.get(), attributes.get(), argv.data(), envp.data());
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
    return running;
  }
  running.process = ChildProcess(pid);
  return running;
}

// Output ends only when every holder of a pipe's write end has closed it, webrelay and anything it
// started alike; reaping follows only after that.
RunResult DesktopTest::finish(Running &running) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + kRunTimeout;
  fwhub::UniqueFd *ends[2] = {&running.out, &running.err};
  pollfd fds[2] = {{running.out.get(), POLLIN, 0}, {running.err.get(), POLLIN, 0}};
  std::string *sinks[2] = {&result.output, &result.errors};
  int open_count = 2;
  while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
    // A poll timeout or interruption just loops back to the deadline check.
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        // A read of 0 or an error ends that pipe: our end is released and fd -1 makes poll skip
        // the entry.
        ends[i]->reset();
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  if (running.process) {
    // open_count above 0 here means the deadline passed with a pipe still open.
    if (open_count > 0) {
      ADD_FAILURE() << "webrelay did not finish in time";
      running.process.stop();
    } else {
      const int status = running.process.wait();
      result.exited = WIFEXITED(status);
      result.status = result.exited ? WEXITSTATUS(status) : -1;
    }
  }
  // Leaves the caller's Running empty, pipes included; the process is already reaped, so its
  // destructor does nothing.
  running = {};
  return result;
}

RunResult DesktopTest::run_webrelay(const std::vector<std::string> &args) {
  Running running = start_webrelay(args);
  return finish(running);
}

// Records still named .part are skipped as unfinished; the rest are parsed in file-name order.
std::vector<Launch> DesktopTest::launches() const {
  std::vector<std::string> names;
  for (const auto &entry : fs::directory_iterator(records_)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(".part")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<Launch> result;
  for (const std::string &name : names)
    result.push_back(parse_record(testutil::read_file(records_ + "/" + name)));
  return result;
}

// Rereads the records every 10 ms for up to 10 seconds and may return fewer than count.
std::vector<Launch> DesktopTest::wait_for_launches(std::size_t count) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<Launch> found = launches();
  while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    found = launches();
  }
  return found;
}

// The hold directory does not exist yet; release_list creates it. verify_asan_link_order=0 lets
// the preloaded library come before the ASan runtime.
void DesktopTest::hold_at_list(const std::string &hooks_library) {
  env_.push_back("LD_PRELOAD=" + hooks_library);
  env_.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  env_.push_back("WEBRELAY_HOOK_HOLD_AT_LIST=" + scratch_ + "/list-released");
}

void DesktopTest::release_list() {
  const std::string released = scratch_ + "/list-released";
  // mkdir fails when the directory already exists, so a test can release only once.
  ASSERT_EQ(mkdir(released.c_str(), 0700), 0) << std::strerror(errno);
  testutil::write_file(released + "/go", "");
}

// 0644 whatever the umask, so the list is not left out for being writable by others.
void DesktopTest::write_common_whitelist(const std::string &content) {
  testutil::write_file("/etc/webrelay/URL_Whitelist.txt", content);
  chmod("/etc/webrelay/URL_Whitelist.txt", 0644);
}

void DesktopTest::write_individual_whitelist(const std::string &content) {
  testutil::write_file(home_ + "/.vnc/URL_Whitelist.txt", content);
  chmod((home_ + "/.vnc/URL_Whitelist.txt").c_str(), 0644);
}

// Only the XDG variables here decide which folders are searched, so nothing outside scratch_ adds
// desktop entries or defaults.
void DesktopTest::use_scratch_desktop(const std::string &entry_file, bool system_wide) {
  for (const char *dir :
       {"data/applications", "config", "system-data/applications", "system-config"})
    fs::create_directories(scratch_ + "/" + dir);
  const std::string entries = system_wide ? "/system-data/applications" : "/data/applications";
  fs::copy_file(entry_file, scratch_ + entries + "/webrelay.desktop");
  fs::create_symlink(WEBRELAY_BINARY, bin_ + "/webrelay");
  env_.push_back("XDG_DATA_HOME=" + scratch_ + "/data");
  env_.push_back("XDG_CONFIG_HOME=" + scratch_ + "/config");
  env_.push_back("XDG_DATA_DIRS=" + scratch_ + "/system-data");
  env_.push_back("XDG_CONFIG_DIRS=" + scratch_ + "/system-config");
  env_.push_back("DISPLAY=:99");
}

}  // namespace e2e
