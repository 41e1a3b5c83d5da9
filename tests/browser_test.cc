// The local path with the real browser: Debian's firefox-esr runs headless in
// a PID and mount namespace of its own, and a loopback HTTP server of the
// test's own sees what it requests. Everything the browser starts ends with
// the namespace; nothing is ended by name.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e_support.h"
#include "handles.h"
#include "test_util.h"

namespace {

namespace fs = std::filesystem;
using e2e::ProgramRun;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

constexpr const char *kBrowser = "/usr/bin/firefox-esr";
constexpr const char *kNsenter = "/usr/bin/nsenter";
// A cold headless start takes a few seconds; a busy machine gets several times that.
constexpr auto kRequestTimeout = seconds(30);
constexpr auto kProgramTimeout = seconds(30);
// The namespace ends by itself after this, should the test never end it.
constexpr int kNamespaceLifetimeSeconds = 120;

using fwhub::UniqueFd;

// An HTTP server on a loopback address (127.0.0.1 unless told otherwise)
// that answers every request with a small page and records each request
// target exactly as it came over the wire.
class LoopbackServer {
 public:
  LoopbackServer() = default;
  ~LoopbackServer() { stop(); }
  LoopbackServer(const LoopbackServer &) = delete;
  LoopbackServer &operator=(const LoopbackServer &) = delete;

  // Listens on a free port; false with errno kept when that fails.
  bool start(in_addr_t host = INADDR_LOOPBACK) {
    listener_ = UniqueFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    wake_ = UniqueFd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(host);
    socklen_t length = sizeof address;
    if (listener_.get() < 0 || wake_.get() < 0 ||
        bind(listener_.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        listen(listener_.get(), 16) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
      return false;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  void stop() {
    if (!thread_.joinable()) return;
    const std::uint64_t one = 1;
    if (write(wake_.get(), &one, sizeof one) != sizeof one)
      ADD_FAILURE() << "cannot stop the server";
    thread_.join();
  }

  int port() const { return port_; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // Waits until count requests have come, or until timeout.
  std::vector<std::string> wait_for_requests(std::size_t count, steady_clock::duration timeout) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
    return requests_;
  }

 private:
  void serve() {
    std::map<int, std::string> pending;  // open connections and what they sent so far
    for (;;) {
      std::vector<pollfd> fds = {{wake_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      for (const auto &[fd, unused] : pending) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
      if (fds[0].revents != 0) break;
      if (fds[1].revents != 0) {
        int connection;
        while ((connection = accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0)
          pending[connection];
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        char buffer[16 * 1024];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        std::string &head = pending[fd];
        if (n > 0) head.append(buffer, static_cast<std::size_t>(n));
        const bool complete = head.find("\r\n\r\n") != std::string::npos;
        if (complete) answer(fd, head);
        if (complete || n <= 0 || head.size() > 1024 * 1024) {
          close(fd);
          pending.erase(fd);
        }
      }
    }
    for (const auto &[fd, unused] : pending) close(fd);
  }

  void answer(int fd, const std::string &head) {
    // "GET <target> HTTP/1.1": the target as the browser sent it.
    const std::string line = head.substr(0, head.find("\r\n"));
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(first < last ? line.substr(first + 1, last - first - 1) : line);
    }
    arrived_.notify_all();
    static constexpr char kResponse[] =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 24\r\n"
        "Connection: close\r\n\r\n<html><p>relayed</html>\n";
    // A browser that went away gets no page; its request is recorded all the same.
    [[maybe_unused]] const ssize_t written = write(fd, kResponse, sizeof kResponse - 1);
  }

  UniqueFd listener_;
  UniqueFd wake_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> requests_;
};

struct ProcessState {
  pid_t pid = 0;
  pid_t session = 0;
};

// The state of /proc/<pid>/stat in this process's numbering, or none when
// the process has gone.
std::optional<ProcessState> process_state(pid_t pid) {
  const std::string stat = testutil::read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  int group = 0;
  int session = 0;
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d %d %d", &state, &parent, &group, &session) !=
          4 ||
      state == 'Z')
    return std::nullopt;
  return ProcessState{pid, session};
}

[[noreturn]] void run_namespace_init(int ready_fd) {
  // The test's end ends the namespace, however the test ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // A /proc of the namespace's own; /dev/shm, where the browser may keep
  // shared memory, is private as /tmp already is.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0 ||
      mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
    _exit(1);
  const char ready = 1;
  if (write(ready_fd, &ready, 1) != 1) _exit(1);
  close(ready_fd);
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    // Processes whose parents ended come to us; collect them.
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec > kNamespaceLifetimeSeconds) _exit(0);
    poll(nullptr, 0, 50);
  }
}

// A PID and mount namespace whose first process only collects orphans. When
// it ends, the kernel ends every process in the namespace.
class BrowserNamespace {
 public:
  BrowserNamespace() = default;
  ~BrowserNamespace() { end(); }
  BrowserNamespace(const BrowserNamespace &) = delete;
  BrowserNamespace &operator=(const BrowserNamespace &) = delete;

  bool start() {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    UniqueFd read_end(ready[0]);
    UniqueFd write_end(ready[1]);
    // clone() without a stack of its own continues on a copy of ours, as fork() does.
    const long pid = syscall(SYS_clone, CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, nullptr, nullptr,
                             nullptr, nullptr);
    if (pid < 0) return false;
    if (pid == 0) run_namespace_init(write_end.get());
    init_ = static_cast<pid_t>(pid);
    write_end.reset();
    pollfd waiting{read_end.get(), POLLIN, 0};
    char byte = 0;
    if (poll(&waiting, 1, 10000) != 1 || read(read_end.get(), &byte, 1) != 1) return false;
    struct stat status {};
    if (stat(("/proc/" + std::to_string(init_) + "/ns/pid").c_str(), &status) != 0) return false;
    namespace_ = status.st_ino;
    return true;
  }

  // Ends the namespace and everything in it; returns once all have gone.
  void end() {
    if (init_ <= 0) return;
    kill(init_, SIGKILL);
    waitpid(init_, nullptr, 0);
    init_ = -1;
  }

  // Put before a program: it then runs inside the namespace.
  std::vector<std::string> enter_command() const {
    return {kNsenter, "--target", std::to_string(init_), "--pid", "--mount", "--"};
  }

  // The processes in the namespace other than its first, in our numbering.
  std::vector<pid_t> members() const {
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      struct stat status {};
      if (stat((entry.path() / "ns/pid").c_str(), &status) != 0 || status.st_ino != namespace_)
        continue;
      const pid_t pid = std::stoi(name);
      if (pid != init_ && process_state(pid)) found.push_back(pid);
    }
    return found;
  }

  // Waits until no process but the first is left; false after timeout.
  bool wait_until_empty(steady_clock::duration timeout) const {
    const auto deadline = steady_clock::now() + timeout;
    while (!members().empty()) {
      if (steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
  }

  // Our number of the member the namespace numbers inner.
  std::optional<pid_t> outer_pid(pid_t inner) const {
    for (const pid_t pid : members()) {
      const std::string status = testutil::read_file("/proc/" + std::to_string(pid) + "/status");
      const std::size_t line = status.find("\nNSpid:");
      if (line == std::string::npos) continue;
      const std::string numbers = status.substr(line + 7, status.find('\n', line + 1) - line - 7);
      if (std::stoi(numbers.substr(numbers.find_last_of(" \t") + 1)) == inner) return pid;
    }
    return std::nullopt;
  }

 private:
  pid_t init_ = -1;
  ino_t namespace_ = 0;
};

// Shell characters, percent-encoded blanks and quotes (as a browser sends
// them) and a query of some kilobytes; the browser sends this exactly.
std::string hostile_target() {
  std::string target =
      "/relay%20test/a;b&c$(id)!~*,@+=?q=%22quoted%22%20%27x%27"
      "&cmd=$(touch%20/tmp/injected)&tick=`touch%20/tmp/injected`&pipe=a|b{c}&semi=;&long=";
  for (int i = 0; i < 250; ++i) target += "v0123456789";
  return target;
}

// Each test: a private desktop (the harness), the real browser behind the
// `firefox` of PATH, a loopback server whose address the common whitelist
// lists, and a namespace in which webrelay and all it starts run.
class BrowserTest : public e2e::DesktopTest {
 protected:
  void SetUp() override {
    if (access(kBrowser, X_OK) != 0)
      GTEST_SKIP() << kBrowser << " is missing: install Debian's firefox-esr (.ci/run does)";
    if (access(kNsenter, X_OK) != 0)
      GTEST_SKIP() << kNsenter << " is missing: install Debian's util-linux";
    ASSERT_NO_FATAL_FAILURE(e2e::DesktopTest::SetUp());
    if (IsSkipped()) return;

    browser_dir_ = scratch_ + "/browser";
    const std::string profile = browser_dir_ + "/profile";
    fs::create_directories(profile);
    // Quiet and quick: no first-run pages, no default-browser question, no
    // favicon request that would mix with the address's own.
    ASSERT_NO_FATAL_FAILURE(testutil::write_file(
        profile + "/user.js",
        "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
        "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
        "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
        "user_pref(\"browser.chrome.site_icons\", false);\n"
        "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
        "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
        "user_pref(\"network.captive-portal-service.enabled\", false);\n"
        "user_pref(\"network.connectivity-service.enabled\", false);\n"));
    // The `firefox` that webrelay finds: it notes its process and arguments,
    // then becomes the real browser with the scratch profile. webrelay passes
    // only the address, so the profile flags live here. The browser's own
    // output goes to a file: webrelay's output must end when webrelay does.
    fs::remove(bin_ + "/firefox");
    ASSERT_NO_FATAL_FAILURE(testutil::write_file(bin_ + "/firefox",
                                                 "#!/bin/sh\n"
                                                 "echo $$ > '" +
                                                     browser_dir_ +
                                                     "/pid'\n"
                                                     "printf '%s\\0' \"$@\" > '" +
                                                     browser_dir_ +
                                                     "/args'\n"
                                                     "exec " +
                                                     kBrowser + " --no-remote --profile '" +
                                                     profile + "' \"$@\" >'" + browser_dir_ +
                                                     "/log' 2>&1\n"));
    fs::permissions(bin_ + "/firefox", fs::perms::owner_all);
    env_.push_back("MOZ_HEADLESS=1");
    env_.push_back("MOZ_CRASHREPORTER_DISABLE=1");

    ASSERT_TRUE(server_.start()) << "cannot listen on 127.0.0.1: " << std::strerror(errno);
    base_url_ = "http://127.0.0.1:" + std::to_string(server_.port());
    ASSERT_TRUE(namespace_.start()) << "cannot make the browser's namespace";
    wrapper_ = namespace_.enter_command();
    ASSERT_NO_FATAL_FAILURE(print_browser_version());
  }

  void TearDown() override {
    namespace_.end();
    server_.stop();
    e2e::DesktopTest::TearDown();
  }

  ProgramRun run_in_namespace(const std::vector<std::string> &argv) {
    std::vector<std::string> full = namespace_.enter_command();
    full.insert(full.end(), argv.begin(), argv.end());
    return e2e::run_program(full, env_, scratch_ + "/output", kProgramTimeout);
  }

  // The browser's main process in our numbering, once the wrapper has become it.
  std::optional<pid_t> browser_pid() const {
    const std::string inner = testutil::read_file(browser_dir_ + "/pid");
    if (inner.empty()) return std::nullopt;
    return namespace_.outer_pid(std::stoi(inner));
  }

  bool browser_was_started() const { return e2e::entry_exists(browser_dir_ + "/pid"); }

  // The request arrives exactly, and the browser that made it runs on in a
  // session of its own after the program that started it has ended.
  void expect_opened_exactly(const std::string &url, const std::string &target) {
    const std::vector<std::string> requests = server_.wait_for_requests(1, kRequestTimeout);
    ASSERT_FALSE(requests.empty()) << "no request within " << kRequestTimeout.count() << " s; "
                                   << "browser output:\n"
                                   << testutil::read_file(browser_dir_ + "/log");
    EXPECT_EQ(requests[0], target);
    EXPECT_EQ(testutil::read_file(browser_dir_ + "/args"), url + '\0')
        << "the browser got other arguments than the address";

    const std::optional<pid_t> browser = browser_pid();
    ASSERT_TRUE(browser.has_value()) << "the browser is no longer running";
    const std::optional<ProcessState> state = process_state(*browser);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->session, *browser) << "the browser does not lead a session of its own";
    // webrelay, and the nsenter that started it, run in the test's session.
    EXPECT_NE(state->session, getsid(0));
    EXPECT_TRUE(launches().empty()) << "the viewer was started as well";
    EXPECT_FALSE(e2e::entry_exists("/tmp/injected")) << "a part of the address ran as a command";
    EXPECT_EQ(server_.requests(), std::vector<std::string>{target}) << "further requests came";

    // The browser and all it started end with the namespace.
    namespace_.end();
    EXPECT_FALSE(process_state(*browser).has_value()) << "the browser outlived its namespace";
  }

  std::string browser_dir_;
  std::string base_url_;
  LoopbackServer server_;
  BrowserNamespace namespace_;

 private:
  void print_browser_version() {
    static std::string version;
    if (!version.empty()) return;
    const ProgramRun run = run_in_namespace({kBrowser, "--version"});
    ASSERT_EQ(run.status, 0) << run.output;
    version = run.output.substr(0, run.output.find('\n'));
    std::cout << "Browser: " << version << std::endl;
    RecordProperty("browser", version);
  }
};

TEST_F(BrowserTest, WebrelayOpensTheExactAddressAndEndsFirst) {
  write_common_whitelist("127.0.0.1:" + std::to_string(server_.port()) + "/*\n");
  const std::string target = hostile_target();
  const std::string url = base_url_ + target;
  const e2e::RunResult run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  EXPECT_NE(run.output.find("Command to open local browser called."), std::string::npos)
      << run.output;
  ASSERT_NO_FATAL_FAILURE(expect_opened_exactly(url, target));
}

TEST_F(BrowserTest, XdgOpenEndsInTheSameRequest) {
  for (const char *tool : {"/usr/bin/xdg-open", "/usr/bin/xdg-mime"}) {
    if (access(tool, X_OK) != 0)
      GTEST_SKIP() << tool << " is missing: install Debian's xdg-utils (.ci/run does)";
  }
  use_scratch_desktop(WEBRELAY_DESKTOP_ENTRY, /*system_wide=*/false);
  const ProgramRun registered =
      run_in_namespace({"/usr/bin/xdg-mime", "default", "webrelay.desktop", "x-scheme-handler/http",
                        "x-scheme-handler/https"});
  ASSERT_EQ(registered.status, 0) << registered.output;

  write_common_whitelist("127.0.0.1:" + std::to_string(server_.port()) + "/*\n");
  const std::string target = hostile_target();
  const std::string url = base_url_ + target;
  const ProgramRun opened = run_in_namespace({"/usr/bin/xdg-open", url});
  ASSERT_EQ(opened.status, 0) << opened.output;
  EXPECT_NE(opened.output.find("URL: " + url + "\n"), std::string::npos) << opened.output;
  ASSERT_NO_FATAL_FAILURE(expect_opened_exactly(url, target));
}

struct NeverOpenedCase {
  const char *name;
  const char *whitelist;  // after "127.0.0.1:<port>"; "*" alone lists every address
  const char *target;     // after "http://127.0.0.1:<port>"
  bool dash;              // the address begins with "-"
};

const NeverOpenedCase kNeverOpenedCases[] = {
    // Listed or not, an option-like argument reaches no program.
    {"BeginsWithDash", "*", "/dash?x=1", true},
    {"NotListed", "/listed/*", "/unlisted?x=$(id)", false},
};

std::ostream &operator<<(std::ostream &out, const NeverOpenedCase &c) { return out << c.name; }

class NeverOpenedTest : public BrowserTest, public testing::WithParamInterface<NeverOpenedCase> {};

TEST_P(NeverOpenedTest, NoRequestReachesTheServer) {
  const NeverOpenedCase &c = GetParam();
  const std::string port = std::to_string(server_.port());
  write_common_whitelist(
      std::string(c.whitelist) == "*" ? "*\n" : "127.0.0.1:" + port + c.whitelist + "\n");
  const std::string url = (c.dash ? "-" : "") + base_url_ + c.target;
  const e2e::RunResult run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  if (c.dash) {
    EXPECT_EQ(run.status, 2) << run.output << run.errors;
    EXPECT_TRUE(launches().empty());
  } else {
    EXPECT_EQ(run.status, 0) << run.output << run.errors;
    const std::vector<e2e::Launch> started = wait_for_launches(1);
    ASSERT_EQ(started.size(), 1u) << run.output;
    EXPECT_EQ(started[0].program, "fernwatchviewer");
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"-initialurl", url}));
  }
  // A browser that webrelay started would be in the namespace by the time
  // webrelay ended (its start waits until the program runs) and for seconds
  // after; the fake viewer ends at once.
  EXPECT_TRUE(namespace_.wait_until_empty(seconds(5))) << "something still runs";
  EXPECT_FALSE(browser_was_started());
  EXPECT_EQ(server_.requests(), std::vector<std::string>{});
}

// A second loopback address, 127.0.0.2, for a host that an entry lists
// beside 127.0.0.1.
constexpr in_addr_t kSecondLoopback = INADDR_LOOPBACK + 1;

TEST_F(BrowserTest, OpensAListedHostOnASecondLoopbackAddress) {
  server_.stop();
  ASSERT_TRUE(server_.start(kSecondLoopback))
      << "cannot listen on 127.0.0.2: " << std::strerror(errno);
  write_common_whitelist("127.0.0.*\n");
  const std::string url = "http://127.0.0.2:" + std::to_string(server_.port()) + "/listed";
  const e2e::RunResult run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.status, 0) << run.output << run.errors;
  ASSERT_NO_FATAL_FAILURE(expect_opened_exactly(url, "/listed"));
}

// The listed name in front of an '@' is a user name: the browser would go to
// the host behind it, which the entry does not name as written. The address
// goes to the remote side, and nothing arrives at that host.
TEST_F(BrowserTest, AHostBehindAnAtGoesRemote) {
  server_.stop();
  ASSERT_TRUE(server_.start(kSecondLoopback))
      << "cannot listen on 127.0.0.2: " << std::strerror(errno);
  write_common_whitelist("127.0.0.*\n");
  const std::string url = "http://127.0.0.1@127.0.0.2:" + std::to_string(server_.port()) + "/";
  const e2e::RunResult run = run_webrelay({url});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.status, 0) << run.output << run.errors;
  const std::vector<e2e::Launch> started = wait_for_launches(1);
  ASSERT_EQ(started.size(), 1u) << run.output;
  EXPECT_EQ(started[0].program, "fernwatchviewer");
  EXPECT_EQ(started[0].args, (std::vector<std::string>{"-initialurl", url}));
  EXPECT_TRUE(namespace_.wait_until_empty(seconds(5))) << "something still runs";
  EXPECT_FALSE(browser_was_started());
  EXPECT_EQ(server_.requests(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(All, NeverOpenedTest, testing::ValuesIn(kNeverOpenedCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
