#include "test_util.h"

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace testutil {
namespace {

std::string read_fd(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

bool in_private_namespace = false;

// An entry of the real /tmp that holds what the tests use: the checkout and
// the build tree, TMPDIR or the working folder lie below /tmp when the
// checkout was cloned into a mktemp -d folder. A fresh tmpfs on /tmp would
// hide them (the programs under test, the scratch folders), so each is held
// open from before /tmp is first replaced and bound back at its own path.
struct HeldEntry {
  std::string path;
  int fd;  // O_PATH, open for the life of the process
};
std::vector<HeldEntry> held_entries;

void hold_entries_below_tmp() {
  std::vector<std::string> used = {WEBRELAY_SOURCE_DIR, WEBRELAY_BUILD_DIR};
  if (const char *tmpdir = std::getenv("TMPDIR")) used.emplace_back(tmpdir);
  std::error_code ignored;
  used.push_back(std::filesystem::current_path(ignored).string());
  for (const std::string &path : used) {
    if (path.rfind("/tmp/", 0) != 0) continue;
    const std::string entry = path.substr(0, path.find('/', 5));
    const bool held = std::any_of(held_entries.begin(), held_entries.end(),
                                  [&](const HeldEntry &h) { return h.path == entry; });
    if (held) continue;
    const int fd = open(entry.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) held_entries.push_back({entry, fd});
  }
}

bool enter_namespace() {
  if (in_private_namespace) return true;
  if (!can_use_mount_namespace()) return false;
  if (unshare(CLONE_NEWNS) != 0) return false;
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  hold_entries_below_tmp();
  in_private_namespace = true;
  return true;
}

// A fresh, empty tmpfs on /tmp (mode 1777), with the held entries bound back
// (through /proc/self/fd, which reaches below the new mount).
bool mount_fresh_tmp() {
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return false;
  for (const HeldEntry &held : held_entries) {
    const std::string source = "/proc/self/fd/" + std::to_string(held.fd);
    if (mkdir(held.path.c_str(), 0700) != 0 ||
        mount(source.c_str(), held.path.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      return false;
  }
  return true;
}

// The first folder from / down to path (itself included) that others may not
// pass through, or empty when they can reach path.
std::string first_closed_folder(const std::string &path) {
  std::filesystem::path folder;
  for (const auto &part : std::filesystem::path(path)) {
    folder /= part;
    struct stat status {};
    if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
      return folder.string();
  }
  return {};
}

}  // namespace

std::string capture_stdout(const std::function<void()> &body) {
  std::fflush(stdout);
  const int file = memfd_create("capture", MFD_CLOEXEC);
  if (file < 0) {
    ADD_FAILURE() << "cannot make a capture file";
    return {};
  }
  const int saved = dup(1);
  dup2(file, 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string text = read_fd(file);
  close(file);
  return text;
}

ChildResult run_in_child(const std::function<void()> &body, std::optional<Credentials> as) {
  ChildResult result;
  std::fflush(stdout);
  const int capture = memfd_create("child-capture", MFD_CLOEXEC);
  if (capture < 0) {
    ADD_FAILURE() << "cannot make a capture file";
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(capture, 1);
    if (as && (setgroups(0, nullptr) != 0 || setgid(as->gid) != 0 || setuid(as->uid) != 0))
      _exit(125);
    body();
    std::fflush(stdout);
    std::exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.exited = WIFEXITED(status);
  result.status = result.exited ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  result.output = read_fd(capture);
  close(capture);
  return result;
}

bool can_use_mount_namespace() { return geteuid() == 0; }

bool enter_private_tmp() { return enter_namespace() && mount_fresh_tmp(); }

bool enter_private_etc_webrelay() {
  if (!enter_namespace()) return false;
  // The overlay's own directories live on a private tmpfs that a second
  // tmpfs on /tmp then hides, so the viewer search never sees them.
  if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=0700") != 0) return false;
  mkdir("/tmp/upper", 0755);
  mkdir("/tmp/work", 0755);
  if (mount("overlay", "/etc", "overlay", 0,
            "lowerdir=/etc,upperdir=/tmp/upper,workdir=/tmp/work") != 0)
    return false;
  mkdir("/etc/webrelay", 0755);
  if (mount("tmpfs", "/etc/webrelay", "tmpfs", 0, "mode=0755") != 0) return false;
  return mount_fresh_tmp();
}

bool remount_private_tmp() { return in_private_namespace && mount_fresh_tmp(); }

bool bind_mount(const std::string &source, const std::string &target) {
  if (!in_private_namespace) return false;
  return mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

TempDir::TempDir(Reach reach) {
  std::string base;
  if (reach == Reach::owner) {
    // ctest points TMPDIR into the build tree; never the machine's real /tmp.
    const char *tmpdir = std::getenv("TMPDIR");
    base = tmpdir != nullptr ? tmpdir : std::filesystem::current_path().string();
  } else {
    // Not a tmpfs mounted in a private namespace: it would hide a checkout
    // that lies below its mount point, as a clone in /tmp or /var/tmp does.
    base = "/var/tmp";
    if (access(base.c_str(), W_OK | X_OK) != 0) {
      unavailable_ = "no folder that other users can reach: " + base + " is not writable";
      return;
    }
  }
  std::string pattern = base + "/webrelay-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    unavailable_ = "cannot make a folder below " + base + ": " + std::strerror(errno);
    ADD_FAILURE() << unavailable_;
    return;
  }
  path_ = pattern;
  if (reach == Reach::other_users) {
    chmod(path_.c_str(), 0711);
    if (const std::string closed = first_closed_folder(path_); !closed.empty())
      unavailable_ = closed + " does not let other users pass";
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::string &path, const std::string &content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  ASSERT_TRUE(out) << "cannot write " << path;
  out << content;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
  if (const char *old = std::getenv(name)) {
    had_value_ = true;
    old_value_ = old;
  }
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  if (had_value_)
    setenv(name_.c_str(), old_value_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

}  // namespace testutil
