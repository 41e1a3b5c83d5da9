#include "viewer.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace webrelay {
namespace {

// True when the process at the other end runs as the same user: an address
// never goes to another user's process, whatever the entry pointed to.
bool peer_is_running_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
  return credentials.uid == getuid();
}

// 0 on a connection to a live viewer of this user, -1 otherwise.
int try_connect(int fd, const std::string &path) {
  // A viewer whose backlog is full would block connect() for good.
  const timeval timeout{kConnectTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  const auto length = static_cast<socklen_t>(sizeof address.sun_family + path.size());
  if (connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) return -1;
  return peer_is_running_user(fd) ? 0 : -1;
}

}  // namespace

std::string viewer_search_command() {
  // The user id comes from getuid(), never from the environment; the name
  // pattern is quoted so that the shell passes it to find unexpanded; find
  // hands the names to ls directly, so no name is split or interpreted.
  return "find " + std::string(kSocketRoot) + " -name '" + std::string(kSocketPrefix) +
         "*' -user " + std::to_string(getuid()) +
         " ! -type d -exec ls -dtr -- {} + 2>/dev/null | tail -n 1 | tr -d '\\n'";
}

std::optional<SocketCandidate> find_viewer_socket() {
  const fwhub::Pipe pipe(popen(viewer_search_command().c_str(), "re"));
  if (!pipe) {
    std::puts("Failed to execute popen to get webrelaylinux sockets.");
    return std::nullopt;
  }
  // One byte more than a path may hold tells whether the path was cut.
  char buffer[kMaxSocketPath + 1];
  const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe.get());
  if (count == 0) {
    std::puts("No existing webrelaylinux Sockets found.");
    return std::nullopt;
  }
  SocketCandidate candidate;
  candidate.truncated = count > kMaxSocketPath;
  candidate.path.assign(buffer, std::min(count, kMaxSocketPath));
  return candidate;
}

bool is_own_candidate(const std::string &path) {
  if (!path.starts_with(kSocketRoot) || path.find('\0') != std::string::npos) return false;
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  if (!name.starts_with(kSocketPrefix)) return false;
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return false;
  return !S_ISDIR(status.st_mode) && status.st_uid == getuid();
}

UniqueFd connect_to_viewer() {
  std::set<std::string> tried;
  for (auto candidate = find_viewer_socket(); candidate; candidate = find_viewer_socket()) {
    const std::string &path = candidate->path;
    // An entry that could not be removed comes back from the next search.
    if (!tried.insert(path).second) {
      std::printf("Socket <%s> was tried already; no viewer found.\n", path.c_str());
      return {};
    }
    std::printf("I am currently looking at socket <%s>\n", path.c_str());
    // A cut path names another entry, or none: never connect to or remove it.
    if (candidate->truncated) {
      std::puts("The path is cut at 63 bytes; it is passed over.");
      continue;
    }
    // The entry may have changed since the search saw it.
    if (!is_own_candidate(path)) {
      std::puts("This is not a socket entry of this user; it is passed over.");
      continue;
    }
    UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      // Without a socket nothing can be learnt about the entry, and it may
      // belong to a live viewer: give up rather than remove it.
      std::puts("Socket creation failed.");
      return {};
    }
    const int result = try_connect(socket.get(), path);
    std::printf("result: %d\n", result);
    if (result == 0) {
      std::puts("Breaking out of loop.");
      return socket;
    }
    socket.reset();
    std::printf("Called command: rm %s\n", path.c_str());
    if (is_own_candidate(path)) unlink(path.c_str());
  }
  return {};
}

bool send_url_to_viewer(UniqueFd socket, std::string_view url) {
  // MSG_NOSIGNAL: a viewer that has closed its end must not kill the run, and
  // ignoring SIGPIPE process-wide would leak into the programs we start.
  return send(socket.get(), url.data(), url.size(), MSG_NOSIGNAL) >= 0;
}

}  // namespace webrelay
