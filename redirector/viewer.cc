#include "viewer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "launch.h"
#include "progress.h"

namespace webrelay {
namespace {

// One shell argument may hold 128 KiB; the passed-over paths stop growing
// the command well before that, and a path that comes back then ends the
// loop as one tried already.
constexpr std::size_t kMaxSearchCommand = 64 * 1024;

// A descriptor of ours never takes 0, 1 or 2: with standard output closed
// and no /dev/null to fill it, the progress would be written into it.
UniqueFd above_standard(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return UniqueFd(fd);
  UniqueFd moved(fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1));
  close(fd);
  return moved;
}

// text as a pattern of find's -path that matches it literally, quoted for
// the shell.
std::string path_pattern(std::string_view before, std::string_view text, bool any_rest) {
  std::string pattern(before);
  for (const char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
    pattern += c;
  }
  if (any_rest) pattern += '*';
  std::string quoted = "'";
  for (const char c : pattern) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// What the search printed (at most one byte more than a path may hold), or
// none when it could not be started.
std::optional<std::string> run_search(const std::string &command) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return std::nullopt;
  UniqueFd from_search = above_standard(ends[0]);
  UniqueFd to_us = above_standard(ends[1]);
  // Error output is thrown away. Without /dev/null a descriptor that takes
  // no writes stands in: with 2 closed, the first file that a program of the
  // pipeline opened would take its number.
  UniqueFd quiet = above_standard(open("/dev/null", O_WRONLY | O_CLOEXEC));
  if (!quiet) quiet = above_standard(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from_search || !to_us) return std::nullopt;

  fwhub::SpawnFileActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), to_us.get(), STDOUT_FILENO);
  if (quiet) posix_spawn_file_actions_adddup2(actions.get(), quiet.get(), STDERR_FILENO);
  fwhub::SpawnAttributes attributes;
  reset_signals(attributes, /*new_session=*/false);
  // Nothing of the caller's environment: a PATH entry that another user
  // controls would run their find as this user, and QUOTING_STYLE, TZ and
  // the like change what ls prints.
  char path[] = "PATH=/usr/bin:/bin";
  char locale[] = "LC_ALL=C";
  char *const environment[] = {path, locale, nullptr};
  char shell[] = "sh";
  char option[] = "-c";
  std::string text = command;
  char *const argv[] = {shell, option, text.data(), nullptr};
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, "/bin/sh", actions.get(), attributes.get(), argv, environment);
  to_us.reset();
  if (spawned != 0) return std::nullopt;

  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t count = read(from_search.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    // Read to the end, so that the pipeline never waits on a full pipe.
    const std::size_t room = kMaxSocketPath + 1 - output.size();
    output.append(buffer, std::min(static_cast<std::size_t>(count), room));
  }
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  return output;
}

// An own socket reached from /tmp without following any link: the folder
// that holds it and the socket itself, both held open, and the entry's name
// and identity in the folder.
struct PinnedSocket {
  UniqueFd folder;
  UniqueFd socket;  // O_PATH: the very socket that was checked
  std::string name;
  dev_t device = 0;
  ino_t inode = 0;

  // The checked socket, for a socket address: no name is looked up again
  // between the check and the connection, so a name swapped in the
  // meantime (a link, another socket) is never reached.
  std::string address_path() const { return "/proc/self/fd/" + std::to_string(socket.get()); }
  // True while the name still stands for the same socket.
  bool unchanged() const {
    struct stat status {};
    return fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_dev == device && status.st_ino == inode;
  }
};

std::optional<PinnedSocket> pin_own_socket(std::string_view path) {
  if (!path.starts_with(kSocketRoot) || path.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::string_view rest = path.substr(kSocketRoot.size());
  PinnedSocket pinned;
  pinned.folder = above_standard(open("/tmp", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t slash; pinned.folder && (slash = rest.find('/')) != std::string_view::npos;) {
    const std::string folder(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
    if (folder.empty() || folder == "." || folder == "..") return std::nullopt;
    // A link anywhere in the path could lead out of /tmp, or change between
    // the search and the removal: each folder is opened only as a folder.
    pinned.folder = above_standard(openat(pinned.folder.get(), folder.c_str(),
                                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!pinned.folder || !rest.starts_with(kSocketPrefix)) return std::nullopt;
  pinned.name = rest;
  // The entry itself (a link stays a link), checked on the descriptor that
  // the connection then goes through.
  pinned.socket = above_standard(
      openat(pinned.folder.get(), pinned.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat status {};
  if (!pinned.socket || fstat(pinned.socket.get(), &status) != 0 || !S_ISSOCK(status.st_mode) ||
      status.st_uid != getuid())
    return std::nullopt;
  pinned.device = status.st_dev;
  pinned.inode = status.st_ino;
  return pinned;
}

// True when the process at the other end runs as the same user: an address
// never goes to another user's process, whatever the entry pointed to.
bool peer_is_running_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == getuid();
}

// 0 on a connection, else the error number.
int connect_pinned(int fd, const PinnedSocket &socket) {
  // A viewer whose backlog is full would block connect() for good.
  const timeval timeout{kConnectTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const std::string path = socket.address_path();
  sockaddr_un address{};
  if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto length = static_cast<socklen_t>(sizeof address.sun_family + path.size());
  while (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool was_tried(const std::vector<SocketCandidate> &tried, const SocketCandidate &candidate) {
  return std::any_of(tried.begin(), tried.end(), [&](const SocketCandidate &earlier) {
    return earlier.path == candidate.path && earlier.truncated == candidate.truncated;
  });
}

}  // namespace

std::string viewer_search_command(const std::vector<SocketCandidate> &passed_over) {
  // The user id comes from getuid(), never from the environment; the name
  // pattern is quoted so that the shell passes it to find unexpanded; find
  // hands the names to ls directly, so no name is split or interpreted.
  std::string command = "find " + std::string(kSocketRoot) + " -name '" +
                        std::string(kSocketPrefix) + "*' -user " + std::to_string(getuid()) +
                        " -type s";
  // A reported path is the last line of the newest entry's name, so it may
  // end a name that holds a line feed; a cut one begins a longer path.
  for (const SocketCandidate &candidate : passed_over) {
    const std::string exclusion =
        " ! -path " + path_pattern("", candidate.path, candidate.truncated) + " ! -path " +
        path_pattern("*\n", candidate.path, candidate.truncated);
    if (command.size() + exclusion.size() > kMaxSearchCommand) break;
    command += exclusion;
  }
  return command + " -exec ls -dtr -- {} + | tail -n 1 | tr -d '\\n'";
}

std::optional<SocketCandidate> find_viewer_socket(const std::vector<SocketCandidate> &passed_over) {
  const std::optional<std::string> found = run_search(viewer_search_command(passed_over));
  if (!found) {
    std::puts("Failed to execute popen to get webrelaylinux sockets.");
    return std::nullopt;
  }
  if (found->empty()) {
    std::puts("No existing webrelaylinux Sockets found.");
    return std::nullopt;
  }
  SocketCandidate candidate;
  candidate.truncated = found->size() > kMaxSocketPath;
  candidate.path = found->substr(0, kMaxSocketPath);
  return candidate;
}

UniqueFd connect_to_viewer() {
  std::vector<SocketCandidate> tried;
  for (auto candidate = find_viewer_socket(tried); candidate;
       candidate = find_viewer_socket(tried)) {
    const std::string path = shown(candidate->path);
    // The search leaves out what was tried; a path that comes back anyway
    // (the command could not name it) ends the loop.
    if (was_tried(tried, *candidate)) {
      std::printf("Socket <%s> was tried already; no viewer found.\n", path.c_str());
      return {};
    }
    tried.push_back(*candidate);
    std::printf("I am currently looking at socket <%s>\n", path.c_str());
    // A cut path names another entry, or none: never connect to or remove it.
    if (candidate->truncated) {
      std::puts("The path is cut at 63 bytes; it is passed over.");
      continue;
    }
    std::optional<PinnedSocket> entry = pin_own_socket(candidate->path);
    if (!entry) {
      std::puts("This is no socket of this user below /tmp without links; it is passed over.");
      continue;
    }
    UniqueFd socket = above_standard(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      // Without a socket nothing can be learnt about the entry, and it may
      // belong to a live viewer: give up rather than remove it.
      std::puts("Socket creation failed.");
      return {};
    }
    const int error = connect_pinned(socket.get(), *entry);
    const bool own_peer = error == 0 && peer_is_running_user(socket.get());
    std::printf("result: %d\n", own_peer ? 0 : -1);
    if (own_peer) {
      std::puts("Breaking out of loop.");
      return socket;
    }
    socket.reset();
    if (error == ECONNREFUSED) {
      // Nobody listens: the only sign of a stale socket. The name is removed
      // only while it still stands for the socket that refused.
      std::printf("Called command: rm %s\n", path.c_str());
      if (entry->unchanged()) unlinkat(entry->folder.get(), entry->name.c_str(), 0);
    } else if (error == 0) {
      std::puts("Another user's process serves this socket; it is kept and gets nothing.");
    } else if (error == EAGAIN || error == ETIMEDOUT || error == EINPROGRESS) {
      std::printf("No viewer accepted within %d seconds; the socket is kept.\n",
                  kConnectTimeoutSeconds);
    } else {
      std::printf("The connection failed (%s); the socket is kept.\n", std::strerror(error));
    }
  }
  return {};
}

bool send_url_to_viewer(UniqueFd socket, std::string_view url) {
  // MSG_NOSIGNAL: a viewer that has closed its end makes the write fail with
  // EPIPE instead of raising SIGPIPE, whether or not the caller has blocked
  // that signal (run() blocks it for the sake of standard output).
  return send(socket.get(), url.data(), url.size(), MSG_NOSIGNAL) >= 0;
}

}  // namespace webrelay
