// The redirector on a hostile desktop: /tmp shared with other users and
// careless programs, odd file names, bad input files, viewers that do not
// answer, programs that cannot be started. Every run ends, removes only the
// user's own stale entries, and routes the address. Each test runs the built
// program in a private mount namespace (fresh /tmp and /etc/webrelay).
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_util.h"

namespace {

using testutil::kNobodyGid;
using testutil::kNobodyUid;
using testutil::read_file;
using testutil::write_file;
using namespace std::string_literals;

const char *const kUrl = "https://example.org/hostile?a=1&b=$(id)`id`";
const char *const kCommonWhitelist = "/etc/webrelay/URL_Whitelist.txt";
const char *const kSentLine = "Viewer and Socket were already open. URL sent to existing socket.";
const char *const kViewerStartedLine = "Command to open Viewer with initial URL called.";
const char *const kBrowserStartedLine = "Command to open local browser called.";

bool exists(const std::string &path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// Gives path (the entry itself, not a link's target) a modification time
// age_seconds in the past: the search picks the newest entry.
void set_age(const std::string &path, int age_seconds) {
  timespec times[2];
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= age_seconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void make_file(const std::string &path, int age_seconds, uid_t owner = 0) {
  ASSERT_NO_FATAL_FAILURE(write_file(path, "not a socket"));
  if (owner != 0) {
    ASSERT_EQ(lchown(path.c_str(), owner, kNobodyGid), 0);
  }
  ASSERT_NO_FATAL_FAILURE(set_age(path, age_seconds));
}

void make_dir(const std::string &path, uid_t owner = 0) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << std::strerror(errno);
  if (owner != 0) {
    ASSERT_EQ(chown(path.c_str(), owner, kNobodyGid), 0);
  }
}

std::string last_line(const std::string &text) {
  std::string trimmed = text;
  while (!trimmed.empty() && trimmed.back() == '\n') trimmed.pop_back();
  return trimmed.substr(trimmed.rfind('\n') + 1);
}

// A viewer: a listening stream socket at a path below /tmp. With an owner,
// it is made as that user, so the entry and the peer credentials are that
// user's.
class Viewer {
 public:
  Viewer(std::string path, int age_seconds, uid_t owner = 0, int backlog = 16)
      : path_(std::move(path)) {
    if (owner != 0 && seteuid(owner) != 0) ADD_FAILURE() << "seteuid";
    // Non-blocking: connections() takes only what is already queued.
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    const bool listening =
        bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        listen(fd_, backlog) == 0;
    if (owner != 0 && seteuid(0) != 0) ADD_FAILURE() << "seteuid back";
    if (!listening) ADD_FAILURE() << "cannot listen at " << path_ << ": " << std::strerror(errno);
    set_age(path_, age_seconds);
  }
  ~Viewer() {
    for (int fd : fillers_) close(fd);
    close(fd_);
  }
  Viewer(const Viewer &) = delete;
  Viewer &operator=(const Viewer &) = delete;

  const std::string &path() const { return path_; }

  // Connects until the accept queue is full: the next connection waits.
  void fill_backlog() {
    for (;;) {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        EXPECT_EQ(errno, EAGAIN);
        close(fd);
        return;
      }
      fillers_.push_back(fd);
    }
  }

  // What each connection made to the viewer carried, once the redirector
  // has ended.
  std::vector<std::string> connections() {
    for (int fd : fillers_) close(fd);
    fillers_.clear();
    std::vector<std::string> received;
    for (;;) {
      const int connection = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) break;
      std::string data;
      char buffer[8192];
      ssize_t n;
      while ((n = read(connection, buffer, sizeof buffer)) > 0) data.append(buffer, n);
      close(connection);
      received.push_back(data);
    }
    return received;
  }

 private:
  std::string path_;
  int fd_ = -1;
  std::vector<int> fillers_;
};

struct RunResult {
  bool exited = false;
  int status = -1;
  std::string out;
  std::string err;
  std::chrono::duration<double> elapsed{};
  // A child of the run (running or a zombie) was left right after it ended.
  bool left_a_process = false;
};

std::string read_memfd(int fd) {
  std::string text;
  char buffer[65536];
  lseek(fd, 0, SEEK_SET);
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

class HostileDesktop : public testing::Test {
 protected:
  void SetUp() override {
    if (!testutil::enter_private_etc_webrelay())
      GTEST_SKIP() << "needs root for a private mount namespace";
    // Programs that the run starts detach from it; as their subreaper this
    // process sees them, and can wait for them or tell that none is left.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    ASSERT_EQ(mkdir(bin_dir_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(home_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(records_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    // The search's utilities, and nothing else that could be started.
    for (const char *tool : {"find", "ls", "tail", "tr"}) {
      const std::string target = std::string("/usr/bin/") + tool;
      ASSERT_EQ(symlink(target.c_str(), (bin_dir_ + "/" + tool).c_str()), 0);
    }
    for (const char *program : {"firefox", "fernwatchviewer"}) install_fake(program);
  }

  // A program that records its arguments, NUL-separated.
  void install_fake(const std::string &program, mode_t mode = 0755) {
    const std::string path = bin_dir_ + "/" + program;
    const std::string record = records_ + "/" + program;
    ASSERT_NO_FATAL_FAILURE(write_file(
        path, "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + record + ".tmp' && /usr/bin/mv '" + record +
                  ".tmp' '" + record + "'\n"));
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  void remove_fake(const std::string &program) {
    ASSERT_EQ(unlink((bin_dir_ + "/" + program).c_str()), 0);
  }

  // The arguments a fake program was started with, or none.
  std::optional<std::vector<std::string>> started(const std::string &program) const {
    const std::string record = records_ + "/" + program;
    if (!exists(record)) return std::nullopt;
    const std::string text = read_file(record);
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1)
      args.push_back(text.substr(start, end - start));
    return args;
  }

  // Runs the program (behind prefix, when given: a checker such as valgrind)
  // with args, waits for it and for every program it started.
  RunResult run(const std::vector<std::string> &args, std::vector<std::string> env = {},
                const std::vector<std::string> &prefix = {}) {
    RunResult result;
    env.push_back("PATH=" + bin_dir_);
    if (!has_variable(env, "HOME")) env.push_back("HOME=" + home_);
    std::vector<std::string> argv = prefix;
    argv.push_back(WEBRELAY_BINARY);
    argv.insert(argv.end(), args.begin(), args.end());

    const int out = memfd_create("out", MFD_CLOEXEC);
    const int err = memfd_create("err", MFD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawn_file_actions_addchdir_np(&actions, work_.c_str());
    std::vector<char *> c_argv;
    for (std::string &arg : argv) c_argv.push_back(arg.data());
    c_argv.push_back(nullptr);
    std::vector<char *> c_env;
    for (std::string &variable : env) c_env.push_back(variable.data());
    c_env.push_back(nullptr);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, c_argv[0], &actions, nullptr, c_argv.data(), c_env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << c_argv[0] << ": " << std::strerror(spawned);
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.elapsed = std::chrono::steady_clock::now() - start;
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.left_a_process = waitpid(-1, nullptr, WNOHANG) != -1;
    wait_for_started_programs();
    result.out = read_memfd(out);
    result.err = read_memfd(err);
    close(out);
    close(err);
    return result;
  }

  // The run's working directory holds nothing: no name was run as a shell
  // command there.
  bool work_dir_is_empty() const {
    return std::filesystem::is_empty(work_);
  }

 private:
  static bool has_variable(const std::vector<std::string> &env, const std::string &name) {
    for (const std::string &variable : env)
      if (variable.starts_with(name + "=")) return true;
    return false;
  }

  static void wait_for_started_programs() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      const pid_t pid = waitpid(-1, nullptr, WNOHANG);
      if (pid < 0) return;  // no child left
      if (pid == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ADD_FAILURE() << "a started program does not end";
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
  }

  testutil::TempDir scratch_;
  std::string bin_dir_ = scratch_.file("bin");
  std::string home_ = scratch_.file("home");
  std::string records_ = scratch_.file("records");
  std::string work_ = scratch_.file("work");
};

// ---- /tmp as other users and programs leave it ------------------------------

// What a scenario made below /tmp, and what must hold after the run.
struct Scene {
  std::vector<std::unique_ptr<Viewer>> viewers;
  Viewer *live = nullptr;             // the user's live viewer: gets the URL, or nothing
  std::vector<Viewer *> silent;       // must never receive an address
  std::vector<std::string> kept;      // entries that must still be there
  std::vector<std::string> removed;   // the user's stale entries: must be gone

  Viewer &viewer(const std::string &path, int age_seconds, uid_t owner = 0, int backlog = 16) {
    viewers.push_back(std::make_unique<Viewer>(path, age_seconds, owner, backlog));
    return *viewers.back();
  }
  void add_live(const std::string &path, int age_seconds) {
    live = &viewer(path, age_seconds);
    kept.push_back(path);
  }
};

enum class Route { kLiveViewer, kNewViewer };

struct TmpCase {
  const char *name;
  void (*setup)(Scene &scene);
  Route route;
};

std::ostream &operator<<(std::ostream &out, const TmpCase &c) { return out << c.name; }

void crowded_tmp(Scene &scene) {
  // 10,000 entries: unrelated files, and other users' socket-like entries,
  // the newest of all.
  for (int i = 0; i < 9900; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/tmp/f%05d", i);
    ASSERT_EQ(close(creat(name, 0644)), 0);
  }
  for (int i = 0; i < 100; ++i) {
    const std::string path = "/tmp/.webrelay-other-" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(make_file(path, 1 + i, kNobodyUid));
    scene.kept.push_back(path);
  }
  // Deep nesting, with an old entry of the user at the bottom.
  std::string deep = "/tmp/deep";
  ASSERT_NO_FATAL_FAILURE(make_dir(deep));
  for (int level = 0; level < 200; ++level) {
    deep += "/d";
    ASSERT_NO_FATAL_FAILURE(make_dir(deep));
  }
  ASSERT_NO_FATAL_FAILURE(make_file(deep + "/.webrelay-deep", 10000));
  scene.kept.push_back(deep + "/.webrelay-deep");
  // Stale entries of the user, newer than the live one: all removed.
  for (int i = 0; i < 5; ++i) {
    const std::string dir = "/tmp/s" + std::to_string(i);
    ASSERT_NO_FATAL_FAILURE(make_dir(dir));
    ASSERT_NO_FATAL_FAILURE(make_file(dir + "/.webrelay-stale", 200 + i));
    scene.removed.push_back(dir + "/.webrelay-stale");
  }
  scene.add_live("/tmp/.webrelay-live", 1000);
}

void shell_characters(Scene &scene) {
  // Names that a shell would split, expand or run.
  const std::string live_dir = "/tmp/a b'c\"d;&|<>\t";
  ASSERT_NO_FATAL_FAILURE(make_dir(live_dir));
  scene.add_live(live_dir + "/.webrelay $(touch pwned)`touch pwned`", 100);
  const std::string stale_dir = "/tmp/*?[x] \\ ~";
  ASSERT_NO_FATAL_FAILURE(make_dir(stale_dir));
  const std::string stale = stale_dir + "/.webrelay;touch pwned;'\"";
  ASSERT_NO_FATAL_FAILURE(make_file(stale, 10));
  scene.removed.push_back(stale);
  const std::string glob = "/tmp/.webrelay*";
  ASSERT_NO_FATAL_FAILURE(make_file(glob, 20));
  scene.removed.push_back(glob);
}

void newline_in_name(Scene &scene) {
  // The search reports one line; a name with a line feed arrives cut.
  const std::string odd = "/tmp/.webrelay-nl\nrest";
  ASSERT_NO_FATAL_FAILURE(make_file(odd, 10));
  scene.kept.push_back(odd);
  scene.add_live("/tmp/.webrelay-live", 100);
}

void directory_named_like_a_candidate(Scene &scene) {
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/.webrelay-dir"));
  ASSERT_NO_FATAL_FAILURE(make_file("/tmp/.webrelay-dir/inside", 50));
  ASSERT_NO_FATAL_FAILURE(set_age("/tmp/.webrelay-dir", 1));
  scene.kept = {"/tmp/.webrelay-dir", "/tmp/.webrelay-dir/inside"};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void link_to_another_users_socket(Scene &scene) {
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/other", kNobodyUid));
  Viewer &other = scene.viewer("/tmp/other/.webrelay-o", 50, kNobodyUid);
  scene.silent.push_back(&other);
  scene.kept.push_back(other.path());
  // The user's own link, the newest entry: connecting through it reaches
  // another user's process, which must not get the address.
  ASSERT_EQ(symlink(other.path().c_str(), "/tmp/.webrelay-link"), 0);
  ASSERT_NO_FATAL_FAILURE(set_age("/tmp/.webrelay-link", 1));
  scene.removed.push_back("/tmp/.webrelay-link");
  scene.add_live("/tmp/.webrelay-live", 100);
}

void link_out_of_tmp(Scene &scene) {
  ASSERT_NO_FATAL_FAILURE(write_file("/etc/webrelay/precious", "keep me"));
  ASSERT_EQ(symlink("/etc/webrelay/precious", "/tmp/.webrelay-file"), 0);
  ASSERT_NO_FATAL_FAILURE(set_age("/tmp/.webrelay-file", 1));
  ASSERT_EQ(symlink("/etc/webrelay", "/tmp/.webrelay-dirlink"), 0);
  ASSERT_NO_FATAL_FAILURE(set_age("/tmp/.webrelay-dirlink", 2));
  // Only the links go; what they point at stays.
  scene.removed = {"/tmp/.webrelay-file", "/tmp/.webrelay-dirlink"};
  scene.kept = {"/etc/webrelay/precious", "/etc/webrelay"};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void another_users_newest_entry(Scene &scene) {
  Viewer &other = scene.viewer("/tmp/.webrelay-other", 2, kNobodyUid);
  scene.silent.push_back(&other);
  ASSERT_NO_FATAL_FAILURE(make_file("/tmp/.webrelay-other-stale", 1, kNobodyUid));
  scene.kept = {other.path(), "/tmp/.webrelay-other-stale"};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void path_longer_than_63_bytes(Scene &scene) {
  // The search reports the newest entry cut at 63 bytes, which names another
  // (older, stale) entry of the user: neither may be removed.
  const std::string full = "/tmp/.webrelay-" + std::string(70, 'x');
  const std::string cut = full.substr(0, 63);
  ASSERT_NO_FATAL_FAILURE(make_file(full, 1));
  ASSERT_NO_FATAL_FAILURE(make_file(cut, 2));
  scene.kept = {full, cut};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void entry_that_cannot_be_removed(Scene &scene) {
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/ro"));
  ASSERT_NO_FATAL_FAILURE(make_file("/tmp/ro/.webrelay-stuck", 1));
  ASSERT_EQ(mount("/tmp/ro", "/tmp/ro", nullptr, MS_BIND, nullptr), 0);
  ASSERT_EQ(mount(nullptr, "/tmp/ro", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
  scene.kept.push_back("/tmp/ro/.webrelay-stuck");
  scene.add_live("/tmp/.webrelay-live", 100);
}

void viewer_with_full_backlog(Scene &scene) {
  // Accepts no connection: the attempt gives up after a bounded time and
  // counts as a failed one.
  Viewer &full = scene.viewer("/tmp/.webrelay-full", 1, 0, 0);
  full.fill_backlog();
  scene.removed.push_back(full.path());
  scene.add_live("/tmp/.webrelay-live", 100);
}

const TmpCase kTmpCases[] = {
    {"CrowdedAndDeep", crowded_tmp, Route::kLiveViewer},
    {"ShellCharacters", shell_characters, Route::kLiveViewer},
    {"DirectoryNamedLikeACandidate", directory_named_like_a_candidate, Route::kLiveViewer},
    {"LinkToAnotherUsersSocket", link_to_another_users_socket, Route::kLiveViewer},
    {"LinkOutOfTmp", link_out_of_tmp, Route::kLiveViewer},
    {"AnotherUsersNewestEntry", another_users_newest_entry, Route::kLiveViewer},
    {"ViewerWithFullBacklog", viewer_with_full_backlog, Route::kLiveViewer},
    // The entries below are found again by every search; the run gives up
    // on them and starts a viewer.
    {"NewlineInName", newline_in_name, Route::kNewViewer},
    {"PathLongerThan63Bytes", path_longer_than_63_bytes, Route::kNewViewer},
    {"EntryThatCannotBeRemoved", entry_that_cannot_be_removed, Route::kNewViewer},
};

class HostileTmp : public HostileDesktop, public testing::WithParamInterface<TmpCase> {};

TEST_P(HostileTmp, EndsRemovesOnlyOwnStaleEntriesAndRoutes) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(GetParam().setup(scene));

  const RunResult result = run({kUrl});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");

  if (GetParam().route == Route::kLiveViewer) {
    EXPECT_EQ(last_line(result.out), kSentLine) << result.out;
    EXPECT_EQ(scene.live->connections(), std::vector<std::string>{kUrl});
    EXPECT_FALSE(started("fernwatchviewer"));
  } else {
    EXPECT_EQ(last_line(result.out), kViewerStartedLine) << result.out;
    EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));
    for (const std::string &data : scene.live->connections()) EXPECT_EQ(data, "");
  }
  EXPECT_FALSE(started("firefox"));
  for (Viewer *viewer : scene.silent)
    for (const std::string &data : viewer->connections()) EXPECT_EQ(data, "") << viewer->path();
  for (const std::string &path : scene.kept) EXPECT_TRUE(exists(path)) << path << " was removed";
  for (const std::string &path : scene.removed) EXPECT_FALSE(exists(path)) << path << " is left";
  EXPECT_TRUE(work_dir_is_empty()) << "a name was run as a command";
}

INSTANTIATE_TEST_SUITE_P(All, HostileTmp, testing::ValuesIn(kTmpCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostileDesktop, AViewerThatAcceptsNothingDoesNotHoldTheRun) {
  Viewer full("/tmp/.webrelay-full", 1, 0, 0);
  full.fill_backlog();
  const RunResult result = run({kUrl});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("I am currently looking at socket </tmp/.webrelay-full>\nresult: -1\n"),
            std::string::npos)
      << result.out;
  EXPECT_EQ(last_line(result.out), kViewerStartedLine);
  EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));
  // A few seconds at most, not the length of the viewer's stall.
  EXPECT_LT(result.elapsed.count(), 10.0);
}

// ---- Programs that cannot be started ----------------------------------------

struct StartCase {
  const char *name;
  const char *program;
  bool whitelisted;   // the address goes to firefox, else to the viewer
  bool present;       // on PATH, but not executable
  const char *message;
};

std::ostream &operator<<(std::ostream &out, const StartCase &c) { return out << c.name; }

const StartCase kStartCases[] = {
    {"BrowserMissing", "firefox", true, false, kBrowserStartedLine},
    {"BrowserNotExecutable", "firefox", true, true, kBrowserStartedLine},
    {"ViewerMissing", "fernwatchviewer", false, false, kViewerStartedLine},
    {"ViewerNotExecutable", "fernwatchviewer", false, true, kViewerStartedLine},
};

class UnstartableProgram : public HostileDesktop, public testing::WithParamInterface<StartCase> {};

TEST_P(UnstartableProgram, ChangesNothingAndLeavesNoProcess) {
  const StartCase &c = GetParam();
  if (c.present) {
    ASSERT_NO_FATAL_FAILURE(install_fake(c.program, 0644));
  } else {
    ASSERT_NO_FATAL_FAILURE(remove_fake(c.program));
  }
  if (c.whitelisted) {
    ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, "example.org/*\n"));
  }

  const RunResult result = run({kUrl});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(last_line(result.out), c.message);
  EXPECT_FALSE(result.left_a_process) << "a zombie or a waiting process is left";
  EXPECT_FALSE(started("firefox"));
  EXPECT_FALSE(started("fernwatchviewer"));
}

INSTANTIATE_TEST_SUITE_P(All, UnstartableProgram, testing::ValuesIn(kStartCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Bad input: whitelist files, environment, addresses ---------------------

enum class Whitelist { kFile, kDirectory, kNone };

struct InputCase {
  const char *name;
  Whitelist kind;
  std::string content;   // the common whitelist's bytes
  std::string url;
  std::size_t home_size;  // 0: the test's own HOME
  const char *program;    // the program that gets the address
  std::string argument;   // the address as that program receives it
};

std::ostream &operator<<(std::ostream &out, const InputCase &c) { return out << c.name; }

const std::string kLongUrl = "https://example.org/" + std::string(64 * 1024, 'x');
const std::string kMiBLine(1 << 20, 'a');

const InputCase kInputCases[] = {
    {"WhitelistIsADirectory", Whitelist::kDirectory, "", "https://example.org/", 0,
     "fernwatchviewer", "https://example.org/"},
    {"WhitelistEmpty", Whitelist::kFile, "", "https://example.org/", 0, "fernwatchviewer",
     "https://example.org/"},
    {"WhitelistBinary", Whitelist::kFile, "\x7f" "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x80\x81*\n"s,
     "https://example.org/", 0, "fernwatchviewer", "https://example.org/"},
    {"WhitelistBinaryThenEntry", Whitelist::kFile, "\x7f" "ELF\x02\x01\0\xff\nexample.org\n"s,
     "https://example.org/", 0, "firefox", "https://example.org/"},
    {"WhitelistWithoutFinalLineEnd", Whitelist::kFile, "other.net\nexample.org", "https://example.org/",
     0, "firefox", "https://example.org/"},
    {"WhitelistNulBeforeEntry", Whitelist::kFile, "\0example.org\n"s, "https://example.org/", 0,
     "fernwatchviewer", "https://example.org/"},
    {"WhitelistNulAfterEntry", Whitelist::kFile, "example.org\0junk\n"s, "https://example.org/", 0,
     "firefox", "https://example.org/"},
    {"WhitelistCrOnlyLineEnds", Whitelist::kFile, "other.net\rexample.org\r", "https://example.org/",
     0, "fernwatchviewer", "https://example.org/"},
    {"WhitelistLineOf1MiB", Whitelist::kFile, kMiBLine + "\n", "https://example.org/", 0,
     "fernwatchviewer", "https://example.org/"},
    {"WhitelistLineOf1MiBThenEntry", Whitelist::kFile, kMiBLine + "\nexample.org\n",
     "https://example.org/", 0, "firefox", "https://example.org/"},
    {"HomeOf64KiB", Whitelist::kNone, "", "https://example.org/", 64 * 1024, "fernwatchviewer",
     "https://example.org/"},
    {"UrlOf64KiB", Whitelist::kNone, "", kLongUrl, 0, "fernwatchviewer", kLongUrl.substr(0, 4096)},
    {"UrlOf64KiBWhitelisted", Whitelist::kFile, "example.org/*\n", kLongUrl, 0, "firefox",
     kLongUrl.substr(0, 4096)},
    {"UrlInvalidUtf8", Whitelist::kNone, "", "https://ex\xc3\x28mple.org/\xff\xfe\xc0\xaf", 0,
     "fernwatchviewer", "https://ex\xc3\x28mple.org/\xff\xfe\xc0\xaf"},
    {"UrlInvalidUtf8Whitelisted", Whitelist::kFile, "EX\xc3\x28MPLE.org/*\n",
     "https://ex\xc3\x28mple.org/\xff\xfe", 0, "firefox", "https://ex\xc3\x28mple.org/\xff\xfe"},
};

class BadInput : public HostileDesktop, public testing::WithParamInterface<InputCase> {};

TEST_P(BadInput, GivesADefinedRoute) {
  const InputCase &c = GetParam();
  if (c.kind == Whitelist::kFile) {
    ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, c.content));
  } else if (c.kind == Whitelist::kDirectory) {
    ASSERT_NO_FATAL_FAILURE(make_dir(kCommonWhitelist));
  }
  std::vector<std::string> env;
  if (c.home_size > 0) env.push_back("HOME=/" + std::string(c.home_size - 1, 'h'));

  const RunResult result = run({c.url}, env);
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  const std::vector<std::string> expected =
      c.program == std::string("firefox") ? std::vector<std::string>{c.argument}
                                          : std::vector<std::string>{"-initialurl", c.argument};
  EXPECT_EQ(started(c.program), expected);
  EXPECT_FALSE(started(c.program == std::string("firefox") ? "fernwatchviewer" : "firefox"));
  if (c.home_size > 0) {
    EXPECT_NE(result.out.find("Individual whitelist path: /" + std::string(c.home_size - 1, 'h') +
                              "/.vnc/URL_Whitelist.txt\n"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(All, BadInput, testing::ValuesIn(kInputCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Memory: the runs under valgrind ----------------------------------------

struct ValgrindCase {
  const char *name;
  bool viewer;            // a live viewer of the user
  bool stale_entry;       // a stale entry newer than the viewer
  bool whitelisted;       // the address is in the common whitelist
  const char *last_line;
};

std::ostream &operator<<(std::ostream &out, const ValgrindCase &c) { return out << c.name; }

const ValgrindCase kValgrindCases[] = {
    {"NoViewer", false, false, false, kViewerStartedLine},
    {"StaleEntryOnly", false, true, false, kViewerStartedLine},
    {"LiveViewer", true, true, false, kSentLine},
    {"Whitelisted", true, false, true, kBrowserStartedLine},
};

class UnderValgrind : public HostileDesktop, public testing::WithParamInterface<ValgrindCase> {};

TEST_P(UnderValgrind, NoMemoryErrorAndNoLeak) {
#ifndef WEBRELAY_VALGRIND
  GTEST_SKIP() << "valgrind is not installed, or the build is sanitized (valgrind cannot run it)";
#else
  const ValgrindCase &c = GetParam();
  std::optional<Viewer> live;
  if (c.viewer) live.emplace("/tmp/.webrelay-live", 100);
  if (c.stale_entry) {
    ASSERT_NO_FATAL_FAILURE(make_file("/tmp/.webrelay-stale", 1));
  }
  if (c.whitelisted) {
    ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, "example.org/*\n"));
  }

  const RunResult result =
      run({kUrl}, {}, {WEBRELAY_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
                      "--errors-for-leak-kinds=definite,indirect"});
  ASSERT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(last_line(result.out), c.last_line);
  if (live && !c.whitelisted) {
    EXPECT_EQ(live->connections(), std::vector<std::string>{kUrl});
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(All, UnderValgrind, testing::ValuesIn(kValgrindCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
