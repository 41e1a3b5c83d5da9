// Finding a running viewer below /tmp and handing it an address.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "handles.h"

namespace webrelay {

using fwhub::UniqueFd;

// Viewer socket entries: below this directory, at any depth, named so.
inline constexpr std::string_view kSocketRoot = "/tmp/";
inline constexpr std::string_view kSocketPrefix = ".webrelay";
// The search reports at most this many bytes of a path.
inline constexpr std::size_t kMaxSocketPath = 63;
// A viewer that does not accept within this time is passed over (and kept).
inline constexpr int kConnectTimeoutSeconds = 2;

struct SocketCandidate {
  std::string path;
  bool truncated = false;  // the search reported more than kMaxSocketPath bytes
};

// The shell pipeline that lists the running user's sockets, newest last,
// leaving out every path that `passed_over` reported.
std::string viewer_search_command(const std::vector<SocketCandidate> &passed_over = {});

// The newest socket of the running user below /tmp that is not among
// `passed_over`, or none after one progress line that says why. The search
// runs with PATH=/usr/bin:/bin and LC_ALL=C and nothing else of ours.
std::optional<SocketCandidate> find_viewer_socket(
    const std::vector<SocketCandidate> &passed_over = {});

// A stream connected to the newest live viewer of the running user, or an
// empty descriptor. Removes the user's stale sockets (those that refuse the
// connection) on the way, keeps every other entry, and tries each candidate
// at most once. The descriptor is never 0, 1 or 2.
UniqueFd connect_to_viewer();

// Writes url to the viewer in one write and closes the connection. False when
// the write failed; the connection is closed in either case.
bool send_url_to_viewer(UniqueFd socket, std::string_view url);

}  // namespace webrelay
