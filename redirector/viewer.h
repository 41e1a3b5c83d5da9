// Finding a running viewer below /tmp and handing it an address.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "handles.h"

namespace webrelay {

using fwhub::UniqueFd;

// Viewer socket entries: below this directory, at any depth, named so.
inline constexpr std::string_view kSocketRoot = "/tmp/";
inline constexpr std::string_view kSocketPrefix = ".webrelay";
// The search reports at most this many bytes of a path.
inline constexpr std::size_t kMaxSocketPath = 63;
// A viewer that does not accept within this time counts as gone.
inline constexpr int kConnectTimeoutSeconds = 2;

struct SocketCandidate {
  std::string path;
  bool truncated = false;  // the search reported more than kMaxSocketPath bytes
};

// The shell pipeline that lists the running user's candidates, newest last.
std::string viewer_search_command();

// The newest socket entry of the running user below /tmp, or none after one
// progress line that says why.
std::optional<SocketCandidate> find_viewer_socket();

// True when path is, right now, an entry of the running user below /tmp that
// is not a directory and whose name begins with ".webrelay".
bool is_own_candidate(const std::string &path);

// A stream connected to the newest live viewer of the running user, or an
// empty descriptor. Removes the user's stale entries on the way and tries
// each entry at most once.
UniqueFd connect_to_viewer();

// Writes url to the viewer in one write and closes the connection. False when
// the write failed; the connection is closed in either case.
bool send_url_to_viewer(UniqueFd socket, std::string_view url);

}  // namespace webrelay
