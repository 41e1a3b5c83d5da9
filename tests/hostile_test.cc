// The redirector on a hostile desktop: /tmp shared with other users and
// careless programs, odd file names, bad input files, viewers that do not
// answer, programs that cannot be started. Every run ends, removes only the
// user's own stale sockets, and routes the address or says that it could
// not. Each test runs the built program in a private mount namespace (fresh
// /tmp and /etc/webrelay) on the end-to-end harness.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"
#include "test_util.h"

namespace {

using testutil::kNobodyGid;
using testutil::kNobodyUid;
using testutil::write_file;
using namespace std::string_literals;

const char *const kUrl = "https://example.org/hostile?a=1&b=$(id)`id`";
const char *const kCommonWhitelist = "/etc/webrelay/URL_Whitelist.txt";
const char *const kSentLine = "Viewer and Socket were already open. URL sent to existing socket.";
const char *const kViewerStartedLine = "Command to open Viewer with initial URL called.";
const char *const kBrowserStartedLine = "Command to open local browser called.";

using e2e::entry_exists;
using e2e::lines_of;
using e2e::TestViewer;

// Gives path (the entry itself, not a link's target) a modification time
// age_seconds in the past: the search picks the newest entry.
void set_age(const std::string &path, int age_seconds) {
  e2e::set_mtime(path, std::time(nullptr) - age_seconds);
}

void make_file(const std::string &path, int age_seconds, uid_t owner = 0) {
  ASSERT_NO_FATAL_FAILURE(write_file(path, "not a socket"));
  if (owner != 0) {
    ASSERT_EQ(lchown(path.c_str(), owner, kNobodyGid), 0);
  }
  set_age(path, age_seconds);
}

void make_dir(const std::string &path, uid_t owner = 0) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path << ": " << std::strerror(errno);
  if (owner != 0) {
    ASSERT_EQ(chown(path.c_str(), owner, kNobodyGid), 0);
  }
}

std::string last_line(const std::string &text) {
  const std::vector<std::string> lines = lines_of(text);
  return lines.empty() ? "" : lines.back();
}

// A viewer of another user: its entry and its peer credentials are that
// user's.
std::unique_ptr<TestViewer> other_users_viewer(const std::string &path) {
  if (seteuid(kNobodyUid) != 0) ADD_FAILURE() << "seteuid";
  auto viewer = std::make_unique<TestViewer>(path);
  if (seteuid(0) != 0) ADD_FAILURE() << "seteuid back";
  return viewer;
}

// An entry of the user whose listener runs as another user: made by that
// user, then given to ours.
std::unique_ptr<TestViewer> own_entry_of_other_users_viewer(const std::string &path) {
  auto viewer = other_users_viewer(path);
  if (lchown(path.c_str(), 0, 0) != 0) ADD_FAILURE() << "lchown " << path;
  return viewer;
}

// A live datagram socket bound at path, open while the object lives.
class DatagramSocket {
 public:
  explicit DatagramSocket(const std::string &path)
      : fd_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
      ADD_FAILURE() << "cannot bind " << path << ": " << std::strerror(errno);
  }
  ~DatagramSocket() {
    if (fd_ >= 0) close(fd_);
  }
  DatagramSocket(const DatagramSocket &) = delete;
  DatagramSocket &operator=(const DatagramSocket &) = delete;
  // True when something was sent to it.
  bool received_anything() const {
    char byte;
    return recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) >= 0;
  }

 private:
  int fd_;
};

// Connections that fill a viewer's accept queue, so that the next one waits.
class Backlog {
 public:
  explicit Backlog(const std::string &path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    for (;;) {
      fwhub::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (connect(fd.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        EXPECT_EQ(errno, EAGAIN) << "the queue should be full";
        return;
      }
      fds_.push_back(std::move(fd));
    }
  }
  // Closes the waiting connections: the viewer can then be read without
  // blocking on them.
  void release() { fds_.clear(); }

 private:
  std::vector<fwhub::UniqueFd> fds_;
};

class HostileDesktop : public e2e::DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // Programs that the run starts detach from it; as their subreaper this
    // process sees them, and can wait for them or tell that none is left.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // The run works in an empty directory: a name run as a shell command
    // would leave something there.
    work_ = scratch_ + "/work";
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(chdir(work_.c_str()), 0);
  }

  void TearDown() override {
    if (chdir("/") != 0) ADD_FAILURE() << "chdir";
    DesktopTest::TearDown();
  }

  struct Outcome {
    e2e::RunResult run;
    bool left_a_process = false;  // a child of the run, running or a zombie
  };

  // Runs webrelay, tells whether it left a process behind, then waits for
  // every program it started.
  Outcome run(const std::vector<std::string> &args) {
    Outcome outcome;
    outcome.run = run_webrelay(args);
    outcome.left_a_process = waitpid(-1, nullptr, WNOHANG) != -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (pid_t pid; (pid = waitpid(-1, nullptr, WNOHANG)) >= 0;) {
      if (pid > 0) continue;
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "a started program does not end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return outcome;
  }

  // The arguments the program was started with, or none.
  std::optional<std::vector<std::string>> started(const std::string &program) const {
    for (const e2e::Launch &launch : launches())
      if (launch.program == program) return launch.args;
    return std::nullopt;
  }

  bool work_dir_is_empty() const { return std::filesystem::is_empty(work_); }

  // PATH holds the fake programs, nothing else: a program missing from the
  // fake directory is missing altogether (the search has its own PATH).
  void restrict_path() {
    for (std::string &variable : env_)
      if (variable.starts_with("PATH=")) variable = "PATH=" + bin_;
  }

  // The next runs are the ordinary user nobody's, of a copy of the program
  // in a folder that nobody can reach (the checkout may lie in one it
  // cannot pass through). Empty, or the reason this cannot be arranged.
  std::string run_as_nobody() {
    reachable_ = std::make_unique<testutil::TempDir>(testutil::TempDir::Reach::other_users);
    if (!reachable_->unavailable().empty()) return reachable_->unavailable();
    const std::string program = reachable_->file("webrelay");
    std::filesystem::copy_file(WEBRELAY_BINARY, program);
    if (chmod(program.c_str(), 0755) != 0) return "cannot make the copy executable";
    // $0 is the program the harness names, $@ the arguments.
    wrapper_ = {"/bin/sh", "-c",
                "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + program +
                    "' \"$@\""};
    home_reachable_by_nobody(*reachable_);
    return "";
  }

  // Nobody's HOME must not lie below the checkout either: a home folder that
  // cannot be reached keeps the individual list from being checked, and
  // webrelay says so on standard error. The reachable folder holds no list.
  void home_reachable_by_nobody(const testutil::TempDir &reachable) {
    for (std::string &variable : env_)
      if (variable.starts_with("HOME=")) variable = "HOME=" + reachable.path();
  }

  // The next runs load tests/run_hooks.c, set up by the hook's variable.
  void preload_hooks(const std::string &variable) {
    env_.push_back("LD_PRELOAD=" WEBRELAY_RUN_HOOKS);
    // A sanitized program wants its run time first; the hooks come before it.
    env_.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
    env_.push_back(variable);
  }

  std::string work_;
  std::unique_ptr<testutil::TempDir> reachable_;
};

// ---- /tmp as other users and programs leave it ------------------------------

// What a scenario made below /tmp, and what must hold after the run.
struct Scene {
  std::vector<std::unique_ptr<TestViewer>> viewers;
  std::unique_ptr<Backlog> backlog;
  std::unique_ptr<DatagramSocket> datagram;
  TestViewer *live = nullptr;        // the user's live viewer: gets the URL, or nothing
  std::vector<TestViewer *> silent;  // must never receive an address
  std::vector<std::string> kept;     // entries that must still be there
  std::vector<std::string> removed;  // the user's stale entries: must be gone
  bool ordinary_user = false;        // the run is nobody's, and the sockets
  std::string swap_on_refusal;       // "FROM TO": renamed when a connection is refused

  TestViewer &viewer(std::unique_ptr<TestViewer> made, int age_seconds) {
    set_age(made->path(), age_seconds);
    viewers.push_back(std::move(made));
    return *viewers.back();
  }
  void add_live(const std::string &path, int age_seconds) {
    live = &viewer(std::make_unique<TestViewer>(path), age_seconds);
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

void crowded_and_deep(Scene &scene) {
  // 10,000 entries: unrelated files, and other users' entries named like
  // viewer sockets, the newest of all.
  for (int i = 0; i < 9900; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/tmp/f%05d", i);
    const int fd = creat(name, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  for (int i = 0; i < 1001; ++i) {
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
    e2e::make_stale_socket(dir + "/.webrelay-stale");
    set_age(dir + "/.webrelay-stale", 200 + i);
    scene.removed.push_back(dir + "/.webrelay-stale");
  }
  scene.add_live("/tmp/.webrelay-live", 1000);
}

void shell_characters(Scene &scene) {
  // Paths that a shell would split, expand or run.
  const std::string live_dir = "/tmp/a b'c\"d;&|<>\t";
  ASSERT_NO_FATAL_FAILURE(make_dir(live_dir));
  scene.add_live(live_dir + "/.webrelay $(touch pwned)`touch pwned`", 100);
  const std::string stale_dir = "/tmp/*?[x] \\ ~";
  ASSERT_NO_FATAL_FAILURE(make_dir(stale_dir));
  const std::string stale = stale_dir + "/.webrelay;touch pwned;'\"";
  e2e::make_stale_socket(stale);
  set_age(stale, 10);
  scene.removed.push_back(stale);
  // Bytes that are no text at all, in a stale socket and in a file.
  const std::string binary = "/tmp/.webrelay\xff\xfe\x01\x7f";
  e2e::make_stale_socket(binary);
  set_age(binary, 30);
  scene.removed.push_back(binary);
  const std::string binary_file = "/tmp/.webrelay\xff\x1b[2J";
  ASSERT_NO_FATAL_FAILURE(make_file(binary_file, 5));
  scene.kept.push_back(binary_file);
  // A file named like the search's own pattern is still only a file.
  const std::string glob = "/tmp/.webrelay*";
  ASSERT_NO_FATAL_FAILURE(make_file(glob, 20));
  scene.kept.push_back(glob);
}

void user_files_named_like_entries(Scene &scene) {
  // The user's own files, the newest entries of all: none is a viewer's
  // socket, so none is connected to or removed.
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/proj"));
  ASSERT_NO_FATAL_FAILURE(make_file("/tmp/proj/.webrelay-notes.txt", 1));
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/work"));
  ASSERT_NO_FATAL_FAILURE(make_file("/tmp/work/.webrelayrc", 2));
  ASSERT_EQ(mkfifo("/tmp/proj/.webrelay-fifo", 0600), 0);
  set_age("/tmp/proj/.webrelay-fifo", 3);
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/proj/.webrelay-dir"));
  // A socket, but a datagram one: the stream connection is refused with
  // another error than "nobody listens", so it is kept.
  scene.datagram = std::make_unique<DatagramSocket>("/tmp/proj/.webrelay-dgram");
  set_age("/tmp/proj/.webrelay-dgram", 0);
  scene.kept = {"/tmp/proj/.webrelay-notes.txt", "/tmp/work/.webrelayrc",
                "/tmp/proj/.webrelay-fifo", "/tmp/proj/.webrelay-dir", "/tmp/proj/.webrelay-dgram"};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void line_feed_folder_and_link_out_of_tmp(Scene &scene) {
  // Another user's folder "/tmp/A<LF>/tmp/att/d" holds a socket of the user;
  // the search reports the last line of its path, /tmp/att/d/.webrelay-state,
  // and /tmp/att/d is that user's link to a folder of ours outside /tmp,
  // where the same name is a stale socket of ours.
  const std::string odd = "/tmp/A\n";
  for (const std::string &dir : {odd, odd + "/tmp", odd + "/tmp/att", odd + "/tmp/att/d"})
    ASSERT_NO_FATAL_FAILURE(make_dir(dir, kNobodyUid));
  e2e::make_stale_socket(odd + "/tmp/att/d/.webrelay-state");
  set_age(odd + "/tmp/att/d/.webrelay-state", 1);
  ASSERT_NO_FATAL_FAILURE(make_dir("/etc/webrelay/ours"));
  e2e::make_stale_socket("/etc/webrelay/ours/.webrelay-state");
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/att", kNobodyUid));
  ASSERT_EQ(symlink("/etc/webrelay/ours", "/tmp/att/d"), 0);
  ASSERT_EQ(lchown("/tmp/att/d", kNobodyUid, kNobodyGid), 0);
  scene.kept = {"/etc/webrelay/ours/.webrelay-state", odd + "/tmp/att/d/.webrelay-state"};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void foreign_listener_behind_own_entry(Scene &scene) {
  // The entry is the user's, the process that listens is another user's:
  // it gets no address, and its entry stays. Its path is full of what find
  // and the shell read as patterns and quotes; the next search must still
  // leave exactly it out to reach the live viewer.
  const std::string dir = "/tmp/[x]*?\\ '\"";
  ASSERT_NO_FATAL_FAILURE(make_dir(dir, kNobodyUid));
  TestViewer &foreign = scene.viewer(own_entry_of_other_users_viewer(dir + "/.webrelay-[*]'"), 1);
  scene.silent.push_back(&foreign);
  scene.kept.push_back(foreign.path());
  scene.add_live("/tmp/.webrelay-live", 100);
}

void newline_in_name(Scene &scene) {
  // The search reports one line: a name with a line feed arrives as its
  // last part, which names nothing of the user's. The run passes it over
  // and goes on to the next.
  const std::string odd = "/tmp/.webrelay-nl\nrest";
  e2e::make_stale_socket(odd);
  set_age(odd, 10);
  scene.kept.push_back(odd);
  scene.add_live("/tmp/.webrelay-live", 100);
}

void link_to_another_users_socket(Scene &scene) {
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/other", kNobodyUid));
  TestViewer &other = scene.viewer(other_users_viewer("/tmp/other/.webrelay-o"), 50);
  scene.silent.push_back(&other);
  scene.kept.push_back(other.path());
  // The user's own link, the newest entry: connecting through it would
  // reach another user's process. A link is no socket: it is left alone.
  ASSERT_EQ(symlink(other.path().c_str(), "/tmp/.webrelay-link"), 0);
  set_age("/tmp/.webrelay-link", 1);
  scene.kept.push_back("/tmp/.webrelay-link");
  scene.add_live("/tmp/.webrelay-live", 100);
}

void link_out_of_tmp(Scene &scene) {
  ASSERT_NO_FATAL_FAILURE(write_file("/etc/webrelay/precious", "keep me"));
  ASSERT_EQ(symlink("/etc/webrelay/precious", "/tmp/.webrelay-file"), 0);
  set_age("/tmp/.webrelay-file", 1);
  ASSERT_EQ(symlink("/etc/webrelay", "/tmp/.webrelay-dirlink"), 0);
  set_age("/tmp/.webrelay-dirlink", 2);
  // Links are no sockets: they stay, and so does what they point at.
  scene.kept = {"/tmp/.webrelay-file", "/tmp/.webrelay-dirlink", "/etc/webrelay/precious",
                "/etc/webrelay"};
  scene.add_live("/tmp/.webrelay-live", 100);
}

void viewer_with_full_backlog(Scene &scene) {
  // A busy viewer accepts no connection: the attempt gives up after a
  // bounded time, and the viewer keeps its socket; the next one is tried.
  TestViewer &full = scene.viewer(std::make_unique<TestViewer>("/tmp/.webrelay-full", 0), 1);
  scene.backlog = std::make_unique<Backlog>(full.path());
  scene.silent.push_back(&full);
  scene.kept.push_back(full.path());
  scene.add_live("/tmp/.webrelay-live", 100);
}

void unreadable_folder_of_another_user(Scene &scene) {
  // The run is an ordinary user's; find cannot enter another user's closed
  // folder and complains, which the user's desktop must never see.
  scene.ordinary_user = true;
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/closed"));
  ASSERT_EQ(chmod("/tmp/closed", 0700), 0);
  ASSERT_NO_FATAL_FAILURE(make_file("/tmp/closed/.webrelay-root", 1));
  scene.kept.push_back("/tmp/closed/.webrelay-root");
  scene.live = &scene.viewer(other_users_viewer("/tmp/.webrelay-live"), 100);
  scene.kept.push_back(scene.live->path());
}

void socket_paths_at_the_limit(Scene &scene) {
  // The search reports 63 bytes of a path: a path of exactly 63 bytes is
  // whole and is used; one of 64, the newest, is cut and passed over.
  const std::string whole = "/tmp/" + std::string(63 - 5 - 10, 'w') + "/.webrelay";
  const std::string cut = "/tmp/" + std::string(64 - 5 - 10, 'c') + "/.webrelay";
  ASSERT_EQ(whole.size(), 63u);
  ASSERT_EQ(cut.size(), 64u);
  ASSERT_NO_FATAL_FAILURE(make_dir(whole.substr(0, whole.rfind('/'))));
  ASSERT_NO_FATAL_FAILURE(make_dir(cut.substr(0, cut.rfind('/'))));
  TestViewer &newest = scene.viewer(std::make_unique<TestViewer>(cut), 1);
  scene.silent.push_back(&newest);
  scene.kept.push_back(cut);
  scene.add_live(whole, 100);
}

void socket_swapped_in_before_the_removal(Scene &scene) {
  // The newest entry refuses; before it is removed, a viewer of the user
  // takes its name (as a restarting viewer would). The name now stands for
  // that viewer's socket: it stays, and the older live viewer gets the URL.
  e2e::make_stale_socket("/tmp/.webrelay-restarting");
  set_age("/tmp/.webrelay-restarting", 1);
  TestViewer &restarted = scene.viewer(std::make_unique<TestViewer>("/tmp/restarted"), 1);
  scene.silent.push_back(&restarted);
  scene.swap_on_refusal = "/tmp/restarted /tmp/.webrelay-restarting";
  scene.kept.push_back("/tmp/.webrelay-restarting");
  scene.add_live("/tmp/.webrelay-live", 100);
}

const TmpCase kTmpCases[] = {
    {"CrowdedAndDeep", crowded_and_deep, Route::kLiveViewer},
    {"ShellCharacters", shell_characters, Route::kLiveViewer},
    {"LinkToAnotherUsersSocket", link_to_another_users_socket, Route::kLiveViewer},
    {"LinkOutOfTmp", link_out_of_tmp, Route::kLiveViewer},
    {"ViewerWithFullBacklog", viewer_with_full_backlog, Route::kLiveViewer},
    {"NewlineInName", newline_in_name, Route::kLiveViewer},
    {"UserFilesNamedLikeEntries", user_files_named_like_entries, Route::kLiveViewer},
    {"LineFeedFolderAndLinkOutOfTmp", line_feed_folder_and_link_out_of_tmp, Route::kLiveViewer},
    {"ForeignListenerBehindOwnEntry", foreign_listener_behind_own_entry, Route::kLiveViewer},
    {"UnreadableFolderOfAnotherUser", unreadable_folder_of_another_user, Route::kLiveViewer},
    {"SocketPathsAtTheLimit", socket_paths_at_the_limit, Route::kLiveViewer},
    {"SocketSwappedInBeforeTheRemoval", socket_swapped_in_before_the_removal, Route::kLiveViewer},
};

class HostileTmp : public HostileDesktop, public testing::WithParamInterface<TmpCase> {};

TEST_P(HostileTmp, EndsRemovesOnlyOwnStaleEntriesAndRoutes) {
  Scene scene;
  ASSERT_NO_FATAL_FAILURE(GetParam().setup(scene));
  if (scene.ordinary_user) {
    const std::string unavailable = run_as_nobody();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  }
  if (!scene.swap_on_refusal.empty()) {
    preload_hooks("WEBRELAY_HOOK_SWAP_ON_REFUSAL=" + scene.swap_on_refusal);
  }

  const Outcome outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(outcome.run.errors, "");

  if (scene.backlog) scene.backlog->release();
  if (GetParam().route == Route::kLiveViewer) {
    EXPECT_EQ(last_line(outcome.run.output), kSentLine) << outcome.run.output;
    EXPECT_EQ(scene.live->take_connections(), std::vector<std::string>{kUrl});
    EXPECT_FALSE(started("fernwatchviewer"));
  } else {
    EXPECT_EQ(last_line(outcome.run.output), kViewerStartedLine) << outcome.run.output;
    EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));
    for (const std::string &data : scene.live->take_connections()) EXPECT_EQ(data, "");
  }
  EXPECT_FALSE(started("firefox"));
  for (TestViewer *viewer : scene.silent)
    for (const std::string &data : viewer->take_connections())
      EXPECT_EQ(data, "") << viewer->path();
  for (const std::string &path : scene.kept)
    EXPECT_TRUE(entry_exists(path)) << path << " was removed";
  for (const std::string &path : scene.removed)
    EXPECT_FALSE(entry_exists(path)) << path << " is left";
  if (scene.datagram) {
    EXPECT_FALSE(scene.datagram->received_anything());
  }
  EXPECT_TRUE(work_dir_is_empty()) << "a name was run as a command";
}

INSTANTIATE_TEST_SUITE_P(All, HostileTmp, testing::ValuesIn(kTmpCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostileDesktop, AViewerThatAcceptsNothingDoesNotHoldTheRunAndKeepsItsSocket) {
  TestViewer full("/tmp/.webrelay-full", 0);
  Backlog backlog(full.path());
  const Outcome outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_NE(outcome.run.output.find("I am currently looking at socket </tmp/.webrelay-full>\n"
                                    "result: -1\n"
                                    "No viewer accepted within 2 seconds; the socket is kept.\n"
                                    "No existing webrelaylinux Sockets found.\n"),
            std::string::npos)
      << outcome.run.output;
  EXPECT_EQ(last_line(outcome.run.output), kViewerStartedLine);
  EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));
  EXPECT_TRUE(entry_exists(full.path()));

  // Once it accepts again, the same viewer gets the next address.
  backlog.release();
  while (full.accept_and_close()) {
  }
  const Outcome next = run({kUrl});
  EXPECT_EQ(last_line(next.run.output), kSentLine) << next.run.output;
  EXPECT_EQ(full.take_connections(), std::vector<std::string>{kUrl});
}

// Another user swaps folders of theirs below /tmp with links to folders of
// ours outside /tmp, again and again, while the user clicks: whatever the
// search saw, nothing outside /tmp is removed and no address goes there. How
// often a run met a swap depends on the machine's timing: it is reported,
// never asserted.
TEST_F(HostileDesktop, AFolderSwappedWithALinkNeverLeadsOutOfTmp) {
  // Behind one link a stale socket of ours, behind the other a live viewer
  // of ours; each swapped folder holds a stale socket of the same name.
  const std::vector<std::string> attacked = {"/tmp/att", "/tmp/att2"};
  ASSERT_NO_FATAL_FAILURE(make_dir("/etc/webrelay/stale"));
  ASSERT_NO_FATAL_FAILURE(make_dir("/etc/webrelay/live"));
  const std::string outside_stale = "/etc/webrelay/stale/.webrelay-state";
  e2e::make_stale_socket(outside_stale);
  TestViewer outside_live("/etc/webrelay/live/.webrelay-state");
  std::vector<fwhub::UniqueFd> real_folders;
  std::vector<std::string> inside;
  for (std::size_t i = 0; i < attacked.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(make_dir(attacked[i], kNobodyUid));
    ASSERT_NO_FATAL_FAILURE(make_dir(attacked[i] + "/d", kNobodyUid));
    const char *ours = i == 0 ? "/etc/webrelay/stale" : "/etc/webrelay/live";
    ASSERT_EQ(symlink(ours, (attacked[i] + "/l").c_str()), 0);
    // The real folder, wherever its name is: the stale socket inside /tmp
    // is made again through it after each removal.
    real_folders.emplace_back(
        open((attacked[i] + "/d").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(real_folders.back());
    inside.push_back("/proc/self/fd/" + std::to_string(real_folders.back().get()) +
                     "/.webrelay-state");
  }

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread attacker([&] {
    while (!stop) {
      for (const std::string &folder : attacked) {
        if (renameat2(AT_FDCWD, (folder + "/d").c_str(), AT_FDCWD, (folder + "/l").c_str(),
                      RENAME_EXCHANGE) == 0)
          ++swaps;
      }
    }
  });
  int runs = 0;
  int removed_inside = 0;
  int passed_over = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < end && !HasFailure()) {
    for (const std::string &path : inside)
      if (!entry_exists(path)) e2e::make_stale_socket(path);
    const Outcome outcome = run({kUrl});
    ++runs;
    EXPECT_TRUE(outcome.run.exited);
    EXPECT_EQ(outcome.run.status, 0);
    if (outcome.run.output.find("Called command: rm /tmp/att") != std::string::npos)
      ++removed_inside;
    if (outcome.run.output.find("it is passed over") != std::string::npos) ++passed_over;
    EXPECT_TRUE(entry_exists(outside_stale)) << "removed in run " << runs;
    EXPECT_EQ(outside_live.take_connections(), std::vector<std::string>{})
        << "connected to in run " << runs;
  }
  stop = true;
  attacker.join();
  std::printf(
      "%d runs against %ld swaps: a stale socket was removed through a swapped folder in %d, "
      "a swapped path was passed over in %d\n",
      runs, swaps.load(), removed_inside, passed_over);
}

// Another user's folder below /tmp holds a stale socket of the user. That
// user swaps it, again and again, with a link to a live viewer of the user
// outside /tmp, while the user clicks: the address never goes through the
// link, however the swaps fall between the check and the connection.
TEST_F(HostileDesktop, ASocketSwappedWithALinkNeverTakesTheAddressOutOfTmp) {
  ASSERT_NO_FATAL_FAILURE(make_dir("/tmp/att", kNobodyUid));
  ASSERT_NO_FATAL_FAILURE(make_dir("/etc/webrelay/ours"));
  TestViewer outside("/etc/webrelay/ours/.webrelay-live");
  // The folder wherever its name is: the stale socket is made again through
  // it after each removal.
  const fwhub::UniqueFd folder(open("/tmp/att", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  const std::string inside = "/proc/self/fd/" + std::to_string(folder.get()) + "/.webrelay-s";
  e2e::make_stale_socket(inside);

  // Traced, each system call of the run takes a while: the swaps then fall
  // between its steps much more often than on an idle machine.
  if (access("/usr/bin/strace", X_OK) == 0) {
    wrapper_ = {"/usr/bin/strace", "-qq", "-o", "/dev/null"};
    // A sanitized build's leak check cannot run under a tracer.
    env_.push_back("ASAN_OPTIONS=detect_leaks=0");
  }

  std::atomic<bool> attacking{true};
  testutil::ChildResult attack;
  std::thread attacker([&] {
    attack = testutil::run_in_child(
        [] {
          if (symlink("/etc/webrelay/ours/.webrelay-live", "/tmp/att/.link") != 0) _exit(2);
          if (mknod("/tmp/att/a", S_IFREG | 0600, 0) != 0 ||
              mknod("/tmp/att/b", S_IFREG | 0600, 0) != 0)
            _exit(2);
          long swaps = 0;
          const auto exchange = [&swaps](const char *one, const char *other) {
            if (renameat2(AT_FDCWD, one, AT_FDCWD, other, RENAME_EXCHANGE) == 0) ++swaps;
          };
          const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(8);
          while (std::chrono::steady_clock::now() < end) {
            // The link stands there a quarter of the time, the socket the
            // rest: the search has to find the socket, and the check to see
            // it. Two files of the attacker's are swapped to pass the time.
            exchange("/tmp/att/.webrelay-s", "/tmp/att/.link");
            exchange("/tmp/att/.webrelay-s", "/tmp/att/.link");
            exchange("/tmp/att/a", "/tmp/att/b");
            exchange("/tmp/att/a", "/tmp/att/b");
          }
          std::printf("%ld", swaps);
          // Forked from a process with another thread, whose memory a leak
          // check at exit would count as lost.
          std::fflush(stdout);
          _exit(0);
        },
        testutil::kNobody);
    attacking = false;
  });
  // The attacker's process is made before the first run: made later, it
  // would hold a run's output pipes open while it lives.
  while (attacking && !entry_exists("/tmp/att/.link")) std::this_thread::yield();
  int runs = 0;
  int raced = 0;  // the name changed between the search and the check
  int removed = 0;
  std::vector<std::string> received_outside;
  while (attacking) {
    if (!entry_exists(inside)) e2e::make_stale_socket(inside);
    // Not run(): it would wait for the attacker too, a child of ours.
    const e2e::RunResult outcome = run_webrelay({kUrl});
    ++runs;
    ASSERT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.status, 0) << outcome.errors;
    const std::string looked = "I am currently looking at socket </tmp/att/.webrelay-s>\n";
    if (outcome.output.find(looked + "This is no socket") != std::string::npos) ++raced;
    if (outcome.output.find("Called command: rm /tmp/att/") != std::string::npos) ++removed;
    for (std::string &data : outside.take_connections()) received_outside.push_back(data);
  }
  attacker.join();
  ASSERT_TRUE(attack.exited && attack.status == 0) << "the attacker could not act";
  std::printf(
      "%d runs, %s swaps; the name changed between search and check in %d runs, the "
      "socket was removed in %d, %zu connections reached the viewer outside /tmp\n",
      runs, attack.output.c_str(), raced, removed, received_outside.size());
  for (const std::string &data : received_outside)
    EXPECT_EQ(data, "") << "the address went through the link, out of /tmp";
  EXPECT_TRUE(entry_exists(outside.path()));
  // How often the swaps fell inside a run depends on the machine's load: a
  // run in which none did proved nothing, and says so rather than pass.
  if (raced == 0 && !HasFailure())
    GTEST_SKIP() << "no swap fell between the search and the check in " << runs << " runs";
}

// ---- Programs that cannot be started ----------------------------------------

struct StartCase {
  const char *name;
  const char *program;
  bool whitelisted;  // the address goes to firefox, else to the viewer
  bool present;      // on PATH, but not executable
  const char *message;
  const char *error;  // the line on standard error
};

std::ostream &operator<<(std::ostream &out, const StartCase &c) { return out << c.name; }

const StartCase kStartCases[] = {
    {"BrowserMissing", "firefox", true, false, kBrowserStartedLine,
     "webrelay: cannot start firefox: No such file or directory\n"},
    {"BrowserNotExecutable", "firefox", true, true, kBrowserStartedLine,
     "webrelay: cannot start firefox: Permission denied\n"},
    {"ViewerMissing", "fernwatchviewer", false, false, kViewerStartedLine,
     "webrelay: cannot start fernwatchviewer: No such file or directory\n"},
    {"ViewerNotExecutable", "fernwatchviewer", false, true, kViewerStartedLine,
     "webrelay: cannot start fernwatchviewer: Permission denied\n"},
};

class UnstartableProgram : public HostileDesktop, public testing::WithParamInterface<StartCase> {};

TEST_P(UnstartableProgram, EndsWithStatus1AndLeavesNoProcess) {
  const StartCase &c = GetParam();
  ASSERT_NO_FATAL_FAILURE(restrict_path());
  const std::string fake = bin_ + "/" + c.program;
  ASSERT_EQ(unlink(fake.c_str()), 0);
  if (c.present) {
    // A program file that may not be run.
    ASSERT_NO_FATAL_FAILURE(write_file(fake, "#!/bin/sh\ntouch started\n"));
    ASSERT_EQ(chmod(fake.c_str(), 0644), 0);
  }
  if (c.whitelisted) {
    ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, "example.org/*\n"));
  }

  const Outcome outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 1);
  EXPECT_EQ(last_line(outcome.run.output), c.message);
  EXPECT_EQ(outcome.run.errors, c.error);
  EXPECT_FALSE(outcome.left_a_process) << "a zombie or a waiting process is left";
  EXPECT_TRUE(launches().empty());
  EXPECT_TRUE(work_dir_is_empty());
}

INSTANTIATE_TEST_SUITE_P(All, UnstartableProgram, testing::ValuesIn(kStartCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostileDesktop, NoProcessLeftForTheUserEndsWithStatus1) {
  // The user may run no further process (RLIMIT_NPROC, which root ignores:
  // the run is another user's): neither the search nor the viewer starts.
  // The checkout may lie in a folder that nobody cannot pass through: the
  // other user runs a copy of the program from a folder it can reach.
  const testutil::TempDir reachable(testutil::TempDir::Reach::other_users);
  if (!reachable.unavailable().empty()) GTEST_SKIP() << reachable.unavailable();
  const std::string program = reachable.file("webrelay");
  std::filesystem::copy_file(WEBRELAY_BINARY, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // The viewer is looked up before the start fails: it must be found, so
  // that the failure named is the limit's.
  const std::string viewer = reachable.file("fernwatchviewer");
  std::filesystem::copy_file(WEBRELAY_FAKE_PROGRAM, viewer);
  ASSERT_EQ(chmod(viewer.c_str(), 0755), 0);
  for (std::string &variable : env_)
    if (variable.starts_with("PATH=")) variable = "PATH=" + reachable.path();
  home_reachable_by_nobody(reachable);
  // $0 is the program the harness names, $@ the arguments.
  wrapper_ = {"/bin/sh", "-c",
              "exec /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups "
              "/usr/bin/prlimit --nproc=0 -- '" +
                  program + "' \"$@\""};
  // A sanitized build's leak check needs a thread of its own at the end,
  // which the limit forbids as well.
  env_.push_back("ASAN_OPTIONS=detect_leaks=0");
  const Outcome outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 1) << outcome.run.output << outcome.run.errors;
  EXPECT_NE(outcome.run.output.find("Failed to execute popen to get webrelaylinux sockets.\n"),
            std::string::npos)
      << outcome.run.output;
  EXPECT_EQ(last_line(outcome.run.output), kViewerStartedLine);
  EXPECT_EQ(outcome.run.errors,
            "webrelay: cannot start fernwatchviewer: Resource temporarily unavailable\n");
  EXPECT_TRUE(launches().empty());
}

// ---- Programs and lists that another user placed ----------------------------

// Another user's folder, the current one of the run, holds programs named
// like ours, and so does its subfolder bin. PATH names the current folder
// (an empty part, '.', a relative part): none of them ever runs.
struct PathCase {
  const char *name;
  const char *parts;  // PATH, with @ standing for the fake programs' folder
  bool found;         // the fake fernwatchviewer is reached
};

std::ostream &operator<<(std::ostream &out, const PathCase &c) { return out << c.name; }

const PathCase kPathCases[] = {
    {"EmptyPartFirst", ":@", true},
    {"DotFirst", ".:@", true},
    {"RelativePartFirst", "bin:@", true},
    {"EmptyPartBetween", "/nonexistent::@", true},
    // No absolute part: /usr/bin:/bin is searched, which has no viewer.
    {"OnlyRelativeParts", ".:bin:", false},
    {"Empty", "", false},
};

class PlantedProgram : public HostileDesktop, public testing::WithParamInterface<PathCase> {};

TEST_P(PlantedProgram, NeverRuns) {
  if (access("/usr/bin/fernwatchviewer", F_OK) == 0 || access("/bin/fernwatchviewer", F_OK) == 0)
    GTEST_SKIP() << "a real fernwatchviewer is installed";
  const std::string theirs = "/tmp/theirs";
  ASSERT_NO_FATAL_FAILURE(make_dir(theirs, kNobodyUid));
  ASSERT_NO_FATAL_FAILURE(make_dir(theirs + "/bin", kNobodyUid));
  for (const std::string &folder : {theirs, theirs + "/bin"}) {
    for (const char *name : {"firefox", "fernwatchviewer"}) {
      const std::string program = folder + "/" + name;
      ASSERT_NO_FATAL_FAILURE(write_file(program, "#!/bin/sh\ntouch /tmp/planted-ran\n"));
      ASSERT_EQ(chmod(program.c_str(), 0755), 0);
      ASSERT_EQ(chown(program.c_str(), kNobodyUid, kNobodyGid), 0);
    }
  }
  std::string path = GetParam().parts;
  if (const std::size_t at = path.find('@'); at != std::string::npos) path.replace(at, 1, bin_);
  for (std::string &variable : env_)
    if (variable.starts_with("PATH=")) variable = "PATH=" + path;
  ASSERT_EQ(chdir(theirs.c_str()), 0);

  const Outcome outcome = run({kUrl});
  ASSERT_EQ(chdir(work_.c_str()), 0);
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_FALSE(entry_exists("/tmp/planted-ran")) << "another user's program ran";
  if (GetParam().found) {
    EXPECT_EQ(outcome.run.status, 0) << outcome.run.errors;
    EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));
  } else {
    EXPECT_EQ(outcome.run.status, 1);
    EXPECT_EQ(outcome.run.errors,
              "webrelay: cannot start fernwatchviewer: No such file or directory\n");
  }
}

INSTANTIATE_TEST_SUITE_P(All, PlantedProgram, testing::ValuesIn(kPathCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A list that another user could write or replace never decides: each
// scene lists every address ("*") in a list that must take no part. The
// run never blocks, names the list on standard error and sends the address
// to the viewer.
struct ListCase {
  const char *name;
  void (*setup)(HostileDesktop &desktop, const std::string &home);
  const char *errors;  // standard error, with @ standing for HOME
};

std::ostream &operator<<(std::ostream &out, const ListCase &c) { return out << c.name; }

const char *const kIndividual = "@/.vnc/URL_Whitelist.txt";

void give_to_nobody(const std::string &path) {
  ASSERT_EQ(lchown(path.c_str(), kNobodyUid, kNobodyGid), 0) << path;
}

const ListCase kListCases[] = {
    {"IndividualListOfAnotherUser",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(write_file(home + "/.vnc/URL_Whitelist.txt", "*\n"));
       ASSERT_NO_FATAL_FAILURE(give_to_nobody(home + "/.vnc/URL_Whitelist.txt"));
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc/URL_Whitelist.txt belongs to another user\n"},
    {"IndividualListWritableByGroup",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(write_file(home + "/.vnc/URL_Whitelist.txt", "*\n"));
       ASSERT_EQ(chmod((home + "/.vnc/URL_Whitelist.txt").c_str(), 0664), 0);
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc/URL_Whitelist.txt may be written by group or others\n"},
    {"IndividualListWritableByOthers",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(write_file(home + "/.vnc/URL_Whitelist.txt", "*\n"));
       ASSERT_EQ(chmod((home + "/.vnc/URL_Whitelist.txt").c_str(), 0646), 0);
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc/URL_Whitelist.txt may be written by group or others\n"},
    {"IndividualListIsAFifo",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_EQ(mkfifo((home + "/.vnc/URL_Whitelist.txt").c_str(), 0644), 0);
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc/URL_Whitelist.txt is not a regular file\n"},
    {"IndividualListIsALinkToAnotherUsersFile",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(write_file("/tmp/list", "*\n"));
       ASSERT_NO_FATAL_FAILURE(give_to_nobody("/tmp/list"));
       ASSERT_EQ(symlink("/tmp/list", (home + "/.vnc/URL_Whitelist.txt").c_str()), 0);
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc/URL_Whitelist.txt is a symbolic link\n"},
    {"VncFolderOfAnotherUser",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(write_file(home + "/.vnc/URL_Whitelist.txt", "*\n"));
       ASSERT_NO_FATAL_FAILURE(give_to_nobody(home + "/.vnc"));
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc belongs to another user\n"},
    {"HomeWritableByOthers",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(write_file(home + "/.vnc/URL_Whitelist.txt", "*\n"));
       ASSERT_EQ(chmod(home.c_str(), 0777), 0);
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@ may be written by group or others\n"},
    {"CommonListOfAnotherUser",
     [](HostileDesktop &, const std::string &) {
       ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, "*\n"));
       ASSERT_NO_FATAL_FAILURE(give_to_nobody(kCommonWhitelist));
     },
     "webrelay: the whitelist /etc/webrelay/URL_Whitelist.txt takes no part: "
     "/etc/webrelay/URL_Whitelist.txt does not belong to root\n"},
    {"CommonFolderWritableByGroup",
     [](HostileDesktop &, const std::string &) {
       ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, "*\n"));
       ASSERT_EQ(chmod("/etc/webrelay", 0775), 0);
     },
     "webrelay: the whitelist /etc/webrelay/URL_Whitelist.txt takes no part: "
     "/etc/webrelay may be written by group or others\n"},
    // Saved as a Windows editor saves "Unicode": no entry matches as written.
    {"CommonListSavedAsUtf16",
     [](HostileDesktop &, const std::string &) {
       ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, std::string("\xff\xfe*\0\r\0\n\0", 8)));
     },
     "webrelay: the whitelist /etc/webrelay/URL_Whitelist.txt takes no part: "
     "/etc/webrelay/URL_Whitelist.txt is saved as UTF-16, in which no entry matches as written; "
     "save it as UTF-8\n"},
    {"IndividualListOfMostlyNulBytes",
     [](HostileDesktop &, const std::string &home) {
       ASSERT_NO_FATAL_FAILURE(
           write_file(home + "/.vnc/URL_Whitelist.txt", "*\n" + std::string(64, '\0')));
     },
     "webrelay: the whitelist @/.vnc/URL_Whitelist.txt takes no part: "
     "@/.vnc/URL_Whitelist.txt is mostly NUL bytes, as UTF-16 or UTF-32 without a byte-order "
     "mark is, in which no entry matches as written; save it as UTF-8\n"},
};

class ListOfAnotherUser : public HostileDesktop, public testing::WithParamInterface<ListCase> {};

TEST_P(ListOfAnotherUser, NeverDecidesAndNeverBlocks) {
  ASSERT_NO_FATAL_FAILURE(GetParam().setup(*this, home_));
  const Outcome outcome = run({kUrl});
  chmod("/etc/webrelay", 0755);
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0);
  std::string errors = GetParam().errors;
  for (std::size_t at; (at = errors.find('@')) != std::string::npos;) errors.replace(at, 1, home_);
  EXPECT_EQ(outcome.run.errors, errors);
  EXPECT_EQ(outcome.run.output.find("in whitelist"), std::string::npos) << "a list was read";
  EXPECT_FALSE(started("firefox"));
  EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));
}

INSTANTIATE_TEST_SUITE_P(All, ListOfAnotherUser, testing::ValuesIn(kListCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(HostileDesktop, ARelativeHomeNeverReachesAnotherUsersList) {
  // Run from /tmp with HOME=.: another user's /tmp/.vnc holds a list that
  // opens every address locally.
  ASSERT_EQ(testutil::run_in_child(
                [] {
                  if (mkdir("/tmp/.vnc", 0755) != 0) _exit(2);
                  FILE *list = std::fopen("/tmp/.vnc/URL_Whitelist.txt", "w");
                  if (list == nullptr || std::fputs("*\n", list) < 0 || std::fclose(list) != 0)
                    _exit(3);
                },
                testutil::kNobody)
                .status,
            0);
  for (const char *home : {".", "tmp/..", ""}) {
    for (std::string &variable : env_)
      if (variable.starts_with("HOME=")) variable = std::string("HOME=") + home;
    ASSERT_EQ(chdir("/tmp"), 0);
    const Outcome outcome = run({kUrl});
    ASSERT_EQ(chdir(work_.c_str()), 0);
    ASSERT_TRUE(outcome.run.exited);
    EXPECT_EQ(outcome.run.status, 0);
    EXPECT_NE(outcome.run.output.find(
                  "Individual whitelist path: (none, HOME is not set or not absolute)\n"),
              std::string::npos)
        << home;
    EXPECT_FALSE(started("firefox")) << "HOME=" << home;
  }
}

// ---- Bad input: whitelist files, environment, addresses ---------------------

enum class Whitelist { kFile, kDirectory, kNone };

struct InputCase {
  const char *name;
  Whitelist kind;
  std::string content;  // the common whitelist's bytes
  std::string url;
  std::size_t home_size;    // 0: the test's own HOME
  const char *program;      // the program that gets the address
  std::string argument;     // the address as that program receives it
  std::string errors = "";  // standard error
};

std::ostream &operator<<(std::ostream &out, const InputCase &c) { return out << c.name; }

const std::string kLongUrl = "https://example.org/" + std::string(64 * 1024, 'x');
const std::string kMiBLine(1 << 20, 'a');
const std::string kCutMessage =
    "webrelay: the address is longer than 4096 bytes; it was cut to 4096 bytes\n";

const InputCase kInputCases[] = {
    {"WhitelistIsADirectory", Whitelist::kDirectory, "", "https://example.org/", 0,
     "fernwatchviewer", "https://example.org/",
     "webrelay: the whitelist /etc/webrelay/URL_Whitelist.txt takes no part: "
     "/etc/webrelay/URL_Whitelist.txt is not a regular file\n"},
    {"WhitelistEmpty", Whitelist::kFile, "", "https://example.org/", 0, "fernwatchviewer",
     "https://example.org/"},
    {"WhitelistBinary", Whitelist::kFile,
     "\x7f"
     "ELF\x02\x01\x01\0\0\0\xff\xfe\n\x80\x81*\n"s,
     "https://example.org/", 0, "fernwatchviewer", "https://example.org/"},
    {"WhitelistBinaryThenEntry", Whitelist::kFile,
     "\x7f"
     "ELF\x02\x01\0\xff\nexample.org\n"s,
     "https://example.org/", 0, "firefox", "https://example.org/"},
    {"WhitelistWithoutFinalLineEnd", Whitelist::kFile, "other.net\nexample.org",
     "https://example.org/", 0, "firefox", "https://example.org/"},
    {"WhitelistNulBeforeEntry", Whitelist::kFile, "\0example.org\n"s, "https://example.org/", 0,
     "fernwatchviewer", "https://example.org/"},
    {"WhitelistNulAfterEntry", Whitelist::kFile, "example.org\0junk\n"s, "https://example.org/", 0,
     "firefox", "https://example.org/"},
    {"WhitelistCrOnlyLineEnds", Whitelist::kFile, "other.net\rexample.org\r",
     "https://example.org/", 0, "fernwatchviewer", "https://example.org/"},
    {"WhitelistLineOf1MiB", Whitelist::kFile, kMiBLine + "\n", "https://example.org/", 0,
     "fernwatchviewer", "https://example.org/"},
    {"WhitelistLineOf1MiBThenEntry", Whitelist::kFile, kMiBLine + "\nexample.org\n",
     "https://example.org/", 0, "firefox", "https://example.org/"},
    {"HomeOf64KiB", Whitelist::kNone, "", "https://example.org/", 64 * 1024, "fernwatchviewer",
     "https://example.org/"},
    {"UrlOf64KiB", Whitelist::kNone, "", kLongUrl, 0, "fernwatchviewer", kLongUrl.substr(0, 4096),
     kCutMessage},
    {"UrlOf64KiBWhitelisted", Whitelist::kFile, "example.org/*\n", kLongUrl, 0, "firefox",
     kLongUrl.substr(0, 4096), kCutMessage},
    {"UrlOf4096Bytes", Whitelist::kNone, "", kLongUrl.substr(0, 4096), 0, "fernwatchviewer",
     kLongUrl.substr(0, 4096)},
    {"UrlOf4097Bytes", Whitelist::kNone, "", kLongUrl.substr(0, 4097), 0, "fernwatchviewer",
     kLongUrl.substr(0, 4096), kCutMessage},
    {"UrlInvalidUtf8", Whitelist::kNone, "", "https://ex\xc3\x28mple.org/\xff\xfe\xc0\xaf", 0,
     "fernwatchviewer", "https://ex\xc3\x28mple.org/\xff\xfe\xc0\xaf"},
    {"UrlInvalidUtf8Whitelisted", Whitelist::kFile, "EXAMPLE.org/\xc3\x28*\n",
     "https://example.org/\xc3\x28\xff\xfe", 0, "firefox", "https://example.org/\xc3\x28\xff\xfe"},
    // A browser rewrites a host of such bytes: never local, whatever is listed.
    {"UrlInvalidUtf8HostWhitelisted", Whitelist::kFile, "EX\xc3\x28MPLE.org/*\n",
     "https://ex\xc3\x28mple.org/\xff\xfe", 0, "fernwatchviewer",
     "https://ex\xc3\x28mple.org/\xff\xfe"},
};

class BadInput : public HostileDesktop, public testing::WithParamInterface<InputCase> {};

TEST_P(BadInput, GivesADefinedRoute) {
  const InputCase &c = GetParam();
  if (c.kind == Whitelist::kFile) {
    ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, c.content));
  } else if (c.kind == Whitelist::kDirectory) {
    ASSERT_NO_FATAL_FAILURE(make_dir(kCommonWhitelist));
  }
  const std::string home = "/" + std::string(c.home_size > 0 ? c.home_size - 1 : 0, 'h');
  if (c.home_size > 0) {
    for (std::string &variable : env_)
      if (variable.starts_with("HOME=")) variable = "HOME=" + home;
  }

  const Outcome outcome = run({c.url});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(outcome.run.errors, c.errors);
  const std::vector<std::string> expected =
      c.program == std::string("firefox") ? std::vector<std::string>{c.argument}
                                          : std::vector<std::string>{"-initialurl", c.argument};
  EXPECT_EQ(started(c.program), expected);
  EXPECT_FALSE(started(c.program == std::string("firefox") ? "fernwatchviewer" : "firefox"));
  if (c.home_size > 0) {
    EXPECT_NE(
        outcome.run.output.find("Individual whitelist path: " + home + "/.vnc/URL_Whitelist.txt\n"),
        std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(All, BadInput, testing::ValuesIn(kInputCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Memory: the runs under valgrind ----------------------------------------

struct ValgrindCase {
  const char *name;
  bool viewer;       // a live viewer of the user
  bool stale_entry;  // a stale entry newer than the viewer
  bool whitelisted;  // the address is in the common whitelist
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
  std::optional<TestViewer> live;
  if (c.viewer) live.emplace("/tmp/.webrelay-live");
  if (c.viewer) set_age(live->path(), 100);
  if (c.stale_entry) {
    e2e::make_stale_socket("/tmp/.webrelay-stale");
    set_age("/tmp/.webrelay-stale", 1);
  }
  if (c.whitelisted) {
    ASSERT_NO_FATAL_FAILURE(write_file(kCommonWhitelist, "example.org/*\n"));
  }

  wrapper_ = {WEBRELAY_VALGRIND, "-q", "--error-exitcode=99", "--leak-check=full",
              "--errors-for-leak-kinds=definite,indirect"};
  const Outcome outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0) << outcome.run.errors;
  EXPECT_EQ(outcome.run.errors, "");
  EXPECT_EQ(last_line(outcome.run.output), c.last_line);
  if (live && !c.whitelisted) {
    EXPECT_EQ(live->take_connections(), std::vector<std::string>{kUrl});
  }
  if (c.stale_entry) {
    EXPECT_FALSE(entry_exists("/tmp/.webrelay-stale"));
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(All, UnderValgrind, testing::ValuesIn(kValgrindCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

// ---- Standard descriptors closed by the desktop -------------------------------

struct ClosedCase {
  const char *name;
  const char *redirections;      // applied by the shell that starts the run
  bool without_dev_null;         // a sandbox whose /dev has no null device
  std::vector<int> started_fds;  // what the started viewer finds open
};

std::ostream &operator<<(std::ostream &out, const ClosedCase &c) { return out << c.name; }

const ClosedCase kClosedCases[] = {
    {"StandardOutput", ">&-", false, {0, 1, 2}},
    {"AllThree", "<&- >&- 2>&-", false, {0, 1, 2}},
    // Nothing can fill the closed ones; nothing of the run's takes them.
    {"StandardOutputWithoutDevNull", ">&-", true, {0, 2}},
    {"AllThreeWithoutDevNull", "<&- >&- 2>&-", true, {}},
};

class ClosedDescriptors : public HostileDesktop, public testing::WithParamInterface<ClosedCase> {};

TEST_P(ClosedDescriptors, NoProgressReachesTheViewerOrTheStartedProgram) {
  TestViewer live("/tmp/.webrelay-live");
  const std::string url = "https://example.org/" + std::string(5000, 'x');
  // Enough progress before the hand-off to fill any output buffer.
  std::string entries;
  for (int i = 0; i < 1000; ++i) entries += "site" + std::to_string(i) + ".example.net\n";
  write_common_whitelist(entries);
  const std::string start = std::string("exec \"$0\" \"$@\" ") + GetParam().redirections;
  if (GetParam().without_dev_null) {
    // A mount namespace of the run's own, whose /dev is empty.
    wrapper_ = {"/usr/bin/unshare",
                "--mount",
                "--propagation",
                "private",
                "/bin/sh",
                "-c",
                "mount -t tmpfs none /dev && ! test -e /dev/null && " + start};
  } else {
    wrapper_ = {"/bin/sh", "-c", start};
  }

  Outcome outcome = run({url});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0);
  const std::vector<std::string> received = live.take_connections();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].substr(0, 64), url.substr(0, 64));
  EXPECT_EQ(received[0], url.substr(0, 4096));

  // With no viewer, the started one finds its standard descriptors open.
  live.close_listener();
  outcome = run({url});
  ASSERT_TRUE(outcome.run.exited);
  EXPECT_EQ(outcome.run.status, 0);
  const std::vector<e2e::Launch> started = launches();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].fds, GetParam().started_fds);
}

INSTANTIATE_TEST_SUITE_P(All, ClosedDescriptors, testing::ValuesIn(kClosedCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST_F(HostileDesktop, AStandardOutputThatNobodyReadsDoesNotEndTheRun) {
  // Standard output is a pipe whose reader has gone.
  wrapper_ = {"/usr/bin/perl", "-e",
              "pipe(R, W) or die; close R; open(STDOUT, '>&', \\*W) or die; exec @ARGV"};
  Outcome outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited) << "ended by a signal";
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(started("fernwatchviewer"), (std::vector<std::string>{"-initialurl", kUrl}));

  TestViewer live("/tmp/.webrelay-live");
  outcome = run({kUrl});
  ASSERT_TRUE(outcome.run.exited) << "ended by a signal";
  EXPECT_EQ(outcome.run.status, 0);
  EXPECT_EQ(live.take_connections(), std::vector<std::string>{kUrl});
}

}  // namespace
